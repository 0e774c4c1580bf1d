// The number game run on the test kit: a game won goes into the shared
// table, a guess has its time, a busy table is told, the sysop's menu
// screen is used and stopped by a choice, and the time warnings stay in
// their corner.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <vesk/testing.h>

#include "guess_door.h"

namespace {

using vesk::testing::CallResult;
using vesk::testing::TestCall;

std::string readTable(const TestCall& call) {
  std::ifstream in(call.programDirectory() + "scores.dat", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const auto kThirty = [] { return 30; };

TEST(GuessDoor, AWinGoesIntoTheTableAndAnUnansweredQuestionGoesBackToTheMenu) {
  TestCall call;
  call.whenShown("Your choice: ").type("p")
      .whenShown("Guess 1: ").type("50\r")
      .whenShown("Guess 2: ").type("25\r")
      .whenShown("Guess 3: ").type("30\r")
      .whenShown("Your choice: ").type("h")  // after ten seconds of no answer
      .whenShown("Ann Caller").type("x")
      .whenShown("Your choice: ").type("q");
  const CallResult result = call.run([](vesk::Door& door) { guessDoor(door, kThirty); });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.scriptDone) << result.screen.text();
  EXPECT_EQ(readTable(call), "50\tAnn Caller\n");
  EXPECT_GE(result.elapsedMs, 10'000u);
}

TEST(GuessDoor, AGuessHasItsTimeAndEscGivesUp) {
  TestCall call;
  call.whenShown("Your choice: ").type("p")
      .whenShown("Guess 2: ").type("\x1b")  // the first guess timed out
      .whenShown("Play again (Y/N)? ").type("n")
      .whenShown("Your choice: ").type("q");
  const CallResult result = call.run([](vesk::Door& door) { guessDoor(door, kThirty); });
  EXPECT_TRUE(result.scriptDone) << result.screen.text();
  EXPECT_GE(result.elapsedMs, 30'000u);
  EXPECT_EQ(readTable(call), "");
}

TEST(GuessDoor, ATableAnotherNodeHoldsIsToldAndLeftAsItWas) {
  TestCall call;
  {
    std::ofstream table(call.programDirectory() + "scores.dat", std::ios::binary);
    table << "70\tBob Other\n";
  }
  // Another node holds the table's lock for the whole call.
  const std::string lockPath = call.programDirectory() + "scores.dat.lck";
  const int other = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  call.whenShown("Your choice: ").type("p")
      .whenShown("Guess 1: ").type("30\r")
      .whenShown("The score table is busy").type("n")
      .whenShown("Your choice: ").type("q");
  const CallResult result = call.run([](vesk::Door& door) { guessDoor(door, kThirty); });
  ::close(other);
  EXPECT_TRUE(result.scriptDone) << result.screen.text();
  EXPECT_GE(result.elapsedMs, 3'000u);  // the lock was waited for
  EXPECT_EQ(readTable(call), "70\tBob Other\n");
}

TEST(GuessDoor, TheSysopsMenuScreenIsUsedAndAChoiceTypedAheadStopsIt) {
  TestCall call;
  {
    std::ofstream menu(call.programDirectory() + "GUESSMNU.ASC", std::ios::binary);
    menu << "Sysop's own menu\r\n";
    for (int i = 0; i < 300; ++i) menu << "line " << i << "\r\n";
  }
  call.whenShown("line 299").type("x").type("h").whenShown("Press any key").type("x").type("q");
  const CallResult shown = call.run([](vesk::Door& door) { guessDoor(door, kThirty); });
  EXPECT_TRUE(shown.scriptDone) << shown.screen.text();
  EXPECT_EQ(shown.sent.find("Your choice: "), std::string::npos);  // not the door's own menu

  call.type("q");  // typed before the screen is shown: it stops it at once
  const CallResult stopped = call.run([](vesk::Door& door) { guessDoor(door, kThirty); });
  EXPECT_EQ(stopped.exitCode, 0);
  EXPECT_EQ(stopped.sent.find("line 299"), std::string::npos);
}

TEST(GuessDoor, TheTimeWarningsStayInTheirCorner) {
  vesk::testing::CallerSetup caller;
  caller.minutesLeft = 2;
  TestCall call(caller);
  const CallResult result = call.run([](vesk::Door& door) { guessDoor(door, kThirty); });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.record.minutesLeft, 0);
  EXPECT_EQ(result.screen.row(1).substr(61, 18), "   Time is up!    ") << result.screen.text();
  EXPECT_FALSE(result.screen.contains("WARNING"));
  // The menu under it is intact.
  EXPECT_TRUE(result.screen.contains("Your choice: "));
}

}  // namespace
