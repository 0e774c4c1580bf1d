#include "core/write_at.h"

#include <gtest/gtest.h>

#include <string>

#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

std::string rowText(const platform::Console& c, int row) {
  auto chars = c.rowChars(row);
  return std::string(chars.begin(), chars.end());
}

class WriteAtTest : public support::SimRuntimeTest {};

TEST_F(WriteAtTest, WritesCellsInTextAttrWithoutMovingTheCursor) {
  platform::Console& con = sim.console();
  con.gotoXY(10, 5);
  rt.terminal.textAttr = 0x1E;
  writeAt(rt, 3, 23, "Hi");
  EXPECT_EQ(con.cell(3, 23), (platform::Cell{'H', 0x1E}));
  EXPECT_EQ(con.cell(4, 23), (platform::Cell{'i', 0x1E}));
  EXPECT_EQ(con.cell(5, 23), (platform::Cell{' ', 7}));
  EXPECT_EQ(con.cursorColumn(), 10);
  EXPECT_EQ(con.cursorRow(), 5);
  EXPECT_TRUE(sim.line.sent.empty());
}

TEST_F(WriteAtTest, CutsAtTheLastColumn) {
  writeAt(rt, 75, 24, "0123456789");
  EXPECT_EQ(rowText(sim.console(), 24).substr(75), "01234");
  EXPECT_EQ(rowText(sim.console(), 23), std::string(80, ' '));
  writeAt(rt, 0, 23, std::string(100, 'x'));
  EXPECT_EQ(rowText(sim.console(), 23), std::string(80, 'x'));
  EXPECT_EQ(rowText(sim.console(), 24).substr(0, 5), "     ");
}

TEST_F(WriteAtTest, OffScreenPositionsWriteNothing) {
  const uint64_t before = sim.console().generation();
  writeAt(rt, 80, 0, "x");
  writeAt(rt, -1, 0, "x");
  writeAt(rt, 0, 25, "x");
  EXPECT_EQ(sim.console().generation(), before);
}

}  // namespace
}  // namespace vesk
