// A password line whose hash costs minutes a try, with the real program: a
// termination request while a try is being checked ends the door within a
// second, and the computation does not outlive it.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "program/door_runs.h"

namespace vesk::testing {
namespace {

// SHA-512 crypt at its most rounds: several minutes a try.
const std::string kCostlyHash =
    "$6$rounds=999999999$vesksalt$" + std::string(86, 'A');

// Whether the process has a child (the try being checked apart).
bool hasChild(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  std::string first;
  return children >> first && !first.empty();
}

TEST(CostlyHashTest, TerminationWhileATryIsCheckedEndsTheDoorAtOnce) {
  support::TempDir temp("costly");
  SampleDoor system;
  system.password = kCostlyHash;
  system.write(temp.path(), remoteCaller());
  DoorProcess d(doorOptionsFor(system));
  Step term = signalAfter("", SIGTERM);
  term.ready = [&] { return hasChild(d.pid()); };
  d.script({type(kPasswordField, "guess\r"), term});
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(runDoors({&d}, kRunLimitSeconds));
  EXPECT_TRUE(d.scriptDone()) << "the try was never checked apart";
  EXPECT_EQ(d.exitCode(), 0);
  EXPECT_LT(d.secondsSinceLastAction(), 1.5);
  std::printf("costly hash: the door ended %.3f s after SIGTERM\n", d.secondsSinceLastAction());
  EXPECT_TRUE(d.groupGone()) << "the hash outlived the door";
  const std::string log = readBytes(system.systemLog());
  EXPECT_NE(log.find("Door ended by a termination signal."), std::string::npos) << log;
  EXPECT_EQ(minutesLeftIn(readBytes(system.exitInfo())), 0);
}

}  // namespace
}  // namespace vesk::testing
