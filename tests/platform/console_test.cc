#include "platform/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vesk::platform {
namespace {

std::string rowText(const Console& c, int row) {
  auto chars = c.rowChars(row);
  std::string s(chars.begin(), chars.end());
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

void write(Console& c, const std::string& s, uint8_t attr = 7) {
  for (char ch : s) c.writeChar(static_cast<uint8_t>(ch), attr);
}

TEST(Console, EightyCharacterLineThenCrLfLeavesABlankLine) {
  Console c;
  write(c, std::string(80, 'x') + "\r\nnext");
  EXPECT_EQ(rowText(c, 0), std::string(80, 'x'));
  EXPECT_EQ(rowText(c, 1), "");
  EXPECT_EQ(rowText(c, 2), "next");
}

TEST(Console, LineFeedAtWindowBottomScrollsOnlyTheWindow) {
  Console c;
  c.setCell(0, 24, Cell{'S', 0x70});  // a status row outside the window
  c.setWindow(1, 1, 80, 23);
  for (int i = 0; i < 23; ++i) write(c, "line" + std::to_string(i) + "\r\n");
  EXPECT_EQ(rowText(c, 0), "line1");
  EXPECT_EQ(rowText(c, 21), "line22");
  EXPECT_EQ(c.whereY(), 23);
  EXPECT_EQ(c.cell(0, 24).ch, 'S');
}

TEST(Console, CursorMovesOutsideTheWindowAreIgnored) {
  Console c;
  c.setWindow(10, 5, 20, 8);
  c.gotoXY(3, 2);
  EXPECT_EQ(c.cursorColumn(), 12);
  EXPECT_EQ(c.cursorRow(), 6);
  c.gotoXY(12, 1);
  EXPECT_EQ(c.whereX(), 3);
  c.gotoXY(0, 1);
  EXPECT_EQ(c.whereX(), 3);
  c.setWindow(30, 5, 20, 8);  // refused: left beyond right
  EXPECT_EQ(c.window().left, 10);
}

TEST(Console, InsertAndDeleteLineStayInsideTheWindow) {
  Console c;
  write(c, "a\r\nb\r\nc\r\n");
  c.setWindow(1, 1, 80, 3);
  c.gotoXY(1, 2);
  c.insertLine(7);
  EXPECT_EQ(rowText(c, 0), "a");
  EXPECT_EQ(rowText(c, 1), "");
  EXPECT_EQ(rowText(c, 2), "b");
  c.gotoXY(1, 1);
  c.deleteLine(7);
  EXPECT_EQ(rowText(c, 0), "");
  EXPECT_EQ(rowText(c, 1), "b");
  EXPECT_EQ(rowText(c, 2), "");
}

TEST(Console, ControlCharacters) {
  Console c;
  write(c, "ab\bc");
  EXPECT_EQ(rowText(c, 0), "ac");
  write(c, "\rZ\a");
  EXPECT_EQ(rowText(c, 0), "Zc");
  EXPECT_EQ(c.bellCount(), 1u);
  c.gotoXY(1, 1);
  write(c, "\b");
  EXPECT_EQ(c.whereX(), 1);
  c.gotoXY(5, 1);
  c.clearToEol(0x1f);
  EXPECT_EQ(rowText(c, 0), "Zc");
  EXPECT_EQ(c.cell(79, 0).attr, 0x1f);
  EXPECT_EQ(c.cell(3, 0).attr, 7);
}

// Rows of a narrow window move as a whole between its columns only; the
// cells left and right of it stay where they are.
TEST(Console, InsertAndDeleteLineInANarrowWindowMoveOnlyItsColumns) {
  Console c;
  for (int r = 0; r < 6; ++r) {
    for (int col = 0; col < 80; ++col) {
      c.setCell(col, r, Cell{static_cast<uint8_t>('a' + r), static_cast<uint8_t>(col)});
    }
  }
  c.setWindow(10, 2, 20, 5);  // columns 9..19, rows 1..4 (0-based)
  c.gotoXY(1, 2);             // row 2
  c.insertLine(0x1f);
  auto at = [&c](int col, int r) { return c.cell(col, r); };
  EXPECT_EQ(at(9, 1), (Cell{'b', 9}));
  EXPECT_EQ(at(9, 2), (Cell{' ', 0x1f}));
  EXPECT_EQ(at(19, 2), (Cell{' ', 0x1f}));
  EXPECT_EQ(at(9, 3), (Cell{'c', 9}));
  EXPECT_EQ(at(19, 4), (Cell{'d', 19}));  // 'e' dropped out at the window's bottom
  EXPECT_EQ(at(8, 3), (Cell{'d', 8}));     // left of the window: unmoved
  EXPECT_EQ(at(20, 3), (Cell{'d', 20}));   // right of it: unmoved
  EXPECT_EQ(at(9, 5), (Cell{'f', 9}));     // below the window: unmoved
  c.gotoXY(1, 1);  // row 1
  c.deleteLine(0x2e);
  EXPECT_EQ(at(9, 1), (Cell{' ', 0x1f}));
  EXPECT_EQ(at(9, 2), (Cell{'c', 9}));
  EXPECT_EQ(at(19, 3), (Cell{'d', 19}));
  EXPECT_EQ(at(15, 4), (Cell{' ', 0x2e}));
  EXPECT_EQ(at(8, 1), (Cell{'b', 8}));
  EXPECT_EQ(at(20, 4), (Cell{'e', 20}));
  EXPECT_EQ(at(9, 0), (Cell{'a', 9}));  // above the window: unmoved
}

void expectSameConsole(const Console& a, const Console& b) {
  for (int r = 0; r < Console::kRows; ++r) {
    for (int col = 0; col < Console::kColumns; ++col) {
      if (a.cell(col, r) == b.cell(col, r)) continue;
      ADD_FAILURE() << "first difference at column " << col << " row " << r;
      return;
    }
  }
  EXPECT_EQ(a.cursorColumn(), b.cursorColumn());
  EXPECT_EQ(a.cursorRow(), b.cursorRow());
  EXPECT_EQ(a.bellCount(), b.bellCount());
  EXPECT_EQ(a.dirtyRows(), b.dirtyRows());
}

// writeText leaves the console exactly as writeChar for each byte does:
// windows of every size, runs that start anywhere, wrap at the window's
// right edge, scroll at its bottom, controls inside the runs.
TEST(Console, WriteTextGivesWhatWriteCharGivesForEachByte) {
  std::mt19937 random(2024);
  auto pick = [&random](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  for (int round = 0; round < 300; ++round) {
    Console runs, single;
    uint64_t runsGen = runs.generation(), singleGen = single.generation();
    for (int step = 0; step < 40; ++step) {
      switch (random() % 6) {
        case 0: {
          // Windows down to one cell, full width and narrow ones.
          const int left = random() % 2 ? 1 : pick(1, 80);
          const int right = random() % 2 ? 80 : pick(left, 80);
          const int top = pick(1, 25);
          const int bottom = random() % 3 ? pick(top, 25) : top;
          runs.setWindow(left, top, right, bottom);
          single.setWindow(left, top, right, bottom);
          break;
        }
        case 1: {
          const int x = pick(1, 80), y = pick(1, 25);
          runs.gotoXY(x, y);
          single.gotoXY(x, y);
          break;
        }
        case 2:
          runs.clearDirty();
          single.clearDirty();
          break;
        default: {
          // Mostly shown bytes (any value but the four controls), some
          // controls; lengths from nothing to several rows.
          std::string text(static_cast<size_t>(pick(0, 400)), ' ');
          for (char& ch : text) {
            const int k = pick(0, 40);
            ch = static_cast<char>(k == 0 ? 7 : k == 1 ? 8 : k == 2 ? 10 : k == 3 ? 13 : pick(0, 255));
          }
          const auto attr = static_cast<uint8_t>(pick(0, 255));
          runs.writeText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), attr);
          for (char ch : text) single.writeChar(static_cast<uint8_t>(ch), attr);
          break;
        }
      }
      expectSameConsole(runs, single);
      // A view repaints when the generation moves: it moves for both or
      // for neither.
      EXPECT_EQ(runs.generation() != runsGen, single.generation() != singleGen);
      runsGen = runs.generation();
      singleGen = single.generation();
      if (HasFailure()) return;
    }
  }
}

// writeTextUntil writes what writeChar writes for each byte before the
// first stop byte and leaves the stop and all after it: stretches shorter
// and longer than eight characters, the stop at their end, inside them, at
// the start, missing, in a narrow window that wraps and scrolls.
TEST(Console, WriteTextUntilStopsAtTheStop) {
  const std::string stop(1, '\x1b');
  const std::string text = "The quick brown fox jumps over the lazy dog " + std::string(30, '\xDB');
  const std::vector<std::string> cases = {
      "",          stop,         stop + "abc",           "abc" + stop + "def", text + stop + "x",
      text,        "a\tb\0c" + stop, "12345678" + stop, "123456789\r\n1234" + stop,
      "\a\b\r\n" + stop + "\a"};
  for (const bool narrow : {false, true}) {
    for (const std::string& c : cases) {
      Console runs, single;
      for (Console* con : {&runs, &single}) {
        if (narrow) con->setWindow(30, 20, 41, 22);
        con->gotoXY(5, 2);
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(c.data());
      const size_t written = runs.writeTextUntil(bytes, c.size(), 0x1E, 27);
      EXPECT_EQ(written, std::min(c.find('\x1b'), c.size())) << testing::PrintToString(c);
      for (size_t i = 0; i < written; ++i) single.writeChar(bytes[i], 0x1E);
      expectSameConsole(runs, single);
      if (HasFailure()) {
        ADD_FAILURE() << testing::PrintToString(c) << (narrow ? " in a narrow window" : "");
        return;
      }
    }
  }
}

}  // namespace
}  // namespace vesk::platform
