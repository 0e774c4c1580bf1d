#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vesk::platform
