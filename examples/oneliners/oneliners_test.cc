// The one-liners wall run on the test kit: a caller adds a line, the next
// caller sees it exactly as typed, and a large wall is read from its end.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <vesk/testing.h>

#include "oneliners_door.h"

namespace {

using vesk::testing::CallResult;
using vesk::testing::TestCall;

std::string readWall(const TestCall& call) {
  std::ifstream in(call.programDirectory() + "oneliners.dat", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OneLinersDoor, ALineAddedIsShownToTheNextCallerAsTyped) {
  TestCall call;
  call.whenShown("(Y/N)? ").type("y").whenShown("Your line: ").type("codes `S:`F12: stay\r");
  const CallResult added = call.run(oneLinersDoor);
  EXPECT_EQ(added.exitCode, 0);
  EXPECT_TRUE(added.scriptDone) << added.stepLeft;
  EXPECT_TRUE(added.screen.contains("The wall is empty. Be the first!")) << added.screen.text();
  EXPECT_TRUE(added.screen.contains("Thank you, your line is on the wall."));
  EXPECT_TRUE(added.logged("oneliners: Ann Caller wrote on the wall"));
  EXPECT_EQ(readWall(call), "Ann Caller\tcodes `S:`F12: stay\n");

  // The next call: the entry under the title, name and text in their
  // columns and colours, its text codes shown, not acted on.
  call.whenShown("(Y/N)? ").type("n");
  const CallResult seen = call.run(oneLinersDoor);
  EXPECT_EQ(seen.exitCode, 0);
  EXPECT_NE(seen.screen.row(1).find("The One-Liners Wall"), std::string::npos);
  EXPECT_EQ(seen.screen.background(1, 1), vesk::Color::Blue);
  EXPECT_EQ(seen.screen.row(4).substr(2, 10), "Ann Caller") << seen.screen.text();
  EXPECT_EQ(seen.screen.foreground(3, 4), vesk::Color::Yellow);
  EXPECT_EQ(seen.screen.row(4).substr(24, 19), "codes `S:`F12: stay");
  EXPECT_FALSE(seen.logged("wrote on the wall"));
  EXPECT_EQ(readWall(call), "Ann Caller\tcodes `S:`F12: stay\n");
}

TEST(OneLinersDoor, OnlyTheLastWholeEntriesOfALargeWallAreShown) {
  TestCall call;
  {
    std::ofstream wall(call.programDirectory() + "oneliners.dat", std::ios::binary);
    for (int i = 0; i < 40000; ++i) wall << "Old Caller\tentry " << i << "\n";
    wall << "Half Written\tno line end";
  }
  call.whenShown("(Y/N)? ").type("n");
  const CallResult result = call.run(oneLinersDoor);
  EXPECT_EQ(result.exitCode, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(result.screen.row(4 + i).substr(24, 11), "entry " + std::to_string(39990 + i))
        << result.screen.text();
  }
  EXPECT_FALSE(result.screen.contains("Half Written"));
}

}  // namespace
