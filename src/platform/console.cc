#include "platform/console.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vesk::platform {

// Rows are filled with whole vectors of bytes: a cell is its character,
// then its attribute.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);

Console::Console() { markAllDirty(); }

void Console::gotoXY(int x, int y) {
  int col = window_.left + x - 1;
  int row = window_.top + y - 1;
  if (x < 1 || y < 1 || col > window_.right || row > window_.bottom) return;
  cursorCol_ = col;
  cursorRow_ = row;
  ++generation_;
}

void Console::setWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right ||
      top > bottom) {
    return;
  }
  window_ = Window{left, top, right, bottom};
  cursorCol_ = left;
  cursorRow_ = top;
  ++generation_;
}

void Console::blankRowPart(int row0, int fromCol, int toCol, uint8_t attr) {
  Cell* to = &cells_[static_cast<size_t>(row0) * kColumns + static_cast<size_t>(fromCol - 1)];
  size_t n = toCol >= fromCol ? static_cast<size_t>(toCol - fromCol + 1) : 0;
  // Eight blank cells at a time.
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  const uint8_t b = ' ';
  const Bytes16 blanks = {b, attr, b, attr, b, attr, b, attr, b, attr, b, attr, b, attr, b, attr};
  for (; n >= 8; n -= 8, to += 8) std::memcpy(static_cast<void*>(to), &blanks, sizeof blanks);
  for (; n > 0; --n) *to++ = Cell{' ', attr};
}

void Console::clearWindow(uint8_t attr) {
  for (int r = window_.top; r <= window_.bottom; ++r) {
    blankRowPart(r - 1, window_.left, window_.right, attr);
    touchRow(r - 1);
  }
  cursorCol_ = window_.left;
  cursorRow_ = window_.top;
}

void Console::clearToEol(uint8_t attr) {
  blankRowPart(cursorRow_ - 1, cursorCol_, window_.right, attr);
  touchRow(cursorRow_ - 1);
}

void Console::copyRowPart(int from0, int to0) {
  const size_t left = static_cast<size_t>(window_.left - 1);
  const size_t width = static_cast<size_t>(window_.right - window_.left + 1);
  const Cell* from = &cells_[static_cast<size_t>(from0) * kColumns + left];
  std::copy(from, from + width, &cells_[static_cast<size_t>(to0) * kColumns + left]);
}

void Console::insertLine(uint8_t attr) {
  for (int r = window_.bottom; r > cursorRow_; --r) {
    copyRowPart(r - 2, r - 1);
    touchRow(r - 1);
  }
  blankRowPart(cursorRow_ - 1, window_.left, window_.right, attr);
  touchRow(cursorRow_ - 1);
}

void Console::deleteLine(uint8_t attr) {
  for (int r = cursorRow_; r < window_.bottom; ++r) {
    copyRowPart(r, r - 1);
    touchRow(r - 1);
  }
  blankRowPart(window_.bottom - 1, window_.left, window_.right, attr);
  touchRow(window_.bottom - 1);
}

void Console::scrollUp(uint8_t attr) {
  int saved = cursorRow_;
  cursorRow_ = window_.top;
  deleteLine(attr);
  cursorRow_ = saved;
}

void Console::lineFeed(uint8_t attr) {
  if (cursorRow_ < window_.bottom) {
    ++cursorRow_;
  } else {
    scrollUp(attr);
  }
}

void Console::writeChar(uint8_t ch, uint8_t attr) {
  switch (ch) {
    case 7:
      ++bells_;
      ++generation_;
      return;
    case 8:
      if (cursorCol_ > window_.left) --cursorCol_;
      ++generation_;
      return;
    case 10:
      lineFeed(attr);
      ++generation_;
      return;
    case 13:
      cursorCol_ = window_.left;
      ++generation_;
      return;
    default:
      break;
  }
  cells_[(cursorRow_ - 1) * kColumns + (cursorCol_ - 1)] = Cell{ch, attr};
  touchRow(cursorRow_ - 1);
  if (cursorCol_ < window_.right) {
    ++cursorCol_;
  } else {
    cursorCol_ = window_.left;
    lineFeed(attr);
  }
}

namespace {

// Whether `ch` is one of the characters below 32 whose bit is set in `ends`.
bool endsStretch(uint8_t ch, uint32_t ends) { return ch < 32 && ((ends >> ch) & 1u) != 0; }

// Puts the characters from `from` on into the cells from `to` on, in attr,
// up to `limit` of them or the first that ends a stretch (one below 32
// whose bit is set in `ends`); returns how many. from[0] ends none.
size_t fillStretch(Cell* to, const uint8_t* from, size_t limit, uint8_t attr, uint32_t ends) {
  using Bytes8 = uint8_t __attribute__((vector_size(8)));
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  size_t k = 0;
  // Eight at a time while none of the eight is below 32 (then none ends
  // the stretch): the characters interleaved with the attribute.
  if (limit >= 8) {
    Bytes8 attrs{};
    attrs += attr;
    do {
      uint64_t word;
      std::memcpy(&word, from + k, sizeof word);
      if (((word - 0x2020202020202020ull) & ~word & 0x8080808080808080ull) != 0) break;
      Bytes8 chars;
      std::memcpy(&chars, from + k, sizeof chars);
      const Bytes16 cells =
          __builtin_shufflevector(chars, attrs, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
      std::memcpy(static_cast<void*>(to + k), &cells, sizeof cells);
      k += 8;
    } while (limit - k >= 8);
    if (k > 0 && (k == limit || endsStretch(from[k], ends))) return k;
  }
  do {
    to[k] = Cell{from[k], attr};
    ++k;
  } while (k < limit && !endsStretch(from[k], ends));
  return k;
}

}  // namespace

size_t Console::writeStretches(const uint8_t* text, size_t n, uint8_t attr, int stop) {
  // Bytes below 32 in `ends` end a stretch of shown characters: the
  // controls writeChar acts on, and `stop`.
  const uint32_t ends = stop < 0 ? kControls : kControls | (1u << stop);
  size_t i = 0;
  while (i < n) {
    const uint8_t first = text[i];
    if (endsStretch(first, ends) || cursorCol_ > window_.right) {
      if (first == stop) return i;  // never when stop is -1
      writeChar(first, attr);
      ++i;
      continue;
    }
    // The shown characters up to the window's right edge or the next
    // control, whichever comes first, go into the cursor's row.
    const int right = window_.right;
    const size_t room = static_cast<size_t>(right - cursorCol_ + 1);
    const size_t k = fillStretch(&cells_[static_cast<size_t>(cursorRow_ - 1) * kColumns +
                                         static_cast<size_t>(cursorCol_ - 1)],
                                 text + i, std::min(n - i, room), attr, ends);
    i += k;
    const int col = cursorCol_ + static_cast<int>(k);
    touchRow(cursorRow_ - 1);
    if (col <= right) {
      cursorCol_ = col;
    } else {
      // The last column was written: on to the next row, as writeChar does.
      cursorCol_ = window_.left;
      lineFeed(attr);
    }
    if (i < n && text[i] == stop) return i;
  }
  return n;
}

Cell Console::cell(int col, int row) const {
  if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return Cell{};
  return cells_[row * kColumns + col];
}

void Console::setCell(int col, int row, Cell c) {
  if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return;
  cells_[row * kColumns + col] = c;
  touchRow(row);
}

std::array<uint8_t, Console::kColumns> Console::rowChars(int row) const {
  std::array<uint8_t, kColumns> out{};
  for (int c = 0; c < kColumns; ++c) out[c] = cell(c, row).ch;
  return out;
}

}  // namespace vesk::platform
