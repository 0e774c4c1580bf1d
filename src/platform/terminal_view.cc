#include "platform/terminal_view.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"

namespace vesk::platform {

namespace {

// PC colour numbers (blue = 1, red = 4) to ANSI colour numbers (red = 1,
// blue = 4).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// How long a refresh waits for a terminal that does not take output (a
// stopped emulator, a full pseudo-terminal nobody reads) before it gives up
// and repaints later: the door must never hang on the sysop's screen.
constexpr int kWriteWaitMs = 250;

enum class WriteResult { kDone, kStalled, kFailed };

WriteResult writeBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  int waited = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waited >= kWriteWaitMs) return WriteResult::kStalled;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, 50);
      if (r < 0 && errno != EINTR) return WriteResult::kFailed;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return WriteResult::kFailed;
      waited += 50;
      continue;
    }
    return WriteResult::kFailed;
  }
  return WriteResult::kDone;
}

}  // namespace

TerminalView::TerminalView(int fd, Charset charset) : fd_(fd), charset_(charset) {}

bool TerminalView::writeAll(int fd, const std::string& bytes) {
  return writeBytes(fd, bytes) == WriteResult::kDone;
}

std::string TerminalView::leaveSequence(bool atEnd) {
  std::string s = "\x1b[0m\x1b[?7h\x1b[?25h";
  if (atEnd) s += "\x1b[25;1H\r\n";
  return s;
}

void TerminalView::moveTo(std::string& out, int col, int row) {
  if (col == termCol_ && row == termRow_) return;
  if (row == termRow_ && termCol_ >= 0 && col > termCol_) {
    out += "\x1b[";
    out += std::to_string(col - termCol_);
    out += 'C';
  } else {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(col + 1);
    out += 'H';
  }
  termCol_ = col;
  termRow_ = row;
}

void TerminalView::setAttr(std::string& out, uint8_t attr) {
  if (termAttr_ == attr) return;
  out += "\x1b[0;";
  if (attr & 0x08) out += "1;";
  if (attr & 0x80) out += "5;";
  out += '3';
  out += kAnsiColour[attr & 7];
  out += ";4";
  out += kAnsiColour[(attr >> 4) & 7];
  out += 'm';
  termAttr_ = attr;
}

std::string TerminalView::render(Console& console) {
  std::string out;
  const bool full = !valid_;
  if (!full && console.generation() == lastGeneration_ &&
      console.bellCount() == lastBells_) {
    return out;
  }
  if (full) {
    // Wrapping off, so a character in column 80 (or the bottom right cell)
    // never scrolls the terminal.
    // After a stalled write the terminal may be inside an unfinished escape
    // sequence; CAN ends it.
    if (stalled_) out += '\x18';
    stalled_ = false;
    out += "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
    termAttr_ = -1;
    termCol_ = 0;
    termRow_ = 0;
  }
  out.reserve(out.size() + 64);
  for (int row = 0; row < Console::kRows; ++row) {
    if (!full && console.rowStamp(row) <= lastGeneration_) continue;
    for (int col = 0; col < Console::kColumns; ++col) {
      Cell c = console.cell(col, row);
      Cell& shown = shown_[row * Console::kColumns + col];
      if (!full && c == shown) continue;
      moveTo(out, col, row);
      setAttr(out, c.attr);
      if (charset_ == Charset::kCp437) {
        // The control characters' places show their glyphs only on some
        // terminals; elsewhere they would act, so they are shown as blanks.
        out += c.ch < 32 || c.ch == 127 ? ' ' : static_cast<char>(c.ch);
      } else {
        char32_t glyph = cp437ToUnicode(c.ch);
        appendUtf8(out, glyph == 0 ? U' ' : glyph);
      }
      shown = c;
      // After the last column terminals disagree on where the cursor is.
      termCol_ = col + 1 < Console::kColumns ? col + 1 : -1;
    }
  }
  if (console.bellCount() != lastBells_) {
    out += '\a';
    lastBells_ = console.bellCount();
  }
  moveTo(out, console.cursorColumn() - 1, console.cursorRow() - 1);
  lastGeneration_ = console.generation();
  valid_ = true;
  return out;
}

void TerminalView::refresh(Console& console) {
  std::string bytes = render(console);
  if (bytes.empty() || !writable()) return;
  switch (writeBytes(fd_, bytes)) {
    case WriteResult::kDone: break;
    case WriteResult::kStalled:  // repaint all later
      valid_ = false;
      stalled_ = true;
      break;
    case WriteResult::kFailed: broken_ = true; break;
  }
}

}  // namespace vesk::platform
