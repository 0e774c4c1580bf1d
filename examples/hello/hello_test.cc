// The hello door run on the test kit: what the caller sees, what the BBS
// gets back, and a caller who never presses the key.
#include <gtest/gtest.h>

#include <vesk/testing.h>

#include "hello_door.h"

namespace {

using vesk::testing::CallResult;
using vesk::testing::TestCall;

TEST(HelloDoor, GreetsTheCallerAndGoesBackAtAKey) {
  TestCall call;
  call.whenShown("Press any key").type("x");
  const CallResult result = call.run(helloDoor);

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.scriptDone) << result.stepLeft;
  // The greeting on the cleared screen's first row, in yellow.
  EXPECT_EQ(result.screen.row(1).rfind("Hello, Ann Caller!", 0), 0u) << result.screen.text();
  EXPECT_EQ(result.screen.foreground(1, 1), vesk::Color::Yellow);
  EXPECT_TRUE(result.screen.contains("You are on node 1 with 60 minutes left."));
  // The key ended the prompt's line.
  EXPECT_EQ(result.screen.cursorRow, 4);
  EXPECT_TRUE(result.logged("hello: greeted Ann Caller"));
  EXPECT_TRUE(result.record.written);
  EXPECT_EQ(result.record.minutesLeft, 60);
}

TEST(HelloDoor, ACallerWhoPressesNoKeyIsWarnedAndDropped) {
  TestCall call;
  const CallResult result = call.run(helloDoor);

  EXPECT_EQ(result.exitCode, 0);
  // Dropped at the inactivity limit, in virtual time.
  EXPECT_GE(result.elapsedMs, 4 * 60 * 1000u);
  EXPECT_LT(result.elapsedMs, 5 * 60 * 1000u);
  EXPECT_TRUE(result.screen.contains("* User Inactivity Timeout, Disconnecting *"))
      << result.screen.text();
  EXPECT_TRUE(result.logged("Keyboard inactivity timeout. User disconnected."));
  EXPECT_TRUE(result.record.written);
  EXPECT_EQ(result.record.minutesLeft, 56);
}

}  // namespace
