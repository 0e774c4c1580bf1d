// The local screen: the AVATAR filter (collects AVATAR commands from the
// output, performs them on the console and passes them on whole), the local
// renderer with its ANSI emulation, the AVATAR area operations, and saving
// and restoring screen regions. The filter and the renderer are byte-driven
// state machines; whatever bytes they get, every write stays on the grid.
#include "terminal/local_screen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/runtime.h"
#include "platform/console.h"
#include "terminal/fossil.h"
#include "terminal/remote_codes.h"

namespace vesk {
namespace {

using platform::Cell;
using platform::Console;

constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCtrlV = 22;
constexpr uint8_t kCtrlY = 25;
constexpr uint8_t kEsc = 27;
constexpr size_t kAvatarBufferSize = 255;
constexpr int kAnsiParamCount = 100;
// Bytes one outermost repeat pattern may expand to, nested patterns included.
// The largest single pattern expands to 251 x 255 bytes; nesting multiplies
// that, so without a bound a few nested patterns would write billions.
constexpr uint32_t kPatternBudget = 256 * 1024;
// Levels of repeat patterns inside one another. A pattern written out may
// hold a repeat command of its own, which the writer works through before
// the rest of the pattern; a pattern that rebuilds itself ("^V^Y 3 ^V^Y 3
// n") would nest without end. A command nested deeper than this expands to
// nothing, which bounds the writer's stack of patterns.
constexpr int kMaxPatternDepth = 8;

int lastRow(Runtime& rt) { return statusLineShown(rt) ? 23 : 25; }

uint8_t byteAt(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The length at which the AVATAR command in `b` is complete; 0 while that is
// not known yet, or for a buffer that starts no command.
size_t completeLength(const std::string& b) {
  switch (byteAt(b, 0)) {
    case kFormFeed:
      return 1;
    case kCtrlY:
      return 3;
    case kCtrlV:
      break;
    default:
      return 0;
  }
  if (b.size() < 2) return 0;
  switch (byteAt(b, 1)) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 14:
      return 2;
    case 1:
      return 3;
    case 8:
      return 4;
    case 12:
      return 5;
    case 13:
      return 6;
    case 10: case 11:
      return 7;
    case 25:
      return b.size() < 3 ? 0 : static_cast<size_t>(byteAt(b, 2)) + 4;
    default:
      return 0;
  }
}

bool namesAvatarCommand(uint8_t b) { return (b >= 1 && b <= 14) || b == kCtrlY; }

void moveBy(Console& con, int dx, int dy) { con.gotoXY(con.whereX() + dx, con.whereY() + dy); }

void scrollArea(Runtime& rt, bool up, uint8_t count, int top, int left, int bottom, int right) {
  auto atLeastOne = [](int v) { return v == 0 ? 1 : v; };
  top = atLeastOne(top);
  left = atLeastOne(left);
  bottom = atLeastOne(bottom);
  right = atLeastOne(right);
  left = std::min(left, 80);
  right = std::min(right, 80);
  top = std::min(top, lastRow(rt));
  bottom = std::min(bottom, lastRow(rt));

  Console& con = rt.env.console();
  const platform::Window saved = con.window();
  const int savedCol = con.cursorColumn();
  const int savedRow = con.cursorRow();
  const uint8_t attr = rt.terminal.textAttr;
  // An inverted rectangle is refused by the console; the operation then acts
  // on the window in force.
  con.setWindow(left, top, right, bottom);
  const platform::Window& w = con.window();
  if (count == 0) con.clearWindow(attr);
  if (up) {
    con.gotoXY(1, w.bottom - w.top + 1);
    for (int i = 0; i < count; ++i) con.writeChar('\n', attr);
  } else {
    con.gotoXY(1, 1);
    for (int i = 0; i < count; ++i) con.insertLine(attr);
  }
  con.setWindow(saved.left, saved.top, saved.right, saved.bottom);
  con.gotoXY(savedCol - saved.left + 1, savedRow - saved.top + 1);
}

void fillArea(Runtime& rt, uint8_t attr, uint8_t ch, int rows, int columns) {
  rt.terminal.textAttr = attr;
  rt.terminal.remoteAttr = attr;
  Console& con = rt.env.console();
  const int col0 = con.cursorColumn();
  const int row0 = con.cursorRow();
  const int lastCol = std::min(col0 + columns - 1, 80);
  const int lastR = std::min(row0 + rows - 1, lastRow(rt));
  for (int r = row0; r <= lastR; ++r) {
    for (int c = col0; c <= lastCol; ++c) con.setCell(c - 1, r - 1, Cell{ch, attr});
  }
}

void clearArea(Runtime& rt, uint8_t attr, int rows, int columns) {
  fillArea(rt, static_cast<uint8_t>(attr & 0x7F), ' ', rows, columns);
}

void deleteChar(Runtime& rt) {
  Console& con = rt.env.console();
  const int row = con.cursorRow() - 1;
  for (int c = con.cursorColumn() - 1; c < 79; ++c) con.setCell(c, row, con.cell(c + 1, row));
  con.setCell(79, row, Cell{' ', rt.terminal.remoteAttr});
}

void insertBlank(Runtime& rt) {
  Console& con = rt.env.console();
  const int row = con.cursorRow() - 1;
  for (int c = 79; c > con.cursorColumn() - 1; --c) con.setCell(c, row, con.cell(c - 1, row));
}

// The pattern written out `count` times, within what the outermost pattern
// may still expand to. The writer hands it through the whole output path
// (filter and codes included) before the text after the command, so the
// caller gets it written out (never the command) and codes inside it take
// effect; it counts the pattern in patternDepth meanwhile.
std::string expandPattern(Runtime& rt, const std::string& command) {
  LocalScreenState& st = rt.screen;
  if (st.patternDepth >= kMaxPatternDepth) return {};
  const size_t n = byteAt(command, 2);
  const std::string pattern = command.substr(3, n);
  const uint8_t count = byteAt(command, 3 + n);
  if (st.patternDepth == 0) st.patternBudget = kPatternBudget;
  std::string out;
  for (int i = 0; i < count && n > 0 && st.patternBudget >= n; ++i) {
    st.patternBudget -= static_cast<uint32_t>(n);
    out += pattern;
  }
  return out;
}

void performAvatar(Runtime& rt, const std::string& cmd, std::string& expansion) {
  TerminalState& t = rt.terminal;
  Console& con = rt.env.console();
  bool& insertMode = rt.screen.avatarInsertMode;
  const uint8_t first = byteAt(cmd, 0);
  if (first == kFormFeed) {
    sendString(rt, "\x16\x01\x03");
    t.textAttr = 3;
    t.remoteAttr = 3;
    con.clearWindow(3);
    insertMode = false;
    sendString(rt, cmd);
    return;
  }
  if (first == kCtrlY) {
    for (int i = 0; i < byteAt(cmd, 2); ++i) con.writeChar(byteAt(cmd, 1), t.textAttr);
    sendString(rt, cmd);
    return;
  }
  const uint8_t op = byteAt(cmd, 1);
  if (op == kCtrlY) {
    expansion = expandPattern(rt, cmd);
    return;
  }
  insertMode = false;
  switch (op) {
    case 1:
      t.textAttr = static_cast<uint8_t>(byteAt(cmd, 2) & 0x7F);
      t.remoteAttr = t.textAttr;
      break;
    case 2:
      t.textAttr = static_cast<uint8_t>(t.textAttr | 0x80);
      t.remoteAttr = t.textAttr;
      break;
    case 3: moveBy(con, 0, -1); break;
    case 4: moveBy(con, 0, 1); break;
    case 5: moveBy(con, -1, 0); break;
    case 6: moveBy(con, 1, 0); break;
    case 7: con.clearToEol(t.textAttr); break;
    case 8: con.gotoXY(byteAt(cmd, 3), byteAt(cmd, 2)); break;
    case 9: insertMode = true; break;
    case 10:
    case 11:
      scrollArea(rt, op == 10, byteAt(cmd, 2), byteAt(cmd, 3), byteAt(cmd, 4), byteAt(cmd, 5),
                 byteAt(cmd, 6));
      break;
    case 12: clearArea(rt, byteAt(cmd, 2), byteAt(cmd, 3), byteAt(cmd, 4)); break;
    case 13: fillArea(rt, byteAt(cmd, 2), byteAt(cmd, 3), byteAt(cmd, 4), byteAt(cmd, 5)); break;
    case 14: deleteChar(rt); break;
    default: break;
  }
  sendString(rt, cmd);
}

// The console's attribute rules for one parameter of ESC[...m.
constexpr uint8_t applyColourParam(uint8_t a, uint8_t p, uint8_t before) {
  auto foreground = [&a](uint8_t fg) { a = static_cast<uint8_t>((a & 0x70) | fg); };
  auto background = [&a](uint8_t bg) { a = static_cast<uint8_t>((a & 0x8F) | ((bg & 7) << 4)); };
  switch (p) {
    case 0: a = 0x07; break;
    case 1: a = static_cast<uint8_t>(a | 0x08); break;
    case 2: case 22: a = static_cast<uint8_t>(a & 0xF7); break;
    case 4: foreground(1); break;
    case 5: a = static_cast<uint8_t>(a | 0x80); break;
    case 7: foreground(0); background(7); break;
    case 8: foreground(0); background(0); break;
    case 24: foreground(7); break;
    case 25: foreground(static_cast<uint8_t>(before & 0x0F)); break;
    case 27: foreground(7); background(0); break;
    default:
      if (p >= 30 && p <= 37) {
        a = static_cast<uint8_t>((a & 0xF8) | kAnsiColorOrder[p - 30]);
      } else if (p >= 40 && p <= 47) {
        background(kAnsiColorOrder[p - 40]);
      }
      break;
  }
  return a;
}

// Every parameter but 25 (which takes the foreground the sequence started
// with) keeps some bits of the attribute and sets others: applied, it is
// (a & keep) | set, with set what it makes of 0x00 and keep what it makes
// of 0xFF.
struct ColourMasks {
  std::array<uint8_t, 256> keep{}, set{};
};
constexpr ColourMasks kColourMasks = [] {
  ColourMasks m;
  for (int p = 0; p < 256; ++p) {
    m.set[p] = applyColourParam(0x00, static_cast<uint8_t>(p), 0);
    m.keep[p] = applyColourParam(0xFF, static_cast<uint8_t>(p), 0);
  }
  return m;
}();

// Carries out a finished ANSI sequence ending in `ch`.
void performAnsi(Runtime& rt, Console& con, uint8_t ch) {
  LocalScreenState& st = rt.screen;
  const uint8_t attr = rt.terminal.textAttr;
  const uint8_t p1 = st.ansiParams[1];
  const int n = st.ansiParamIndex == 0 ? 1 : p1;
  switch (ch) {
    case 'H':
    case 'f':
      con.gotoXY(st.ansiParams[2] == 0 ? 1 : st.ansiParams[2], p1 == 0 ? 1 : p1);
      break;
    case 'A':
      if (n < con.whereY()) con.gotoXY(con.whereX(), con.whereY() - n);
      break;
    case 'B': con.gotoXY(con.whereX(), con.whereY() + n); break;
    case 'C': con.gotoXY(con.whereX() + n, con.whereY()); break;
    case 'D':
      if (n < con.whereX()) con.gotoXY(con.whereX() - n, con.whereY());
      break;
    case 'J':
      if (p1 == 2) con.clearWindow(attr);
      break;
    case 'K': con.clearToEol(attr); break;
    case 'L':
      for (int i = 0; i < n; ++i) con.insertLine(attr);
      break;
    case 'M':
      for (int i = 0; i < n; ++i) con.deleteLine(attr);
      break;
    case 's':
      st.ansiSavedColumn = static_cast<uint8_t>(con.whereX());
      st.ansiSavedRow = static_cast<uint8_t>(con.whereY());
      break;
    case 'u': con.gotoXY(st.ansiSavedColumn, st.ansiSavedRow); break;
    case 'm': {
      const uint8_t before = rt.terminal.remoteAttr;
      const int last = std::clamp(st.ansiParamIndex, 1, kAnsiParamCount);
      // The attribute is worked on in a local: stores through a byte
      // reference would make every parameter be read again.
      uint8_t a = rt.terminal.textAttr;
      for (int i = 1; i <= last; ++i) a = applyColourParam(a, st.ansiParams[i], before);
      rt.terminal.textAttr = a;
      rt.terminal.remoteAttr = a;
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool avatarFilterIdle(const Runtime& rt) { return rt.screen.avatarBuffer.empty(); }

bool avatarFilterPasses(const Runtime& rt, uint8_t ch) {
  return avatarFilterIdle(rt) && !startsAvatarCommand(ch);
}

AvatarStep avatarStep(const std::string& collected) {
  if (byteAt(collected, 0) == kCtrlV && collected.size() == 2 &&
      !namesAvatarCommand(byteAt(collected, 1))) {
    // ^V and a byte that names no command: two ordinary characters.
    return AvatarStep::kText;
  }
  const size_t need = completeLength(collected);
  if (need == 0 || collected.size() < need) {
    // A repeat pattern too long for the command buffer can never complete:
    // what was collected goes on as text.
    if (need > kAvatarBufferSize || collected.size() >= kAvatarBufferSize) {
      return AvatarStep::kText;
    }
    return AvatarStep::kCollecting;
  }
  return AvatarStep::kComplete;
}

std::string avatarFilter(Runtime& rt, uint8_t ch, std::string& expansion) {
  std::string& buf = rt.screen.avatarBuffer;
  if (buf.empty() && ch != kFormFeed && ch != kCtrlV && ch != kCtrlY) {
    return std::string(1, static_cast<char>(ch));
  }
  buf.push_back(static_cast<char>(ch));
  switch (avatarStep(buf)) {
    case AvatarStep::kCollecting:
      return {};
    case AvatarStep::kText:
      return std::exchange(buf, std::string());
    case AvatarStep::kComplete:
      break;
  }
  const std::string command = std::exchange(buf, std::string());
  performAvatar(rt, command, expansion);
  return {};
}

namespace {

// One character through the renderer: the console is passed in, so a run of
// text looks it up once.
inline void renderOn(Runtime& rt, Console& con, uint8_t ch) {
  LocalScreenState& st = rt.screen;
  if (ch == kEsc) {
    st.ansiEscSeen = true;
    st.ansiBracketSeen = false;
    return;
  }
  if (!st.ansiEscSeen) {
    if (st.avatarInsertMode && ch != 7 && ch != 8 && ch != 9 && ch != 10 && ch != 13) {
      insertBlank(rt);
    }
    con.writeChar(ch, rt.terminal.textAttr);
    return;
  }
  if (!st.ansiBracketSeen && ch != '[') {
    // ESC and anything but "[" is no sequence this emulation knows; a
    // terminal shows nothing for it either.
    st.ansiEscSeen = false;
    return;
  }
  if (ch == '[') {
    st.ansiBracketSeen = true;
    st.ansiPrivateSeq = false;
    st.ansiParamIndex = 0;
    // Parameters read as 0 until digits come. The first two are read even
    // when not given (ESC[H); any later one is cleared as ";" reaches it.
    st.ansiParams[1] = 0;
    st.ansiParams[2] = 0;
    return;
  }
  if (ch >= '0' && ch <= '9') {
    if (st.ansiParamIndex == 0) st.ansiParamIndex = 1;
    if (st.ansiParamIndex > kAnsiParamCount) return;  // past the hundredth: ignored
    uint8_t& p = st.ansiParams[static_cast<size_t>(st.ansiParamIndex)];
    const uint8_t digit = static_cast<uint8_t>(ch - '0');
    if (p < 25 || (p == 25 && digit < 6)) {
      p = static_cast<uint8_t>(p * 10 + digit);
    } else {
      st.ansiEscSeen = false;  // the parameter would pass 255
    }
    return;
  }
  if (ch == ';') {
    if (st.ansiParamIndex == 0) st.ansiParamIndex = 1;
    if (st.ansiParamIndex <= kAnsiParamCount) {
      ++st.ansiParamIndex;
      if (st.ansiParamIndex <= kAnsiParamCount) {
        st.ansiParams[static_cast<size_t>(st.ansiParamIndex)] = 0;
      }
    }
    return;
  }
  if ((ch >= 0x20 && ch <= 0x2F) || (ch >= 0x3A && ch <= 0x3F)) {
    // Private markers ("?" as in ESC[?25l) and intermediate bytes belong to
    // sequences this emulation does not carry out; the sequence goes on to
    // its final byte, so none of it is shown, as on the caller's terminal.
    st.ansiPrivateSeq = true;
    return;
  }
  st.ansiEscSeen = false;
  if (!st.ansiPrivateSeq) performAnsi(rt, con, ch);
}

// Takes the digits and ";" of ESC[ parameters from bytes[i] on, with the
// same effect as renderOn for each of them; returns where the first other
// byte is (n when none), or the byte after a digit that would take a
// parameter past 255, which ends the sequence.
size_t takeAnsiParams(LocalScreenState& st, const uint8_t* bytes, size_t i, size_t n) {
  // The state is worked on in locals and stored once: the bytes are read
  // through a byte pointer, which the compiler must assume could change
  // anything stored before.
  uint8_t* params = st.ansiParams.data();
  int index = st.ansiParamIndex;
  bool overflow = false;
  while (i < n) {
    unsigned digit = static_cast<unsigned>(bytes[i]) - '0';
    if (digit <= 9) {
      if (index == 0) index = 1;
      if (index > kAnsiParamCount) {  // past the hundredth: ignored
        ++i;
        continue;
      }
      // The whole number at once, stored when its digits end.
      unsigned v = params[index];
      for (;;) {
        const unsigned next = v * 10u + digit;
        ++i;
        if (next > 255) {
          overflow = true;  // the parameter would pass 255
          break;
        }
        v = next;
        if (i == n) break;
        digit = static_cast<unsigned>(bytes[i]) - '0';
        if (digit > 9) break;
      }
      params[index] = static_cast<uint8_t>(v);
      if (overflow) break;
    } else if (bytes[i] == ';') {
      if (index == 0) index = 1;
      if (index <= kAnsiParamCount) {
        ++index;
        if (index <= kAnsiParamCount) params[index] = 0;
      }
      ++i;
    } else {
      break;
    }
  }
  st.ansiParamIndex = index;
  if (overflow) st.ansiEscSeen = false;
  return i;
}

// Whether `ch`, after the parameters of ESC[, is the sequence's final byte
// (not a private marker or intermediate byte, a new "[" or an ESC).
constexpr bool endsAnsiSequence(uint8_t ch) {
  return ch != kEsc && ch != '[' && !(ch >= 0x20 && ch <= 0x2F) && !(ch >= 0x3A && ch <= 0x3F);
}

// A whole ESC[ sequence of the common shape (parameters of at most three
// digits up to 255, fewer than a hundred, and the final byte), from
// bytes[i], just after the "[", on: carried out at once with the state
// renderOn leaves after each of its bytes. Returns where the bytes after it
// start, or 0 when the sequence is of another shape or not all in the text;
// then only parameters its bytes would have set have been written, and the
// byte-by-byte path takes the sequence from its ESC.
size_t takeWholeAnsiSequence(Runtime& rt, Console& con, const uint8_t* bytes, size_t i, size_t n) {
  uint8_t* params = rt.screen.ansiParams.data();
  const size_t start = i;  // past it, a digit or ";" came: ansiParamIndex is index, else 0
  int index = 1;           // the parameter being read
  unsigned value = 0;
  // What the sequence makes of the attribute if it is ESC[...m: each
  // parameter is applied as it ends.
  const uint8_t before = rt.terminal.remoteAttr;
  uint8_t colour = rt.terminal.textAttr;
  auto applyColour = [&colour, before](unsigned p) {
    colour = p == 25 ? applyColourParam(colour, 25, before)
                     : static_cast<uint8_t>((colour & kColourMasks.keep[p]) | kColourMasks.set[p]);
  };
  for (; i < n; ++i) {
    const unsigned digit = static_cast<unsigned>(bytes[i]) - '0';
    if (digit <= 9) {
      value = value * 10u + digit;
      if (value > 255) return 0;
    } else if (bytes[i] == ';') {
      if (index >= kAnsiParamCount) return 0;
      params[index] = static_cast<uint8_t>(value);
      applyColour(value);
      ++index;
      value = 0;
    } else {
      break;
    }
  }
  if (i == n || !endsAnsiSequence(bytes[i])) return 0;
  // The parameter the final byte ends; the first two read as 0 when not given.
  params[index] = static_cast<uint8_t>(value);
  if (index < 2) params[2] = 0;
  LocalScreenState& st = rt.screen;
  st.ansiEscSeen = false;
  st.ansiBracketSeen = true;
  st.ansiPrivateSeq = false;
  st.ansiParamIndex = i > start ? index : 0;
  if (bytes[i] == 'm') {
    applyColour(value);
    rt.terminal.textAttr = colour;
    rt.terminal.remoteAttr = colour;
  } else {
    performAnsi(rt, con, bytes[i]);
  }
  return i + 1;
}

// Inside ESC[ at bytes[i]: takes the parameters, with the same effect as
// renderOn for each, then hands the byte after them (the final byte, a
// private marker, another "[") to renderOn; returns where the bytes not
// taken start. An ESC is left to the caller.
size_t takeAnsiSequence(Runtime& rt, Console& con, const uint8_t* bytes, size_t i, size_t n) {
  LocalScreenState& st = rt.screen;
  i = takeAnsiParams(st, bytes, i, n);
  if (i == n || !st.ansiEscSeen || bytes[i] == kEsc) return i;
  renderOn(rt, con, bytes[i]);
  return i + 1;
}

}  // namespace

void renderLocal(Runtime& rt, uint8_t ch) { renderOn(rt, rt.env.console(), ch); }

void renderLocalText(Runtime& rt, std::string_view text) {
  Console& con = rt.env.console();
  LocalScreenState& st = rt.screen;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t ch = bytes[i];
    if (ch == kEsc) {
      // An ESC starts a sequence whatever came before it; with its "["
      // beside it the sequence is taken at once, on to its final byte when
      // that is in the text.
      if (i + 1 < n && bytes[i + 1] == '[') {
        if (const size_t next = takeWholeAnsiSequence(rt, con, bytes, i + 2, n); next != 0) {
          i = next;
          continue;
        }
      }
      renderOn(rt, con, kEsc);
      ++i;
      if (i < n && bytes[i] == '[') {
        renderOn(rt, con, '[');
        i = takeAnsiSequence(rt, con, bytes, i + 1, n);
      }
      continue;
    }
    if (!st.ansiEscSeen) {
      // Outside an ANSI sequence and outside insert mode every byte up to
      // the next ESC is written as it is (the console handles bell,
      // backspace, CR and LF itself): the whole stretch goes to the console
      // in one call.
      if (!st.avatarInsertMode) {
        i += con.writeTextUntil(bytes + i, n - i, rt.terminal.textAttr, kEsc);
        continue;
      }
    } else if (st.ansiBracketSeen) {
      // A sequence that an earlier text began.
      i = takeAnsiSequence(rt, con, bytes, i, n);
      continue;
    }
    renderOn(rt, con, ch);
    ++i;
  }
}

std::unique_ptr<ScreenSaveBlock> saveScreen(Runtime& rt, uint8_t left, uint8_t top, uint8_t width,
                                            uint8_t height) {
  Console& con = rt.env.console();
  auto block = std::make_unique<ScreenSaveBlock>();
  block->bytes.reserve(8 + static_cast<size_t>(width) * height * 2);
  block->bytes = {left,
                  top,
                  static_cast<uint8_t>(con.whereX()),
                  static_cast<uint8_t>(con.whereY()),
                  width,
                  height,
                  rt.terminal.remoteAttr,
                  rt.session.exitInfo.statusPage()};
  if (width == 0 && height == 0) return block;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const Cell cell = con.cell(left - 1 + c, top - 1 + r);
      block->bytes.push_back(cell.ch);
      block->bytes.push_back(cell.attr);
    }
  }
  return block;
}

void restoreScreen(Runtime& rt, std::unique_ptr<ScreenSaveBlock> block) {
  if (!block || block->bytes.size() < 8) return;
  const std::vector<uint8_t>& b = block->bytes;
  Console& con = rt.env.console();
  const int left = b[0], top = b[1], width = b[4], height = b[5];
  con.gotoXY(b[2], b[3]);
  rt.terminal.textAttr = b[6];
  rt.terminal.remoteAttr = b[6];
  size_t at = 8;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width && at + 1 < b.size(); ++c, at += 2) {
      con.setCell(left - 1 + c, top - 1 + r, Cell{b[at], b[at + 1]});
    }
  }
  if (width == 80 && height == 25 && rt.hooks.showStatusPage) {
    rt.hooks.showStatusPage(static_cast<uint8_t>(b[7] + 10));
  }
}

}  // namespace vesk
