// Mirrors the 80 x 25 console grid onto a terminal: code page 437 shown as
// UTF-8 glyphs, PC attributes as 16-colour SGR codes, and only the cells that
// changed since the last refresh repainted. Everything one refresh sends is
// gathered in one buffer and written with as few write() calls as the
// descriptor allows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace vesk::platform {

class TerminalView : public ConsoleView {
 public:
  // The terminal's character set: UTF-8 glyphs, or code page 437 bytes as
  // they are (for a terminal that shows the PC character set).
  enum class Charset : uint8_t { kUtf8, kCp437 };

  // Writes to `fd` (not owned, not closed). -1 renders without writing.
  explicit TerminalView(int fd, Charset charset = Charset::kUtf8);

  // Paints what changed since the last refresh and places the terminal's
  // cursor where the console's cursor is.
  void refresh(Console& console) override;
  // The terminal's contents are unknown (an external program used it): the
  // next refresh clears it and paints every cell.
  void invalidate() override { valid_ = false; }

  // The bytes that bring the terminal up to date with `console`, as
  // refresh() would send them. Updates what the view believes is shown.
  std::string render(Console& console);

  // Bytes that give the terminal back in its usual state: default colours,
  // line wrapping on. At the end of the program (`atEnd`) the cursor also
  // goes below the door's screen so the shell's prompt does not overwrite it.
  static std::string leaveSequence(bool atEnd);

  // False once writing to the terminal failed (it went away); the view then
  // stops writing.
  bool writable() const { return fd_ >= 0 && !broken_; }

  // Writes all of `bytes` to `fd`, retrying short writes and EINTR and
  // waiting briefly when the descriptor is non-blocking. False on failure.
  static bool writeAll(int fd, const std::string& bytes);

 private:
  void moveTo(std::string& out, int col, int row);  // 0-based
  void setAttr(std::string& out, uint8_t attr);

  int fd_;
  Charset charset_;
  bool broken_ = false;
  bool valid_ = false;          // shown_ matches the terminal
  bool stalled_ = false;        // the last write was cut short
  uint64_t lastGeneration_ = 0;
  uint32_t lastBells_ = 0;
  std::array<Cell, Console::kColumns * Console::kRows> shown_{};
  // Where the terminal's cursor is and what attribute it writes with;
  // -1 when not known.
  int termCol_ = -1, termRow_ = -1;
  int termAttr_ = -1;
};

}  // namespace vesk::platform
