#include "terminal/remote_codes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "core/text_output.h"
#include "platform/sim_platform.h"
#include "support/pass_through_door.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"

namespace vesk {
namespace {

using support::Term;

// An open door for a remote caller with the given terminal, no status line,
// standard output passed straight through.
class Door : public support::PassThroughDoor {
 public:
  using PassThroughDoor::PassThroughDoor;
  void at(int x, int y) { con().gotoXY(x, y); }
};

std::string esc(const std::string& s) { return "\x1b[" + s; }

// ------------------------------------------------------------------ colour --

struct ColourCase {
  uint8_t from, to;
  std::string expected;
};

TEST(RemoteColour, AnsiSequencesForAttributeChanges) {
  const std::vector<ColourCase> cases = {
      {0x07, 0x07, ""},
      {0x07, 0x0E, esc("1;33m")},
      {0x0E, 0x07, esc("0m")},
      {0x07, 0x1F, esc("1;44m")},
      {0x07, 0x17, esc("44m")},
      {0x07, 0x87, esc("5m")},
      {0x03, 0x07, esc("37m")},
      {0x1F, 0x0E, esc("33;40m")},
      {0x8E, 0x0E, esc("0;1;33m")},
      {0x4F, 0x07, esc("0m")},
      {0x07, 0x9C, esc("1;5;31;44m")},
  };
  for (const auto& c : cases) {
    Door d(Term::Ansi);
    d.rt.terminal.remoteAttr = c.from;
    d.rt.terminal.textAttr = c.to;
    updateRemoteColor(d.rt);
    EXPECT_EQ(d.sent(), c.expected) << std::hex << int(c.from) << " -> " << int(c.to);
    EXPECT_EQ(d.rt.terminal.remoteAttr, c.to);
  }
}

TEST(RemoteColour, AvatarSequencesForAttributeChanges) {
  const std::vector<ColourCase> cases = {
      {0x0E, 0x0E, ""},
      {0x0E, 0x8E, "\x16\x02"},
      {0x8E, 0x0E, "\x16\x01\x0e"},
      {0x07, 0x9E, "\x16\x01\x1e\x16\x02"},
      {0x07, 0x70, std::string("\x16\x01\x70", 3)},
  };
  for (const auto& c : cases) {
    Door d(Term::Avatar);
    d.rt.screen.avatarInsertMode = true;
    d.rt.terminal.remoteAttr = c.from;
    d.rt.terminal.textAttr = c.to;
    updateRemoteColor(d.rt);
    EXPECT_EQ(d.sent(), c.expected) << std::hex << int(c.from) << " -> " << int(c.to);
    EXPECT_EQ(d.rt.terminal.remoteAttr, c.to);
    if (c.from != c.to) {
      EXPECT_FALSE(d.rt.screen.avatarInsertMode);
    }
  }
}

// What a terminal's attribute becomes after the SGR sequence, in PC terms.
uint8_t applySgr(uint8_t attr, const std::string& seq) {
  EXPECT_EQ(seq.substr(0, 2), "\x1b[");
  EXPECT_EQ(seq.back(), 'm');
  std::string body = seq.substr(2, seq.size() - 3) + ";";
  size_t start = 0;
  for (size_t semi; (semi = body.find(';', start)) != std::string::npos; start = semi + 1) {
    int p = std::stoi(body.substr(start, semi - start));
    if (p == 0) attr = 0x07;
    else if (p == 1) attr |= 0x08;
    else if (p == 5) attr |= 0x80;
    else if (p >= 30 && p <= 37) attr = (attr & 0xF8) | kAnsiColorOrder[p - 30];
    else if (p >= 40 && p <= 47) attr = (attr & 0x8F) | (kAnsiColorOrder[p - 40] << 4);
    else ADD_FAILURE() << "unexpected parameter " << p;
  }
  return attr;
}

TEST(RemoteColour, EveryAnsiChangeLeavesTheTerminalAtTheNewAttribute) {
  Door d(Term::Ansi);
  for (int from = 0; from < 256; ++from) {
    for (int to = 0; to < 256; ++to) {
      if (from == to) continue;
      d.rt.terminal.remoteAttr = static_cast<uint8_t>(from);
      d.rt.terminal.textAttr = static_cast<uint8_t>(to);
      updateRemoteColor(d.rt);
      ASSERT_EQ(applySgr(static_cast<uint8_t>(from), d.sent()), to) << from << " -> " << to;
    }
  }
}

TEST(RemoteColour, PlainCallerGetsNothingAndRemoteAttrStays) {
  Door d(Term::Plain);
  d.rt.terminal.remoteAttr = 0x07;
  d.rt.terminal.textAttr = 0x1E;
  updateRemoteColor(d.rt);
  setForeground(d.rt, 12);
  EXPECT_EQ(d.sent(), "");
  EXPECT_EQ(d.rt.terminal.remoteAttr, 0x07);
  EXPECT_EQ(d.rt.terminal.textAttr, 0x1C);
}

TEST(RemoteColour, SettersFollowTheConsoleAttributeRules) {
  struct Case {
    const char* what;
    void (*op)(Runtime&);
    uint8_t before, after;
  };
  const std::vector<Case> cases = {
      {"fg 14 keeps background", [](Runtime& r) { setForeground(r, 14); }, 0x1F, 0x1E},
      {"fg below 16 clears blink", [](Runtime& r) { setForeground(r, 3); }, 0x8F, 0x03},
      {"fg 20 is blinking 4", [](Runtime& r) { setForeground(r, 20); }, 0x07, 0x84},
      {"fg 200 is blinking 8", [](Runtime& r) { setForeground(r, 200); }, 0x17, 0x98},
      {"bg 9 uses 3 bits", [](Runtime& r) { setBackground(r, 9); }, 0x8F, 0x9F},
      {"low video", [](Runtime& r) { lowVideo(r); }, 0x9F, 0x97},
      {"high video", [](Runtime& r) { highVideo(r); }, 0x17, 0x1F},
  };
  for (const auto& c : cases) {
    Door d(Term::Ansi);
    d.rt.session.doorOpen = false;  // local only
    d.rt.terminal.textAttr = c.before;
    d.rt.terminal.remoteAttr = c.before;
    c.op(d.rt);
    EXPECT_EQ(d.rt.terminal.textAttr, c.after) << c.what;
    EXPECT_EQ(d.sent(), "") << c.what;
  }
}

TEST(RemoteColour, SettersSendTheChangeOnceTheDoorIsOpen) {
  Door d(Term::Ansi);
  setForeground(d.rt, 14);
  EXPECT_EQ(d.sent(), esc("1;33m"));
  setForeground(d.rt, 14);
  EXPECT_EQ(d.sent(), "");
  setBackground(d.rt, 1);
  EXPECT_EQ(d.sent(), esc("44m"));
  lowVideo(d.rt);
  EXPECT_EQ(d.sent(), esc("0;33;44m"));
}

// ------------------------------------------------------------------ cursor --

struct MoveCase {
  int fromX, fromY, x, y;
  std::string expected;
  int endX, endY;
};

TEST(RemoteCursor, AnsiSendsTheShortestMove) {
  const std::vector<MoveCase> cases = {
      {1, 5, 1, 6, esc("6H"), 1, 6},  // beats ESC[1B, as long and lower in the table
      {10, 5, 14, 5, esc("4C"), 14, 5},
      {10, 5, 3, 5, esc("7D"), 3, 5},
      {10, 9, 10, 2, esc("7A"), 10, 2},
      {10, 2, 10, 9, esc("7B"), 10, 9},
      {10, 5, 1, 1, esc("H"), 1, 1},
      {5, 5, 7, 1, esc(";7H"), 7, 1},
      {5, 5, 20, 12, esc("12;20H"), 20, 12},
      {1, 5, 1, 15, esc("15H"), 1, 15},  // ties with ESC[10B
      {30, 5, 30, 17, esc("12B"), 30, 17},
      {10, 5, 10, 5, "", 10, 5},
      {1, 1, 85, 30, esc("25;80H"), 80, 25},
  };
  for (const auto& c : cases) {
    Door d(Term::Ansi);
    d.at(c.fromX, c.fromY);
    gotoXY(d.rt, static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
    EXPECT_EQ(d.sent(), c.expected) << c.fromX << "," << c.fromY << " -> " << c.x << "," << c.y;
    EXPECT_EQ(d.con().whereX(), c.endX);
    EXPECT_EQ(d.con().whereY(), c.endY);
  }
}

TEST(RemoteCursor, AvatarUsesTwoBytesForOneStepAndFourOtherwise) {
  const std::vector<MoveCase> cases = {
      {5, 5, 5, 6, "\x16\x04", 5, 6},
      {5, 5, 5, 4, "\x16\x03", 5, 4},
      {5, 5, 6, 5, "\x16\x06", 6, 5},
      {5, 5, 4, 5, "\x16\x05", 4, 5},
      {5, 5, 7, 9, "\x16\x08\x09\x07", 7, 9},
      {5, 5, 5, 7, "\x16\x08\x07\x05", 5, 7},
  };
  for (const auto& c : cases) {
    Door d(Term::Avatar);
    d.rt.screen.avatarInsertMode = true;
    d.at(c.fromX, c.fromY);
    gotoXY(d.rt, static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
    EXPECT_EQ(d.sent(), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(d.con().whereX(), c.endX);
    EXPECT_EQ(d.con().whereY(), c.endY);
    EXPECT_FALSE(d.rt.screen.avatarInsertMode);
  }
}

TEST(RemoteCursor, ClampsToTheScreenAndAboveTheStatusLine) {
  Door d(Term::Ansi);
  d.rt.session.exitInfo.setStatusPage(1);
  d.con().setWindow(1, 1, 80, 23);
  gotoXY(d.rt, 85, 30);
  EXPECT_EQ(d.sent(), esc("23;80H"));
  EXPECT_EQ(d.con().whereX(), 80);
  EXPECT_EQ(d.con().whereY(), 23);
}

TEST(RemoteCursor, PlainCallerMovesWithLineEndsSpacesAndBackspaces) {
  const std::vector<MoveCase> cases = {
      {10, 5, 3, 8, "\r\n\r\n\r\n  ", 3, 8},
      {10, 5, 13, 5, "   ", 13, 5},
      {10, 5, 7, 5, "\b\b\b", 7, 5},
      {10, 5, 10, 2, "", 10, 5},    // up cannot be done
      {10, 5, 13, 2, "   ", 13, 5},
  };
  for (const auto& c : cases) {
    Door d(Term::Plain);
    d.at(c.fromX, c.fromY);
    gotoXY(d.rt, static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
    EXPECT_EQ(d.sent(), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(d.con().whereX(), c.endX);
    EXPECT_EQ(d.con().whereY(), c.endY);
  }
}

TEST(RemoteCursor, BeforeTheDoorOpensOnlyTheLocalCursorMovesUnclamped) {
  Door d(Term::Ansi);
  d.rt.session.doorOpen = false;
  d.at(4, 4);
  gotoXY(d.rt, 85, 30);  // outside the console: ignored there
  EXPECT_EQ(d.con().whereX(), 4);
  gotoXY(d.rt, 20, 10);
  EXPECT_EQ(d.con().whereX(), 20);
  EXPECT_EQ(d.con().whereY(), 10);
  EXPECT_EQ(d.sent(), "");
}

TEST(RemoteCursor, ColumnOrRowZeroIsTakenAsOneOnBothScreens) {
  Door d(Term::Ansi);
  d.at(10, 10);
  gotoXY(d.rt, 0, 0);
  EXPECT_EQ(d.sent(), esc("H"));
  EXPECT_EQ(d.con().whereX(), 1);
  EXPECT_EQ(d.con().whereY(), 1);
}

// ------------------------------------------------------------ clear, repeat --

TEST(RemoteClear, ClearScreenSendsTheTerminalsClearAndResetsColourToCyan) {
  struct Case {
    Term term;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Term::Ansi, ":\b \b" + esc("0;36m") + esc("2J") + esc("H")},
      {Term::Avatar, ":\b \b\x16\x01\x03\x0c"},
      {Term::Plain, ":\b \b\x16\x01\x03\x0c"},
  };
  for (const auto& c : cases) {
    Door d(c.term);
    d.rt.terminal.textAttr = 0x1E;
    d.rt.terminal.remoteAttr = 0x1E;
    d.rt.screen.avatarInsertMode = true;
    d.at(30, 12);
    writeText(d.rt, "text");
    d.sent();
    clearScreen(d.rt);
    EXPECT_EQ(d.sent(), c.expected);
    EXPECT_EQ(d.rt.terminal.textAttr, 3);
    EXPECT_EQ(d.rt.terminal.remoteAttr, 3);
    for (int r = 0; r < 25; ++r) {
      for (int col = 0; col < 80; ++col) {
        ASSERT_EQ(d.con().cell(col, r), (platform::Cell{' ', 3})) << col << "," << r;
      }
    }
    EXPECT_EQ(d.con().whereX(), 1);
    EXPECT_EQ(d.con().whereY(), 1);
    if (c.term != Term::Ansi) {
      EXPECT_FALSE(d.rt.screen.avatarInsertMode);
    }
  }
}

TEST(RemoteClear, ClearScreenBeforeTheDoorOpensIsLocalOnly) {
  Door d(Term::Ansi);
  d.rt.session.doorOpen = false;
  d.con().setCell(5, 5, platform::Cell{'x', 7});
  EXPECT_NO_THROW(clearScreen(d.rt));  // no node messages either
  EXPECT_EQ(d.con().cell(5, 5).ch, ' ');
  EXPECT_EQ(d.sent(), "");
}

TEST(RemoteClear, ClearToEndOfLine) {
  struct Case {
    Term term;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Term::Ansi, esc("K")}, {Term::Avatar, "\x16\x07"}, {Term::Plain, "     "}};
  for (const auto& c : cases) {
    Door d(c.term);
    for (int col = 0; col < 80; ++col) d.con().setCell(col, 3, platform::Cell{'#', 7});
    d.at(75, 4);
    clearToEol(d.rt);
    EXPECT_EQ(d.sent(), c.expected);
    EXPECT_EQ(d.con().cell(73, 3).ch, '#');
    for (int col = 74; col < 80; ++col) EXPECT_EQ(d.con().cell(col, 3).ch, ' ');
    EXPECT_EQ(d.con().whereX(), c.term == Term::Plain ? 80 : 75);
    EXPECT_EQ(d.con().whereY(), 4);
  }
}

TEST(RemoteRepeat, AvatarUsesTheRepeatCommandFromThreeOn) {
  Door d(Term::Avatar);
  repeatChar(d.rt, '-', 2);
  EXPECT_EQ(d.sent(), "--");
  repeatChar(d.rt, '-', 3);
  EXPECT_EQ(d.sent(), "\x19-\x03");
  repeatChar(d.rt, '=', 0);
  EXPECT_EQ(d.sent(), "");
  auto row = d.con().rowChars(0);
  EXPECT_EQ(std::string(row.begin(), row.begin() + 6), "----- ");
}

TEST(RemoteRepeat, OtherCallersGetTheCharactersWrittenOut) {
  Door d(Term::Ansi);
  repeatChar(d.rt, '*', 5);
  EXPECT_EQ(d.sent(), "*****");
  EXPECT_EQ(d.con().whereX(), 6);
}

}  // namespace
}  // namespace vesk
