#include "session/hold_line.h"

#include <gtest/gtest.h>

#include "support/forwarding.h"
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

// A caller who never stops sending: there is always a byte waiting, and a
// termination request (a signal) arrives while the door throws them away.
class FloodingLink : public support::ForwardingLink {
 public:
  FloodingLink(std::unique_ptr<platform::Link> inner, bool& terminate)
      : ForwardingLink(std::move(inner)), terminate_(terminate) {}
  uint16_t status() override { return ForwardingLink::status() | platform::kStatusDataWaiting; }
  int receive() override {
    if (++received == 1000) terminate_ = true;
    return 'x';
  }
  long received = 0;

 private:
  bool& terminate_;
};

TEST_F(HoldLineTest, AFloodingCallerCannotKeepTheDoorFromEnding) {
  support::openRemoteDoor(rt);
  auto flood = std::make_unique<FloodingLink>(std::move(rt.link.link), sim.proc().terminate);
  FloodingLink* link = flood.get();
  rt.link.link = std::move(flood);
  holdLine(rt);
  EXPECT_TRUE(sim.proc().terminate);
  // Ended within one round of throwing input away after the request came.
  EXPECT_LE(link->received, 1000 + 4096);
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
