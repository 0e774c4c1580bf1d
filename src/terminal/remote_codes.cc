// Colour and cursor operations. Each acts on the local console, which is the
// reference for where the caller's cursor and colour are, and sends the
// caller only the difference, in the shortest form the caller's terminal
// takes: AVATAR, else ANSI, else plain characters.
#include "terminal/remote_codes.h"

#include <string>

#include "core/runtime.h"
#include "core/text_output.h"
#include "platform/console.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

constexpr char kEsc = '\x1b';
constexpr uint8_t kNoStatusPage = 10;

bool colourTerminal(const Runtime& rt) { return rt.terminal.ansiOn || rt.terminal.avatarOn; }

std::string ansiColour(uint8_t from, uint8_t to) {
  const uint8_t fg = kAnsiColorOrder[to & 7];
  const uint8_t bg = kAnsiColorOrder[(to >> 4) & 7];
  const bool boldOn = (to & 0x08) != 0;
  const bool blinkOn = (to & 0x80) != 0;
  const bool boldChanged = ((from ^ to) & 0x08) != 0;
  const bool blinkChanged = ((from ^ to) & 0x80) != 0;

  std::string text;
  bool fgChanged, bgChanged, boldSet, blinkSet;
  if ((boldChanged && !boldOn) || (blinkChanged && !blinkOn)) {
    // Only a reset turns bold or blink off; after it the terminal is at
    // light grey on black, so only what differs from that is sent again.
    text = "0;";
    fgChanged = fg != 7;
    bgChanged = bg != 0;
    boldSet = boldOn;
    blinkSet = blinkOn;
  } else {
    fgChanged = ((from ^ to) & 0x07) != 0;
    bgChanged = ((from ^ to) & 0x70) != 0;
    boldSet = boldChanged && boldOn;
    blinkSet = blinkChanged && blinkOn;
  }
  if (boldSet) text += "1;";
  if (blinkSet) text += "5;";
  if (fgChanged) text += {'3', static_cast<char>('0' + fg), ';'};
  if (bgChanged) text += {'4', static_cast<char>('0' + bg), ';'};
  if (!text.empty()) text.pop_back();
  return std::string{kEsc, '['} + text + "m";
}

std::string ansiMove(int fromX, int fromY, int x, int y) {
  const std::string csi{kEsc, '['};
  std::string best = csi + std::to_string(y) + ";" + std::to_string(x) + "H";
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (x == 1) consider(csi + std::to_string(y) + "H");
  if (y == 1) consider(csi + ";" + std::to_string(x) + "H");
  if (x == 1 && y == 1) consider(csi + "H");
  if (x == fromX) {
    const int dy = y - fromY;
    consider(csi + std::to_string(dy < 0 ? -dy : dy) + (dy < 0 ? "A" : "B"));
  }
  if (y == fromY) {
    const int dx = x - fromX;
    consider(csi + std::to_string(dx < 0 ? -dx : dx) + (dx < 0 ? "D" : "C"));
  }
  return best;
}

std::string avatarMove(int fromX, int fromY, int x, int y) {
  if (x == fromX && y == fromY + 1) return "\x16\x04";
  if (x == fromX && y == fromY - 1) return "\x16\x03";
  if (y == fromY && x == fromX + 1) return "\x16\x06";
  if (y == fromY && x == fromX - 1) return "\x16\x05";
  return std::string{'\x16', '\x08', static_cast<char>(y), static_cast<char>(x)};
}

std::string plainMove(int fromX, int fromY, int x, int y) {
  // Line ends go down (and to column 1); spaces go right, backspaces left.
  // Up cannot be done on a plain terminal.
  std::string text;
  int col = fromX;
  for (int row = fromY; row < y; ++row) {
    text += "\r\n";
    col = 1;
  }
  if (col < x) text.append(static_cast<size_t>(x - col), ' ');
  if (col > x) text.append(static_cast<size_t>(col - x), '\b');
  return text;
}

void colourChanged(Runtime& rt) {
  if (rt.session.doorOpen && colourTerminal(rt)) updateRemoteColor(rt);
}

}  // namespace

bool statusLineShown(const Runtime& rt) {
  return rt.session.exitInfo.statusPage() < kNoStatusPage;
}

void updateRemoteColor(Runtime& rt) {
  TerminalState& t = rt.terminal;
  if (t.remoteAttr == t.textAttr) return;
  if (t.avatarOn) {
    rt.screen.avatarInsertMode = false;
    std::string seq;
    if (((t.remoteAttr ^ t.textAttr) & 0x7F) == 0 && (t.textAttr & 0x80)) {
      seq = "\x16\x02";
    } else {
      seq = {'\x16', '\x01', static_cast<char>(t.textAttr & 0x7F)};
      if (t.textAttr & 0x80) seq += "\x16\x02";
    }
    sendString(rt, seq);
  } else if (t.ansiOn) {
    sendString(rt, ansiColour(t.remoteAttr, t.textAttr));
  }
  if (colourTerminal(rt)) t.remoteAttr = t.textAttr;
}

void setForeground(Runtime& rt, uint8_t color) {
  // Colours 16 to 31 (and beyond) are the blinking ones; a foreground below
  // 16 therefore turns blink off.
  if (color >= 16) color = static_cast<uint8_t>((color & 0x0F) | 0x80);
  rt.terminal.textAttr = static_cast<uint8_t>((rt.terminal.textAttr & 0x70) | color);
  colourChanged(rt);
}

void setBackground(Runtime& rt, uint8_t color) {
  rt.terminal.textAttr =
      static_cast<uint8_t>((rt.terminal.textAttr & 0x8F) | ((color & 7) << 4));
  colourChanged(rt);
}

void lowVideo(Runtime& rt) {
  rt.terminal.textAttr = static_cast<uint8_t>(rt.terminal.textAttr & 0xF7);
  colourChanged(rt);
}

void highVideo(Runtime& rt) {
  rt.terminal.textAttr = static_cast<uint8_t>(rt.terminal.textAttr | 0x08);
  colourChanged(rt);
}

void gotoXY(Runtime& rt, uint8_t x, uint8_t y) {
  platform::Console& con = rt.env.console();
  if (!rt.session.doorOpen) {
    con.gotoXY(x, y);
    return;
  }
  int tx = x > 80 ? 80 : x;
  int ty = y > 25 ? 25 : y;
  if (statusLineShown(rt) && ty > 23) ty = 23;
  // Column and row 0 would send the caller a move that the local console
  // refuses; both screens take them as 1, as ANSI terminals do.
  if (tx < 1) tx = 1;
  if (ty < 1) ty = 1;
  // From beyond the local screen the caller's cursor is where the local one
  // is not: the move is sent whole (from no place, every form is absolute).
  const bool away = rt.terminal.callerCursorAway;
  rt.terminal.callerCursorAway = false;
  const int fromX = away ? 0 : con.whereX();
  const int fromY = away ? 0 : con.whereY();
  if (tx == fromX && ty == fromY) return;

  if (rt.terminal.avatarOn) {
    rt.screen.avatarInsertMode = false;
    sendString(rt, avatarMove(fromX, fromY, tx, ty));
    con.gotoXY(tx, ty);
  } else if (rt.terminal.ansiOn) {
    sendString(rt, ansiMove(fromX, fromY, tx, ty));
    con.gotoXY(tx, ty);
  } else {
    writeText(rt, plainMove(fromX, fromY, tx, ty));
  }
}

void clearScreen(Runtime& rt) {
  DoorSession& s = rt.session;
  TerminalState& t = rt.terminal;
  platform::Console& con = rt.env.console();
  if (!s.doorOpen) {
    con.clearWindow(t.textAttr);
    return;
  }
  // A colon rubbed out again, through the text device to both screens.
  writeText(rt, ":\b \b");
  t.textAttr = 3;
  t.remoteAttr = 3;
  t.callerCursorAway = false;
  con.clearWindow(3);
  if (t.ansiOn && !t.avatarOn) {
    sendString(rt, "\x1b[0;36m\x1b[2J\x1b[H");
  } else {
    rt.screen.avatarInsertMode = false;
    sendString(rt, "\x16\x01\x03\x0c");
  }
  if (rt.hooks.showNodeMessages) rt.hooks.showNodeMessages();
}

void clearToEol(Runtime& rt) {
  platform::Console& con = rt.env.console();
  if (!rt.terminal.callerCursorAway) con.clearToEol(rt.terminal.textAttr);
  if (!rt.session.doorOpen) return;
  if (rt.terminal.avatarOn) {
    rt.screen.avatarInsertMode = false;
    sendString(rt, "\x16\x07");
  } else if (rt.terminal.ansiOn) {
    sendString(rt, "\x1b[K");
  } else if (int col = con.whereX(); col < 80) {
    writeText(rt, std::string(static_cast<size_t>(80 - col), ' '));
  }
}

void gotoCallerOnly(Runtime& rt, int x, int y) {
  if (!rt.session.doorOpen || (!rt.terminal.ansiOn && !rt.terminal.avatarOn)) return;
  if (rt.terminal.avatarOn) {
    rt.screen.avatarInsertMode = false;
    sendString(rt, avatarMove(0, 0, x, y));
  } else {
    sendString(rt, ansiMove(0, 0, x, y));
  }
  rt.terminal.callerCursorAway = true;
}

void repeatChar(Runtime& rt, uint8_t ch, uint8_t count) {
  if (rt.terminal.avatarOn && count >= 3) {
    writeText(rt, std::string{'\x19', static_cast<char>(ch), static_cast<char>(count)});
    return;
  }
  if (count > 0) writeText(rt, std::string(count, static_cast<char>(ch)));
}

}  // namespace vesk
