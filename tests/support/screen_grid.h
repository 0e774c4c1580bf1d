// A small terminal for tests: takes what a program writes to an 80 x 25
// terminal (cursor moves, colours, clears, UTF-8 or code page 437 text) and
// keeps the resulting screen as a grid of code page 437 cells, so two
// terminals' screens can be compared cell by cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace vesk::support {

class ScreenGrid {
 public:
  static constexpr int kColumns = 80, kRows = 25;
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
  };

  explicit ScreenGrid(bool cp437 = false) : cp437_(cp437) { clear(); }

  void feed(std::string_view bytes) {
    for (char c : bytes) feedByte(static_cast<uint8_t>(c));
  }

  const Cell& at(int col, int row) const { return cells_[row][col]; }
  // Row `row` (0-based) as code page 437 characters.
  std::string row(int r) const {
    std::string s;
    for (int c = 0; c < kColumns; ++c) s += static_cast<char>(cells_[r][c].ch);
    return s;
  }
  std::string text() const {
    std::string s;
    for (int r = 0; r < kRows; ++r) s += row(r) + "\n";
    return s;
  }
  int cursorColumn() const { return col_; }
  int cursorRow() const { return row_; }
  bool sameScreen(const ScreenGrid& o) const {
    return cells_ == o.cells_ && col_ == o.col_ && row_ == o.row_;
  }

 private:
  enum class State { kGround, kEsc, kCsi };
  static constexpr char kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

  void clear() {
    for (auto& r : cells_) r.fill(Cell{' ', 7});
  }

  void put(uint8_t ch) {
    if (row_ >= 0 && row_ < kRows && col_ >= 0 && col_ < kColumns) cells_[row_][col_] = {ch, attr_};
    if (col_ < kColumns - 1) ++col_;
  }

  void feedByte(uint8_t b) {
    switch (state_) {
      case State::kEsc:
        if (b == '[') {
          state_ = State::kCsi;
          params_.clear();
        } else {
          if (b == '7') savedCol_ = col_, savedRow_ = row_, savedAttr_ = attr_;
          if (b == '8') col_ = savedCol_, row_ = savedRow_, attr_ = savedAttr_;
          state_ = State::kGround;
        }
        return;
      case State::kCsi:
        if (b == 0x18) {
          state_ = State::kGround;
        } else if (b >= 0x40 && b <= 0x7E) {
          finish(b);
          state_ = State::kGround;
        } else {
          params_ += static_cast<char>(b);
        }
        return;
      case State::kGround:
        break;
    }
    if (b == 0x1b) {
      state_ = State::kEsc;
      utf8Need_ = 0;
      return;
    }
    if (b == '\r') { col_ = 0; return; }
    if (b == '\n') { if (row_ < kRows - 1) ++row_; return; }
    if (b < 32) return;  // bell, CAN
    if (cp437_ || b < 0x80) {
      put(b);
      return;
    }
    if (utf8Need_ > 0 && (b & 0xC0) == 0x80) {
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--utf8Need_ == 0) {
        const int pc = platform::unicodeToCp437(cp_);
        put(pc < 0 ? '?' : static_cast<uint8_t>(pc));
      }
      return;
    }
    utf8Need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    cp_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
  }

  int param(size_t i, int fallback) const {
    size_t at = 0;
    for (size_t k = 0; k < i; ++k) {
      at = params_.find(';', at);
      if (at == std::string::npos) return fallback;
      ++at;
    }
    const size_t end = params_.find(';', at);
    const std::string p = params_.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) return fallback;
    return std::stoi(p);
  }

  void finish(uint8_t final) {
    if (!params_.empty() && params_[0] == '?') return;  // modes: wrapping, cursor, screens
    switch (final) {
      case 'H':
        row_ = param(0, 1) - 1;
        col_ = param(1, 1) - 1;
        break;
      case 'C': col_ = std::min(kColumns - 1, col_ + param(0, 1)); break;
      case 'J':
        if (param(0, 0) == 2) clear();
        break;
      case 'K':
        for (int c = col_; c < kColumns; ++c) cells_[row_][c] = {' ', attr_};
        break;
      case 'm': {
        for (size_t i = 0;; ++i) {
          const int p = param(i, i == 0 ? 0 : -1);
          if (p < 0) break;
          if (p == 0) attr_ = 7;
          if (p == 1) attr_ |= 0x08;
          if (p == 5) attr_ |= 0x80;
          if (p == 7) attr_ = 0x70;
          if (p >= 30 && p <= 37) attr_ = static_cast<uint8_t>((attr_ & ~0x07) | kAnsiToPc[p - 30]);
          if (p >= 40 && p <= 47) {
            attr_ = static_cast<uint8_t>((attr_ & ~0x70) | (kAnsiToPc[p - 40] << 4));
          }
          if (params_.find(';') == std::string::npos) break;
        }
        break;
      }
      default: break;
    }
  }

  bool cp437_;
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int col_ = 0, row_ = 0, savedCol_ = 0, savedRow_ = 0;
  uint8_t attr_ = 7, savedAttr_ = 7;
  State state_ = State::kGround;
  std::string params_;
  int utf8Need_ = 0;
  char32_t cp_ = 0;
};

}  // namespace vesk::support
