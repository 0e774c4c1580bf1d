#include "session/hold_line.h"

#include <gtest/gtest.h>

#include "support/sim_runtime.h"

namespace vesk {
namespace {

class HoldLineTest : public support::SimRuntimeTest {};

TEST_F(HoldLineTest, DiscardsInputAndSleepsUntilTheCallerIsGone) {
  support::openRemoteDoor(rt);
  sim.line.type("let me in\r");
  sim.keys().type("x");
  sim.at(5000, [&] { sim.line.type("still here"); });
  sim.at(30000, [&] { sim.line.carrier = false; });
  const int slicesBefore = sim.timeSlices;
  holdLine(rt);
  EXPECT_GE(sim.simClock().elapsedMs(), 30000u);
  EXPECT_TRUE(sim.line.input.empty());
  EXPECT_FALSE(sim.keys().keyWaiting());
  // Half a minute of holding is a few dozen waits, not a busy loop.
  EXPECT_LE(sim.timeSlices - slicesBefore, 40);
}

TEST_F(HoldLineTest, EndsWhenTheHostAsksTheDoorToEnd) {
  support::openRemoteDoor(rt);
  sim.at(3000, [&] { sim.proc().terminate = true; });
  holdLine(rt);
  EXPECT_TRUE(sim.line.carrier);
  EXPECT_GE(sim.simClock().elapsedMs(), 3000u);
  EXPECT_LT(sim.simClock().elapsedMs(), 5000u);
}

TEST_F(HoldLineTest, RealLinesAreSerialLinesAndTelnetSockets) {
  EXPECT_FALSE(holdsRealLine(rt));  // no link at all
  for (const auto& [form, real] : std::vector<std::pair<std::string, bool>>{
           {"/dev/ttyS0", true}, {"telnet:5:utf8", true}, {"fd:5", false}, {"stdio", false}}) {
    sim.line.form = form;
    support::openRemoteDoor(rt);
    EXPECT_EQ(holdsRealLine(rt), real) << form;
  }
}

}  // namespace
}  // namespace vesk
