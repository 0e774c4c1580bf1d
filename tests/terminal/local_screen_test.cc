#include "terminal/local_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "core/text_output.h"
#include "platform/sim_platform.h"
#include "support/pass_through_door.h"
#include "terminal/fossil.h"
#include "terminal/remote_codes.h"

namespace vesk {
namespace {

using platform::Cell;

// An ANSI caller with the door open, standard output passed straight through.
class LocalScreenTest : public ::testing::Test, protected support::PassThroughDoor {
 protected:
  LocalScreenTest() : PassThroughDoor(support::Term::Ansi) {}

  // Writes through the device, as the door's own output does.
  void out(const std::string& s) { writeText(rt, s); }
  Cell cellAt(int x, int y) { return con().cell(x - 1, y - 1); }
  std::string row(int y) {
    auto chars = con().rowChars(y - 1);
    std::string s(chars.begin(), chars.end());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  void fillScreen(uint8_t attr = 7) {
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        con().setCell(c, r, Cell{static_cast<uint8_t>('A' + (r + c) % 26), attr});
      }
    }
  }
  void showStatusLine() {
    rt.session.exitInfo.setStatusPage(1);
    con().setWindow(1, 1, 80, 23);
  }
  std::string csi(const std::string& s) { return "\x1b[" + s; }
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// -------------------------------------------------------------- AVATAR ----

TEST_F(LocalScreenTest, FormFeedClearsInCyanAndGivesTheCallerColourThenClear) {
  fillScreen();
  con().gotoXY(10, 10);
  rt.screen.avatarInsertMode = true;
  out("\x0c");
  EXPECT_EQ(sent(), "\x16\x01\x03\x0c");
  EXPECT_EQ(cellAt(40, 12), (Cell{' ', 3}));
  EXPECT_EQ(con().whereX(), 1);
  EXPECT_EQ(con().whereY(), 1);
  EXPECT_EQ(rt.terminal.textAttr, 3);
  EXPECT_EQ(rt.terminal.remoteAttr, 3);
  EXPECT_FALSE(rt.screen.avatarInsertMode);
}

TEST_F(LocalScreenTest, RepeatCharacterShowsTheCharactersAndSendsTheCommand) {
  out(bytes({25, '-', 10}));
  EXPECT_EQ(row(1), "----------");
  EXPECT_EQ(sent(), bytes({25, '-', 10}));
  EXPECT_EQ(con().whereX(), 11);
}

TEST_F(LocalScreenTest, RepeatPatternWritesThePatternOutToBothScreens) {
  out(bytes({22, 25, 2, 'a', 'b', 3}));
  EXPECT_EQ(row(1), "ababab");
  EXPECT_EQ(sent(), "ababab");
  out(bytes({22, 25, 2, 'x', 'y', 0}));  // count 0 writes nothing
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(rt.screen.avatarBuffer.empty());
}

TEST_F(LocalScreenTest, CodesInsideARepeatPatternTakeEffect) {
  // The pattern holds ^V^A 0x1E and a dash.
  out(bytes({22, 25, 4, 22, 1, 0x1E, '-', 2}));
  EXPECT_EQ(row(1), "--");
  EXPECT_EQ(cellAt(1, 1).attr, 0x1E);
  EXPECT_EQ(sent(), bytes({22, 1, 0x1E, '-', 22, 1, 0x1E, '-'}));
}

TEST_F(LocalScreenTest, RepeatPatternTooLongForTheBufferGoesOnAsText) {
  out(bytes({22, 25, 252}));
  EXPECT_TRUE(rt.screen.avatarBuffer.empty());
  EXPECT_EQ(sent(), bytes({22, 25, 252}));
  out("ok");
  EXPECT_EQ(sent(), "ok");
  EXPECT_EQ(cellAt(1, 1).ch, 22);
  EXPECT_EQ(cellAt(4, 1).ch, 'o');
}

TEST_F(LocalScreenTest, LongestPatternThatFitsCompletes) {
  std::string cmd = bytes({22, 25, 251}) + std::string(251, '.') + bytes({2});
  out(cmd);
  EXPECT_EQ(sent(), std::string(502, '.'));
  EXPECT_TRUE(rt.screen.avatarBuffer.empty());
}

TEST_F(LocalScreenTest, NestedRepeatPatternsAreBounded) {
  // Each level repeats the next 255 times; written out in full this would
  // be 255^3 bytes and more.
  std::string inner = bytes({22, 25, 1, 'x', 255});
  std::string mid = bytes({22, 25, static_cast<int>(inner.size())}) + inner + bytes({255});
  std::string outer = bytes({22, 25, static_cast<int>(mid.size())}) + mid + bytes({255});
  out(outer);
  std::string got = sent();
  EXPECT_GT(got.size(), 1000u);
  EXPECT_LE(got.size(), 256u * 1024u);
  EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
  EXPECT_TRUE(rt.screen.avatarBuffer.empty());
  EXPECT_EQ(rt.screen.patternDepth, 0);
  out(bytes({22, 25, 1, 'y', 3}));  // the next pattern has its full budget again
  EXPECT_EQ(sent(), "yyy");
}

TEST_F(LocalScreenTest, CursorCommandsMoveAndAreSentOn) {
  struct Case {
    std::string cmd;
    int x, y;
  };
  const std::vector<Case> cases = {
      {bytes({22, 3}), 10, 9},     {bytes({22, 4}), 10, 11},
      {bytes({22, 5}), 9, 10},     {bytes({22, 6}), 11, 10},
      {bytes({22, 8, 3, 7}), 7, 3}, {bytes({22, 8, 30, 7}), 10, 10},  // off screen: ignored
  };
  for (const auto& c : cases) {
    con().gotoXY(10, 10);
    rt.screen.avatarInsertMode = true;
    out(c.cmd);
    EXPECT_EQ(sent(), c.cmd);
    EXPECT_EQ(con().whereX(), c.x);
    EXPECT_EQ(con().whereY(), c.y);
    EXPECT_FALSE(rt.screen.avatarInsertMode);
  }
}

TEST_F(LocalScreenTest, AttributeCommands) {
  out(bytes({22, 1, 0x9E}));
  EXPECT_EQ(rt.terminal.textAttr, 0x1E);
  EXPECT_EQ(rt.terminal.remoteAttr, 0x1E);
  out(bytes({22, 2}));
  EXPECT_EQ(rt.terminal.textAttr, 0x9E);
  EXPECT_EQ(rt.terminal.remoteAttr, 0x9E);
  out("z");
  EXPECT_EQ(cellAt(1, 1), (Cell{'z', 0x9E}));
  EXPECT_EQ(sent(), bytes({22, 1, 0x9E, 22, 2, 'z'}));
}

TEST_F(LocalScreenTest, ClearToEndOfLineCommand) {
  fillScreen();
  con().gotoXY(70, 2);
  rt.terminal.textAttr = 0x10;
  out(bytes({22, 7}));
  EXPECT_EQ(cellAt(69, 2).ch, 'A' + (1 + 68) % 26);
  EXPECT_EQ(cellAt(70, 2), (Cell{' ', 0x10}));
  EXPECT_EQ(cellAt(80, 2), (Cell{' ', 0x10}));
}

TEST_F(LocalScreenTest, FillAreaStopsAtColumn80) {
  con().gotoXY(75, 2);
  out(bytes({22, 13, 0x1E, 'X', 2, 10}));
  for (int y = 2; y <= 3; ++y) {
    for (int x = 75; x <= 80; ++x) EXPECT_EQ(cellAt(x, y), (Cell{'X', 0x1E})) << x << "," << y;
    EXPECT_EQ(cellAt(74, y).ch, ' ');
  }
  EXPECT_EQ(cellAt(1, 3).ch, ' ');  // nothing wrapped round
  EXPECT_EQ(cellAt(75, 4).ch, ' ');
  EXPECT_EQ(con().whereX(), 75);
  EXPECT_EQ(con().whereY(), 2);
  EXPECT_EQ(rt.terminal.textAttr, 0x1E);
  EXPECT_EQ(sent(), bytes({22, 13, 0x1E, 'X', 2, 10}));
}

TEST_F(LocalScreenTest, FillAreaLeavesTheStatusLineAlone) {
  showStatusLine();
  con().setCell(0, 23, Cell{'S', 0x70});
  con().gotoXY(1, 22);
  out(bytes({22, 13, 0x07, '#', 5, 3}));
  EXPECT_EQ(cellAt(1, 22).ch, '#');
  EXPECT_EQ(cellAt(3, 23).ch, '#');
  EXPECT_EQ(cellAt(1, 24), (Cell{'S', 0x70}));
  EXPECT_EQ(cellAt(2, 24).ch, ' ');
  EXPECT_EQ(cellAt(1, 25).ch, ' ');
}

TEST_F(LocalScreenTest, ClearAreaDropsBlinkAndPassesTheCommandUnchanged) {
  fillScreen();
  con().gotoXY(5, 5);
  out(bytes({22, 12, 0x9F, 2, 10}));
  for (int y = 5; y <= 6; ++y) {
    for (int x = 5; x <= 14; ++x) EXPECT_EQ(cellAt(x, y), (Cell{' ', 0x1F}));
  }
  EXPECT_NE(cellAt(15, 5).ch, ' ');
  EXPECT_NE(cellAt(5, 7).ch, ' ');
  EXPECT_EQ(rt.terminal.textAttr, 0x1F);
  EXPECT_EQ(sent(), bytes({22, 12, 0x9F, 2, 10}));
}

TEST_F(LocalScreenTest, ScrollAreaWithCountZeroClearsTheRectangle) {
  fillScreen();
  con().gotoXY(40, 20);
  rt.terminal.textAttr = 0x20;
  out(bytes({22, 10, 0, 3, 5, 4, 8}));
  for (int y = 3; y <= 4; ++y) {
    for (int x = 5; x <= 8; ++x) EXPECT_EQ(cellAt(x, y), (Cell{' ', 0x20}));
    EXPECT_NE(cellAt(4, y).ch, ' ');
    EXPECT_NE(cellAt(9, y).ch, ' ');
  }
  EXPECT_EQ(con().window().bottom, 25);
  EXPECT_EQ(con().whereX(), 40);
  EXPECT_EQ(con().whereY(), 20);
}

TEST_F(LocalScreenTest, ScrollAreaUpAndDownMoveOnlyTheRectangle) {
  fillScreen();
  const Cell topLeft = cellAt(5, 3), below = cellAt(5, 4), outside = cellAt(4, 3);
  out(bytes({22, 10, 1, 3, 5, 6, 10}));  // up by one
  EXPECT_EQ(cellAt(5, 3), below);
  EXPECT_EQ(cellAt(5, 6).ch, ' ');
  EXPECT_EQ(cellAt(4, 3), outside);
  EXPECT_EQ(cellAt(5, 7).ch, 'A' + (6 + 4) % 26);

  fillScreen();
  out(bytes({22, 11, 2, 3, 5, 6, 10}));  // down by two
  EXPECT_EQ(cellAt(5, 5), topLeft);
  EXPECT_EQ(cellAt(5, 3).ch, ' ');
  EXPECT_EQ(cellAt(5, 4).ch, ' ');
  EXPECT_EQ(cellAt(11, 3).ch, 'A' + (2 + 10) % 26);
  EXPECT_EQ(sent(), bytes({22, 10, 1, 3, 5, 6, 10, 22, 11, 2, 3, 5, 6, 10}));
}

TEST_F(LocalScreenTest, ScrollAreaClampsItsCornersAndKeepsTheStatusWindow) {
  showStatusLine();
  fillScreen();
  con().setCell(0, 23, Cell{'S', 0x70});
  out(bytes({22, 10, 0, 0, 0, 200, 200}));  // the whole door window
  EXPECT_EQ(cellAt(1, 1).ch, ' ');
  EXPECT_EQ(cellAt(80, 23).ch, ' ');
  EXPECT_EQ(cellAt(1, 24), (Cell{'S', 0x70}));
  EXPECT_EQ(con().window().bottom, 23);
}

TEST_F(LocalScreenTest, InvertedScrollRectangleActsOnTheWindowInForce) {
  fillScreen();
  out(bytes({22, 10, 0, 10, 10, 5, 5}));
  EXPECT_EQ(cellAt(1, 1).ch, ' ');
  EXPECT_EQ(cellAt(80, 25).ch, ' ');
}

TEST_F(LocalScreenTest, DeleteCharacterPullsTheLineLeft) {
  out("abcdef");
  con().gotoXY(2, 1);
  con().setCell(79, 0, Cell{'Z', 7});
  rt.terminal.remoteAttr = 0x30;
  out(bytes({22, 14}));
  EXPECT_EQ(row(1).substr(0, 5), "acdef");
  EXPECT_EQ(cellAt(79, 1).ch, 'Z');
  EXPECT_EQ(cellAt(80, 1), (Cell{' ', 0x30}));
  EXPECT_EQ(con().whereX(), 2);
}

TEST_F(LocalScreenTest, InsertModePushesTheLineRightForPrintableCharactersOnly) {
  out("xyz");
  con().gotoXY(1, 1);
  out(bytes({22, 9}));
  EXPECT_TRUE(rt.screen.avatarInsertMode);
  out("ab");
  EXPECT_EQ(row(1), "abxyz");
  out("\x07\r");
  EXPECT_EQ(row(1), "abxyz");
  EXPECT_EQ(con().whereX(), 1);
  out("\n");
  EXPECT_EQ(row(1), "abxyz");
  out(bytes({22, 6}));  // any other command ends insert mode
  EXPECT_FALSE(rt.screen.avatarInsertMode);
}

TEST_F(LocalScreenTest, CtrlVWithAByteThatNamesNoCommandIsText) {
  out("\x16z");
  EXPECT_EQ(sent(), "\x16z");
  EXPECT_EQ(cellAt(1, 1).ch, 0x16);
  EXPECT_EQ(cellAt(2, 1).ch, 'z');
  out(bytes({22, 0}));
  EXPECT_EQ(sent(), bytes({22, 0}));
  EXPECT_TRUE(rt.screen.avatarBuffer.empty());
}

TEST_F(LocalScreenTest, ParameterBytesNeverStartANewCommand) {
  // A form feed, ^V and ^Y as the ^V^M character, attribute and size.
  out(bytes({22, 13, 0x16, 0x0c, 0x19, 0x02}));
  EXPECT_EQ(cellAt(1, 1), (Cell{0x0c, 0x16}));
  EXPECT_EQ(cellAt(2, 25), (Cell{0x0c, 0x16}));
  EXPECT_EQ(cellAt(3, 1).ch, ' ');
  EXPECT_EQ(sent(), bytes({22, 13, 0x16, 0x0c, 0x19, 0x02}));
}

TEST_F(LocalScreenTest, CommandsAndSequencesSplitAcrossWrites) {
  out("\x16");
  out("\x08");
  out("\x05");
  EXPECT_EQ(sent(), "");
  out("\x0a");
  EXPECT_EQ(con().whereX(), 10);
  EXPECT_EQ(con().whereY(), 5);
  EXPECT_EQ(sent(), bytes({22, 8, 5, 10}));
  out("\x1b");
  out("[1");
  out("2;3");
  out("H");
  EXPECT_EQ(con().whereX(), 3);
  EXPECT_EQ(con().whereY(), 12);
  out("\x1b[1;3");
  out("3m!");
  EXPECT_EQ(cellAt(3, 12), (Cell{'!', 0x0E}));
}

// ---------------------------------------------------------------- ANSI ----

void render(Runtime& rt, const std::string& s) {
  for (char c : s) renderLocal(rt, static_cast<uint8_t>(c));
}

TEST_F(LocalScreenTest, AnsiClears) {
  fillScreen();
  con().gotoXY(10, 3);
  render(rt, csi("J") + csi("1J"));
  EXPECT_NE(cellAt(1, 1).ch, ' ');
  render(rt, csi("K"));
  EXPECT_NE(cellAt(9, 3).ch, ' ');
  EXPECT_EQ(cellAt(10, 3).ch, ' ');
  EXPECT_EQ(cellAt(80, 3).ch, ' ');
  EXPECT_NE(cellAt(10, 4).ch, ' ');
  render(rt, csi("2J"));
  EXPECT_EQ(cellAt(1, 1).ch, ' ');
  EXPECT_EQ(cellAt(80, 25).ch, ' ');
}

TEST_F(LocalScreenTest, AnsiCursorPositions) {
  struct Case {
    std::string seq;
    int fromX, fromY, x, y;
  };
  const std::vector<Case> cases = {
      {"10;5H", 1, 1, 5, 10}, {"H", 20, 20, 1, 1},   {";7H", 20, 20, 7, 1},
      {"8;9f", 1, 1, 9, 8},   {"3A", 4, 2, 4, 2},    {"3A", 4, 5, 4, 2},
      {"A", 4, 5, 4, 4},      {"0A", 4, 5, 4, 5},    {"2B", 4, 5, 4, 7},
      {"30B", 4, 5, 4, 5},    {"5C", 4, 5, 9, 5},    {"90C", 4, 5, 4, 5},
      {"3D", 4, 5, 1, 5},  {"4D", 4, 5, 4, 5},     {"3D", 10, 5, 7, 5},   {"30;90H", 4, 5, 4, 5},
  };
  for (const auto& c : cases) {
    con().gotoXY(c.fromX, c.fromY);
    render(rt, csi(c.seq));
    EXPECT_EQ(con().whereX(), c.x) << c.seq << " from " << c.fromX << "," << c.fromY;
    EXPECT_EQ(con().whereY(), c.y) << c.seq << " from " << c.fromX << "," << c.fromY;
    EXPECT_FALSE(rt.screen.ansiEscSeen);
  }
}

TEST_F(LocalScreenTest, AnsiParameterPastByteRangeEndsTheSequence) {
  con().gotoXY(1, 5);
  render(rt, csi("300A"));
  EXPECT_EQ(con().whereY(), 5);
  EXPECT_EQ(cellAt(1, 5).ch, 'A');
  render(rt, csi("255C"));  // 255 itself is a valid parameter (the move is ignored)
  EXPECT_EQ(con().whereX(), 2);
  EXPECT_EQ(row(5), "A");
}

TEST_F(LocalScreenTest, AnsiColours) {
  struct Case {
    uint8_t before;
    std::string params;
    uint8_t after;
  };
  const std::vector<Case> cases = {
      {0x07, "1;33;44", 0x1E}, {0x1E, "0", 0x07},   {0x1E, "", 0x07},
      {0x8F, "4", 0x01},       {0x17, "5", 0x97},   {0x1F, "7", 0x70},
      {0x1F, "8", 0x00},       {0x1F, "22", 0x17},  {0x1F, "2", 0x17},
      {0x91, "24", 0x17},      {0x1F, "27", 0x07},  {0x8C, "31", 0x8C},
      {0x0F, "34", 0x09},      {0x07, "47", 0x77},  {0x07, "9;38;48;99", 0x07},
      {0x9E, "25", 0x1E},
  };
  for (const auto& c : cases) {
    rt.terminal.textAttr = c.before;
    rt.terminal.remoteAttr = c.before;
    render(rt, csi(c.params + "m"));
    EXPECT_EQ(rt.terminal.textAttr, c.after) << c.params;
    EXPECT_EQ(rt.terminal.remoteAttr, c.after) << c.params;
  }
}

// Parameters a sequence does not give read as 0, whatever the sequence
// before had there.
TEST_F(LocalScreenTest, AnsiParametersNotGivenAreZeroAfterALongerSequence) {
  render(rt, csi("5;10H") + csi("3H"));
  EXPECT_EQ(con().whereX(), 1);
  EXPECT_EQ(con().whereY(), 3);
  render(rt, csi("1;33;44m") + csi("0;;m"));
  EXPECT_EQ(rt.terminal.textAttr, 0x07);
  render(rt, csi("1;33;44;5m") + csi("1;;;m"));
  EXPECT_EQ(rt.terminal.textAttr, 0x07);
}

TEST_F(LocalScreenTest, AnsiSaveAndRestoreCursor) {
  con().gotoXY(33, 7);
  render(rt, csi("s") + csi("1;1H") + "text" + csi("20;60H") + csi("u"));
  EXPECT_EQ(con().whereX(), 33);
  EXPECT_EQ(con().whereY(), 7);
}

TEST_F(LocalScreenTest, AnsiInsertAndDeleteLines) {
  fillScreen();
  const Cell row3 = cellAt(1, 3), row5 = cellAt(1, 5);
  con().gotoXY(1, 3);
  render(rt, csi("2L"));
  EXPECT_EQ(cellAt(1, 3).ch, ' ');
  EXPECT_EQ(cellAt(1, 4).ch, ' ');
  EXPECT_EQ(cellAt(1, 5), row3);
  render(rt, csi("M") + csi("M"));
  EXPECT_EQ(cellAt(1, 3), row3);
  render(rt, csi("2M"));
  EXPECT_EQ(cellAt(1, 3), row5);
}

TEST_F(LocalScreenTest, SequenceCharactersAreNeverShown) {
  render(rt, "a" + csi("5n") + csi("?25l") + csi("6R") + "b" + "\x1b" + "cd" + "\x1bxe");
  EXPECT_EQ(row(1), "abde");
}

TEST_F(LocalScreenTest, ParametersPastTheHundredthAreIgnored) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "1;";
  render(rt, csi(many + "31m") + "x");
  EXPECT_EQ(rt.terminal.textAttr, 0x0F);  // the hundred ones apply, 31 is lost
  EXPECT_EQ(cellAt(1, 1), (Cell{'x', 0x0F}));
  EXPECT_FALSE(rt.screen.ansiEscSeen);
}

// -------------------------------------------------------- save, restore ----

TEST_F(LocalScreenTest, SaveHeaderAndPartialRoundTrip) {
  fillScreen(0x1E);
  con().gotoXY(12, 7);
  rt.terminal.remoteAttr = 0x4F;
  rt.session.exitInfo.setStatusPage(3);
  auto block = saveScreen(rt, 5, 2, 10, 3);
  ASSERT_EQ(block->bytes.size(), 8u + 10 * 3 * 2);
  EXPECT_EQ(std::vector<uint8_t>(block->bytes.begin(), block->bytes.begin() + 8),
            (std::vector<uint8_t>{5, 2, 12, 7, 10, 3, 0x4F, 3}));
  EXPECT_EQ(block->bytes[8], cellAt(5, 2).ch);
  EXPECT_EQ(block->bytes[9], 0x1E);
  EXPECT_EQ(block->bytes[8 + 2 * 10], cellAt(5, 3).ch);

  std::array<Cell, 80 * 25> before{};
  for (int i = 0; i < 80 * 25; ++i) before[i] = con().cell(i % 80, i / 80);
  con().clearWindow(0);
  con().gotoXY(1, 1);
  rt.terminal.textAttr = 0;
  restoreScreen(rt, std::move(block));
  for (int i = 0; i < 80 * 25; ++i) {
    int x = i % 80 + 1, y = i / 80 + 1;
    bool inside = x >= 5 && x <= 14 && y >= 2 && y <= 4;
    EXPECT_EQ(con().cell(x - 1, y - 1), inside ? before[i] : (Cell{' ', 0})) << x << "," << y;
  }
  EXPECT_EQ(con().whereX(), 12);
  EXPECT_EQ(con().whereY(), 7);
  EXPECT_EQ(rt.terminal.textAttr, 0x4F);
  EXPECT_EQ(rt.terminal.remoteAttr, 0x4F);
}

TEST_F(LocalScreenTest, EmptySaveHoldsOnlyTheHeader) {
  auto block = saveScreen(rt, 1, 1, 0, 0);
  EXPECT_EQ(block->bytes.size(), 8u);
  EXPECT_NO_THROW(restoreScreen(rt, std::move(block)));
  EXPECT_NO_THROW(restoreScreen(rt, nullptr));
}

TEST_F(LocalScreenTest, RegionReachingPastTheScreenStaysOnTheGrid) {
  fillScreen();
  auto block = saveScreen(rt, 75, 24, 20, 5);
  ASSERT_EQ(block->bytes.size(), 8u + 20 * 5 * 2);
  EXPECT_EQ(block->bytes[8], cellAt(75, 24).ch);
  EXPECT_EQ(block->bytes[8 + 2 * 6], ' ');  // column 81 reads as a blank
  con().clearWindow(7);
  restoreScreen(rt, std::move(block));
  EXPECT_NE(cellAt(80, 25).ch, ' ');
  EXPECT_EQ(cellAt(1, 25).ch, ' ');
}

TEST_F(LocalScreenTest, WholeScreenRoundTripRedrawsTheStatusLine) {
  fillScreen(0x17);
  con().gotoXY(40, 12);
  rt.terminal.remoteAttr = 0x1E;
  rt.session.exitInfo.setStatusPage(10);
  auto block = saveScreen(rt, 1, 1, 80, 25);
  ASSERT_EQ(block->bytes.size(), 8u + 4000);
  std::array<Cell, 80 * 25> before{};
  for (int i = 0; i < 80 * 25; ++i) before[i] = con().cell(i % 80, i / 80);
  con().clearWindow(0);
  rt.terminal.textAttr = 7;
  restoreScreen(rt, std::move(block));
  // Page 10 forced: the two bottom rows may be redrawn as blanks.
  for (int i = 0; i < 80 * 23; ++i) ASSERT_EQ(con().cell(i % 80, i / 80), before[i]) << i;
  EXPECT_EQ(con().whereX(), 40);
  EXPECT_EQ(con().whereY(), 12);
  EXPECT_EQ(rt.terminal.textAttr, 0x1E);
}

// ------------------------------------------------ the caller's picture ----

// A small ANSI terminal in the manner BBS terminals follow: 80 x 25, CR, LF
// with scrolling, BS, ESC[...H/f/A/B/C/D (moves clamped at the edges), 2J
// (clears and homes), K, s/u and m. Text in the last column wraps at once.
class ReferenceTerminal {
 public:
  ReferenceTerminal() { clear(); }
  void feed(const std::string& bytes) {
    for (char c : bytes) step(static_cast<uint8_t>(c));
  }
  Cell at(int col, int line) const { return cells_[(line - 1) * 80 + (col - 1)]; }
  int x = 1, y = 1;

 private:
  void clear() {
    cells_.fill(Cell{' ', attr_});
    x = y = 1;
  }
  void step(uint8_t c) {
    if (inSeq_) return sequence(c);
    if (c == 27) {
      inSeq_ = true;
      params_.clear();
      return;
    }
    if (c == 13) { x = 1; return; }
    if (c == 10) { lineFeed(); return; }
    if (c == 8) { if (x > 1) --x; return; }
    if (c == 7) return;
    cells_[(y - 1) * 80 + (x - 1)] = Cell{c, attr_};
    if (++x > 80) { x = 1; lineFeed(); }
  }
  void lineFeed() {
    if (y < 25) { ++y; return; }
    for (int i = 0; i < 80 * 24; ++i) cells_[i] = cells_[i + 80];
    for (int i = 80 * 24; i < 80 * 25; ++i) cells_[i] = Cell{' ', attr_};
  }
  int param(size_t i, int dflt) const {
    return i < params_.size() && !params_[i].empty() ? std::stoi(params_[i]) : dflt;
  }
  void sequence(uint8_t c) {
    if (c == '[' && params_.empty()) { params_.emplace_back(); return; }
    if (c >= '0' && c <= '9') { params_.back() += static_cast<char>(c); return; }
    if (c == ';') { params_.emplace_back(); return; }
    inSeq_ = false;
    auto clampTo = [](int v, int hi) { return v < 1 ? 1 : (v > hi ? hi : v); };
    switch (c) {
      case 'H': case 'f': y = clampTo(param(0, 1), 25); x = clampTo(param(1, 1), 80); break;
      case 'A': y = clampTo(y - param(0, 1), 25); break;
      case 'B': y = clampTo(y + param(0, 1), 25); break;
      case 'C': x = clampTo(x + param(0, 1), 80); break;
      case 'D': x = clampTo(x - param(0, 1), 80); break;
      case 'J': if (param(0, 0) == 2) clear(); break;
      case 'K': for (int i = x; i <= 80; ++i) cells_[(y - 1) * 80 + (i - 1)] = Cell{' ', attr_}; break;
      case 's': sx_ = x; sy_ = y; break;
      case 'u': x = sx_; y = sy_; break;
      case 'm':
        for (size_t i = 0; i < std::max<size_t>(params_.size(), 1); ++i) {
          int p = param(i, 0);
          if (p == 0) attr_ = 7;
          else if (p == 1) attr_ |= 0x08;
          else if (p == 5) attr_ |= 0x80;
          else if (p >= 30 && p <= 37) attr_ = (attr_ & 0xF8) | kAnsiColorOrder[p - 30];
          else if (p >= 40 && p <= 47) attr_ = (attr_ & 0x8F) | (kAnsiColorOrder[p - 40] << 4);
        }
        break;
      default: break;
    }
  }
  std::array<Cell, 80 * 25> cells_{};
  uint8_t attr_ = 7;
  bool inSeq_ = false;
  std::vector<std::string> params_;
  int sx_ = 1, sy_ = 1;
};

TEST_F(LocalScreenTest, SampleAnsiScreenLooksTheSameOnBothSides) {
  // A screen as the gate draws one: raw ANSI art in the text, then fields
  // drawn with the colour and cursor operations.
  out(csi("0;36m") + csi("2J") + csi("H"));
  out(csi("1;33;44m") + " Welcome to the board " + csi("0m") + "\r\n\r\n");
  out(csi("31m") + "red " + csi("1m") + "bright red " + csi("5;32m") + "blinking" + csi("0m"));
  out("\r\n" + csi("s") + csi("10;20H") + "middle" + csi("u") + "back home");
  out(csi("3B") + csi("5C") + "*" + csi("2A") + csi("4D") + "+");
  for (int i = 0; i < 30; ++i) out("scroll line " + std::to_string(i) + "\r\n");
  gotoXY(rt, 5, 3);
  setForeground(rt, 15);
  setBackground(rt, 4);
  out("Password: ");
  setForeground(rt, 0);
  setBackground(rt, 7);
  repeatChar(rt, '.', 12);
  gotoXY(rt, 15, 3);
  clearToEol(rt);
  lowVideo(rt);
  gotoXY(rt, 40, 24);
  out("x" + csi("K"));
  gotoXY(rt, 1, 1);
  setForeground(rt, 30);  // blinking 14
  out("blink");
  gotoXY(rt, 60, 20);
  out("end");

  ReferenceTerminal term;
  term.feed(plat.line.sent);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(term.at(x, y), cellAt(x, y)) << "at " << x << "," << y;
    }
  }
  EXPECT_EQ(term.x, con().whereX());
  EXPECT_EQ(term.y, con().whereY());
}

// ------------------------------------------------------------ bad input ----

TEST_F(LocalScreenTest, RandomBytesKeepEverythingOnTheGrid) {
  std::mt19937 gen(20261222);
  // Weighted towards the bytes that start and shape commands.
  const std::string interesting = "\x1b[;0123456789HfABCDJKLMsum\x16\x19\x0c\x01\x08\x0a\x0d";
  for (int round = 0; round < 40; ++round) {
    std::string chunk;
    int len = static_cast<int>(gen() % 600);
    for (int i = 0; i < len; ++i) {
      chunk.push_back(gen() % 3 == 0 ? static_cast<char>(gen() % 256)
                                     : interesting[gen() % interesting.size()]);
    }
    if (round % 7 == 3) {
      showStatusLine();
    } else if (round % 7 == 5) {
      rt.session.exitInfo.setStatusPage(10);
      con().setWindow(1, 1, 80, 25);
    }
    out(chunk);
    ASSERT_LE(rt.screen.avatarBuffer.size(), 255u);
    ASSERT_GE(con().cursorColumn(), con().window().left);
    ASSERT_LE(con().cursorColumn(), con().window().right);
    ASSERT_GE(con().cursorRow(), con().window().top);
    ASSERT_LE(con().cursorRow(), con().window().bottom);
    ASSERT_LE(rt.screen.ansiParamIndex, 101);
    ASSERT_EQ(rt.screen.patternDepth, 0);
    sent();
  }
}

}  // namespace
}  // namespace vesk
