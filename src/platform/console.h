// The local text console: an 80 x 25 grid of cells with a cursor and a window,
// behaving as the DOS text console did. The grid is the reference picture of
// the sysop's screen; a ConsoleView (for example the Linux terminal mirror)
// only shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::platform {

struct Cell {
  uint8_t ch = ' ';    // code page 437 character
  uint8_t attr = 7;    // ColorAttr
  bool operator==(const Cell&) const = default;
};

// A rectangle of the screen, 1-based and inclusive.
struct Window {
  int left = 1, top = 1, right = 80, bottom = 25;
};

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  Console();

  // Cursor column and row within the current window, 1-based.
  int whereX() const { return cursorCol_ - window_.left + 1; }
  int whereY() const { return cursorRow_ - window_.top + 1; }
  // Moves the cursor to (x, y) within the window; a position outside the
  // window is ignored, as the DOS console did.
  void gotoXY(int x, int y);
  // Sets the window (screen coordinates, 1-based inclusive) and puts the
  // cursor at its top left. An empty or off-screen rectangle is refused and
  // the window in force stays.
  void setWindow(int left, int top, int right, int bottom);
  const Window& window() const { return window_; }
  // Clears the window with blanks in attr; the cursor goes to its top left.
  void clearWindow(uint8_t attr);
  // Clears from the cursor to the window's right edge in attr.
  void clearToEol(uint8_t attr);
  // Inserts a blank line at the cursor row (rows below move down, the
  // window's bottom row drops out) / deletes the cursor row (rows below move
  // up, a blank row appears at the bottom). Only within the window.
  void insertLine(uint8_t attr);
  void deleteLine(uint8_t attr);
  // Writes one character in attr with the console's control handling:
  // 7 rings the bell, 8 moves left (not past the window's left edge),
  // 13 goes to column 1, 10 goes down a row and scrolls the window at its
  // bottom; anything else is shown and the cursor advances. Writing in the
  // last column moves the cursor at once to column 1 of the next row
  // (scrolling at the bottom).
  void writeChar(uint8_t ch, uint8_t attr);
  // Writes `n` characters in attr exactly as writeChar one after another
  // would, but a stretch of shown characters goes into the grid a row at a
  // time: the row is marked changed and the generation counted once per row
  // written instead of once per character. Bell, backspace, CR and LF take
  // writeChar's handling.
  void writeText(const uint8_t* text, size_t n, uint8_t attr) { writeStretches(text, n, attr, -1); }
  // writeText up to the first `stop` (a control code, below 32), which is
  // left unwritten; returns how many characters were written (n when no
  // `stop` came).
  size_t writeTextUntil(const uint8_t* text, size_t n, uint8_t attr, uint8_t stop) {
    return writeStretches(text, n, attr, stop & 31);
  }
  // The characters writeChar acts on instead of showing them, one bit each.
  static constexpr uint32_t kControls = (1u << 7) | (1u << 8) | (1u << 10) | (1u << 13);

  // Direct access to one cell of the whole screen, 0-based column and row.
  // Out-of-range positions read as a blank and are not written.
  Cell cell(int col, int row) const;
  void setCell(int col, int row, Cell c);

  // Cursor in absolute screen coordinates, 1-based.
  int cursorColumn() const { return cursorCol_; }
  int cursorRow() const { return cursorRow_; }

  // Bells rung since construction (the renderer sounds them).
  uint32_t bellCount() const { return bells_; }
  // Incremented on every change of cells or cursor so a view can tell
  // whether anything needs repainting.
  uint64_t generation() const { return generation_; }
  // Rows changed since the last call to clearDirty(); bit r for row r.
  uint32_t dirtyRows() const { return dirtyRows_; }
  void clearDirty() { dirtyRows_ = 0; }
  void markAllDirty() {
    dirtyRows_ = (1u << kRows) - 1;
    ++generation_;
    rowStamps_.fill(generation_);
  }
  // The generation at which row r (0-based) last changed: several views
  // (the sysop's terminal and any watchers) each tell from it which rows
  // changed since they last looked, without clearing anything for the
  // others.
  uint64_t rowStamp(int row) const { return rowStamps_[static_cast<size_t>(row)]; }

  // The row's text as characters, for tests and dumps (no attributes).
  std::array<uint8_t, kColumns> rowChars(int row) const;

 private:
  // Blanks columns fromCol..toCol (1-based, inclusive) of row row0 (0-based)
  // in attr.
  void blankRowPart(int row0, int fromCol, int toCol, uint8_t attr);
  // writeText up to the first `stop` (-1: none).
  size_t writeStretches(const uint8_t* text, size_t n, uint8_t attr, int stop);
  void scrollUp(uint8_t attr);
  // Copies the window's part of row from0 to row to0 (0-based rows).
  void copyRowPart(int from0, int to0);
  void lineFeed(uint8_t attr);
  void touchRow(int row0) {
    dirtyRows_ |= 1u << row0;
    rowStamps_[static_cast<size_t>(row0)] = ++generation_;
  }

  std::array<Cell, kColumns * kRows> cells_{};
  Window window_{};
  int cursorCol_ = 1, cursorRow_ = 1;
  uint32_t bells_ = 0;
  uint64_t generation_ = 0;
  uint32_t dirtyRows_ = 0;
  std::array<uint64_t, kRows> rowStamps_{};
};

// Shows a Console somewhere (the sysop's terminal). refresh() paints what
// changed since the last call; it is called when the runtime waits.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void refresh(Console& console) = 0;
  // Forget what the view believes is on the terminal and repaint fully at the
  // next refresh (after an external program used the terminal).
  virtual void invalidate() = 0;
};

}  // namespace vesk::platform
