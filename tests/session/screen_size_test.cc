#include "session/screen_size.h"

#include <gtest/gtest.h>

#include "support/sim_runtime.h"

namespace vesk {
namespace {

class ScreenSizeTest : public support::SimRuntimeTest {
 protected:
  void SetUp() override {
    support::openRemoteDoor(rt);
    rt.terminal.ansiOn = true;
    rt.terminal.avatarOn = false;
    sim.line.sent.clear();
  }
};

// A key the sysop typed on the local console waits unread while the door
// asks: the wait for the answer still sleeps, and ends after its second.
TEST_F(ScreenSizeTest, AKeyWaitingLocallyDoesNotTurnTheWaitIntoASpin) {
  sim.keys().press('x');
  const uint64_t start = sim.simClock().elapsedMs();
  EXPECT_EQ(askScreenSize(rt), std::nullopt);
  const uint64_t waited = sim.simClock().elapsedMs() - start;
  EXPECT_GE(waited, 900u);
  EXPECT_LE(waited, 1200u);
  EXPECT_TRUE(sim.keys().keyWaiting());  // the sysop's key is still there

  // A termination request ends the wait within a step.
  const uint64_t asked = sim.simClock().elapsedMs();
  sim.at(asked + 300, [&] { sim.proc().terminate = true; });
  EXPECT_EQ(askScreenSize(rt), std::nullopt);
  EXPECT_LE(sim.simClock().elapsedMs() - asked, 400u);
}

}  // namespace
}  // namespace vesk
