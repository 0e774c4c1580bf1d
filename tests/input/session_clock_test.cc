#include "input/session_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "input/keys.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

using platform::SimPlatform;
using support::OutputCapture;
using support::endCode;

// A remote caller with the door open on the simulated line, the system log
// in a fresh directory, and a warning hook that records what it is told.
class SessionClockTest : public ::testing::Test {
 protected:
  SessionClockTest() {
    DoorSession& s = rt.session;
    s.raConfig.setLogPath((dir / "vesk.log").string());
    s.exitInfo.setMinutesLeft(30);
    s.exitInfo.setMinutesUsed(10);
    rt.hooks.timeWarningHook = [this](uint16_t m) { warnings.push_back(m); };
    support::openRemoteDoor(rt);
  }

  std::string logText() const { return support::readBytes(dir / "vesk.log"); }
  // Moves the virtual clock on by exactly n ticks.
  void advanceTicks(uint32_t n) {
    platform::SimClock& c = plat.simClock();
    const uint32_t target = c.ticks() + n;
    while (c.ticks() < target) c.advanceMs(1);
  }
  uint16_t left() const { return rt.session.exitInfo.minutesLeft(); }
  int16_t used() const { return rt.session.exitInfo.minutesUsed(); }

  support::TempDir dir{"clock"};
  SimPlatform plat;
  platform::SimLine& line = plat.line;
  Runtime rt{plat};
  std::vector<int> warnings;
};

TEST_F(SessionClockTest, AMinuteIs1092Ticks) {
  advanceTicks(1091);
  sessionTick(rt);
  EXPECT_EQ(left(), 30);
  EXPECT_TRUE(warnings.empty());
  advanceTicks(1);
  sessionTick(rt);
  EXPECT_EQ(left(), 29);
  EXPECT_EQ(used(), 11);
  EXPECT_EQ(warnings, (std::vector<int>{29}));
  EXPECT_EQ(rt.clock.sessionTicks, 0);
  EXPECT_EQ(rt.keys.idleTicks, 1092);
}

TEST_F(SessionClockTest, ALongGapCountsEveryMinuteAtOnce) {
  advanceTicks(2 * 1092 + 5);
  sessionTick(rt);
  EXPECT_EQ(warnings, (std::vector<int>{29, 28}));
  EXPECT_EQ(rt.clock.sessionTicks, 5);
}

TEST_F(SessionClockTest, FirstUpdateOnlySetsTheReferencePoint) {
  Runtime fresh{plat};
  advanceTicks(5000);
  updateClock(fresh);
  EXPECT_EQ(fresh.clock.sessionTicks, 0);
  EXPECT_EQ(fresh.keys.idleTicks, 0);
  advanceTicks(10);
  updateClock(fresh);
  EXPECT_EQ(fresh.clock.sessionTicks, 10);
}

TEST_F(SessionClockTest, FrozenClockCountsIdleTimeOnly) {
  rt.clock.clockFrozen = true;
  advanceTicks(3 * 1092);
  sessionTick(rt);
  EXPECT_EQ(left(), 30);
  EXPECT_EQ(rt.keys.idleTicks, 3 * 1092);
}

TEST_F(SessionClockTest, FourMinutesLeftWarnsDownToZeroThenEnds) {
  rt.session.exitInfo.setMinutesLeft(4);
  int code = endCode([&] {
    for (int i = 0; i < 10; ++i) {
      advanceTicks(1092);
      sessionTick(rt);
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(warnings, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(left(), 0);
  EXPECT_EQ(used(), 14);
}

TEST_F(SessionClockTest, TimeRunsOutWhileWaitingForAKey) {
  rt.session.exitInfo.setMinutesLeft(1);
  EXPECT_EQ(endCode([&] { getKey(rt); }), 0);
  EXPECT_EQ(warnings, (std::vector<int>{0}));
  EXPECT_GE(plat.simClock().elapsedMs(), 59'900u);
  EXPECT_LT(plat.simClock().elapsedMs(), 60'100u);
}

TEST_F(SessionClockTest, CarrierLossEndsWithCodeZeroAndTheLogLine) {
  line.carrier = false;
  EXPECT_EQ(endCode([&] { sessionTick(rt); }), 0);
  EXPECT_NE(logText().find("Carrier lost."), std::string::npos);
  EXPECT_EQ(line.dtrLowered, 0);
  EXPECT_EQ(line.sent, "");
}

TEST_F(SessionClockTest, LineTheLinkGaveUpEndsTheDoorAsGivenUpNotAsCarrierLost) {
  line.carrier = false;
  line.gaveUp = true;
  EXPECT_EQ(endCode([&] { sessionTick(rt); }), 0);
  EXPECT_NE(logText().find("line given up"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("Carrier lost."), std::string::npos);
  EXPECT_TRUE(lineGivenUp(rt));
}

TEST_F(SessionClockTest, CarrierLossDuringADelayEndsTheDoor) {
  plat.at(2'000, [&] { line.carrier = false; });
  EXPECT_EQ(endCode([&] { doorDelay(rt, 10'000); }), 0);
  EXPECT_LT(plat.simClock().elapsedMs(), 2'100u);
}

TEST_F(SessionClockTest, ACallerWhosePortDidNotOpenEndsAtTheFirstTick) {
  closePort(rt);
  EXPECT_EQ(endCode([&] { sessionTick(rt); }), 0);
}

TEST_F(SessionClockTest, LocalCallerNeverLosesCarrier) {
  rt.session.localLogin = true;
  line.carrier = false;
  sessionTick(rt);
  EXPECT_EQ(logText().find("Carrier lost."), std::string::npos);
}

TEST_F(SessionClockTest, TerminationSignalEndsTheDoorAtTheNextTick) {
  rt.session.localLogin = true;
  plat.at(1'000, [&] { plat.proc().terminate = true; });
  EXPECT_EQ(endCode([&] { getKey(rt); }), 0);
  EXPECT_LT(plat.simClock().elapsedMs(), 1'100u);
  EXPECT_NE(logText().find("termination signal"), std::string::npos);
}

TEST_F(SessionClockTest, AdjustTimeMovesMinutesBetweenLeftAndUsed) {
  adjustTime(rt, 5);
  EXPECT_EQ(left(), 35);
  EXPECT_EQ(used(), 5);
  adjustTime(rt, -3);
  EXPECT_EQ(left(), 32);
  EXPECT_EQ(used(), 8);
  EXPECT_TRUE(warnings.empty());  // no minute of the call passed
}

TEST_F(SessionClockTest, TakingAllTimeEndsAtTheNextCountedMinute) {
  adjustTime(rt, -30);
  EXPECT_EQ(left(), 0);
  EXPECT_EQ(endCode([&] {
              advanceTicks(1092);
              sessionTick(rt);
            }),
            0);
  EXPECT_EQ(warnings, (std::vector<int>{65535}));
}

TEST_F(SessionClockTest, DefaultTimeWarningTexts) {
  OutputCapture out(rt);
  defaultTimeWarning(rt, 2);
  defaultTimeWarning(rt, 5);
  defaultTimeWarning(rt, 65535);
  EXPECT_EQ(out.text(), "WARNING -- Time remaining: 2 minutes!\a\r\n");
  defaultTimeWarning(rt, 0);
  EXPECT_EQ(out.text().substr(out.text().find('\n') + 1),
            "Sorry, daily time limit exceeded -- call back tomorrow.\r\n");
}

TEST_F(SessionClockTest, DefaultInactivityWarnsAtThreeAndDisconnectsAtFour) {
  OutputCapture out(rt);
  EXPECT_FALSE(defaultInactivity(rt, 2));
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(defaultInactivity(rt, 3));
  EXPECT_EQ(out.text(), "You are about to be disconnected for inactivity!\a\r\n");
  EXPECT_TRUE(defaultInactivity(rt, 4));
  EXPECT_NE(out.text().find("* User Inactivity Timeout, Disconnecting *\a\r\n"),
            std::string::npos);
  EXPECT_FALSE(defaultInactivity(rt, 5));
}

TEST_F(SessionClockTest, IdleCallerIsWarnedAtThreeAndDroppedAtFourMinutes) {
  OutputCapture out(rt);
  rt.hooks.inactivityHook = [this](uint16_t k) { return defaultInactivity(rt, k); };
  plat.at(3 * 60'000 + 30'000, [&] {
    EXPECT_NE(out.text().find("disconnected for inactivity"), std::string::npos);
    EXPECT_EQ(line.dtrLowered, 0);
  });
  EXPECT_EQ(endCode([&] { getKey(rt); }), 0);
  EXPECT_NE(out.text().find("Inactivity Timeout"), std::string::npos);
  EXPECT_NE(logText().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
  EXPECT_EQ(line.dtrLowered, 1);
  EXPECT_GE(plat.simClock().elapsedMs(), 240'000u);
  EXPECT_LT(plat.simClock().elapsedMs(), 243'000u);  // up to half a second late a minute
}

// A door idling at a prompt on a link whose hang-up ends a wait sleeps
// until the session clock has work: each counted minute, each inactivity
// check, the status line's clock (page 4). It still warns and ends on the
// tick, and a serial line's carrier is looked at twice a second.
TEST_F(SessionClockTest, AnIdleWaitWakesOnlyWhenTheClockHasWork) {
  struct Case {
    bool carrierWakes;
    uint8_t page;
    int maxSlices, minSlices;
    uint64_t lateMs;  // how late a check may come
  };
  for (const Case& c : {Case{true, 10, 12, 4, 60}, Case{true, 4, 20, 4, 60},
                        Case{false, 10, 600, 400, 520}}) {
    SCOPED_TRACE(testing::Message() << "carrier wakes " << c.carrierWakes << ", page " << int(c.page));
    SimPlatform sim;
    sim.line.carrierWakes = c.carrierWakes;
    Runtime door{sim};
    door.session.raConfig.setLogPath((dir / "idle.log").string());
    door.session.exitInfo.setMinutesLeft(30);
    support::openRemoteDoor(door);
    door.session.exitInfo.setStatusPage(c.page);
    OutputCapture out(door);
    std::vector<uint64_t> warnedAt;
    door.hooks.inactivityHook = [&](uint16_t k) {
      warnedAt.push_back(sim.simClock().elapsedMs());
      return defaultInactivity(door, k);
    };
    EXPECT_EQ(endCode([&] { getKey(door); }), 0);
    // Asked once per idle minute (once the idle count is past 1092 ticks
    // since the last check), each on time.
    ASSERT_EQ(warnedAt.size(), 4u);
    for (size_t m = 0; m < 4; ++m) {
      const uint64_t due = static_cast<uint64_t>((m + 1) * 1093 * 1000 / platform::kTicksPerSecond);
      EXPECT_GE(warnedAt[m], due) << m;
      EXPECT_LE(warnedAt[m], due + c.lateMs) << m;
    }
    EXPECT_EQ(door.session.exitInfo.minutesLeft(), 26);
    EXPECT_LE(sim.timeSlices, c.maxSlices);
    EXPECT_GE(sim.timeSlices, c.minSlices);
  }
}

}  // namespace
}  // namespace vesk
