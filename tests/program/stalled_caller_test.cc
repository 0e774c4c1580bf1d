// Callers who stop reading, with the real program: the door gives such a
// line up at its bound and really hangs it up (the caller sees the end of
// the connection even though the BBS still holds the socket), and a
// termination request is not held up by output that cannot leave.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "program/door_process.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;

std::string systemLog(const SampleDoor& s) { return readBytes(s.systemLog()); }

class StalledCallerTest : public ::testing::Test {
 protected:
  std::unique_ptr<DoorProcess> door(SampleDoor& system, const std::string& name) {
    system.write(temp_.path() / name, remoteCaller());
    DoorOptions o = doorOptionsFor(system);
    o.hostKeepsLink = true;
    return std::make_unique<DoorProcess>(o);
  }
  support::TempDir temp_{"stalled"};
};

TEST_F(StalledCallerTest, CallerWhoReadsNothingIsGivenUpAndHungUp) {
  SampleDoor system;
  auto d = door(system, "silent");
  d->stopReading();
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(runDoors({d.get()}, 30));
  EXPECT_EQ(d->exitCode(), 0);
  EXPECT_NE(systemLog(system).find("line given up"), std::string::npos) << systemLog(system);
  EXPECT_EQ(systemLog(system).find("Carrier lost."), std::string::npos);
  EXPECT_TRUE(d->callerSeesEnd()) << "the socket was not shut down";
}

TEST_F(StalledCallerTest, TerminationDuringAnOutputStallEndsTheDoorAtOnce) {
  SampleDoor system;
  auto d = door(system, "sigterm");
  // A first screen far larger than the socket holds; the caller reads its
  // start, then nothing more.
  std::string screen = "\x1b[0mhuge screen\r\n";
  while (screen.size() < (4u << 20)) screen += std::string(78, 'x') + "\r\n";
  writeBytes(system.door() / "tolvarin.ans", screen);
  SteadyClock::time_point stopped;
  Step stop{"huge screen", Step::kRun};
  stop.run = [&] {
    d->stopReading();
    stopped = SteadyClock::now();
  };
  Step term{"", Step::kSignal, "", SIGTERM};
  term.ready = [&] { return SteadyClock::now() - stopped > std::chrono::seconds(2); };
  d->script({stop, term});
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(runDoors({d.get()}, 30));
  EXPECT_TRUE(d->scriptDone());
  EXPECT_EQ(d->exitCode(), 0);
  EXPECT_LT(d->secondsSinceLastAction(), 1.5);
  std::printf("stalled reader: the door ended %.3f s after SIGTERM\n", d->secondsSinceLastAction());
  EXPECT_NE(systemLog(system).find("Door ended by a termination signal."), std::string::npos)
      << systemLog(system);
}

}  // namespace
}  // namespace vesk::testing
