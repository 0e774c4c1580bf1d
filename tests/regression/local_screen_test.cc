// Inputs the fuzzer found that the AVATAR filter of the local screen
// mishandled.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime.h"
#include "core/text_output.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

// A repeat pattern that holds a repeat command rebuilding itself: each
// level was written out through the text device inside the write of the
// one before, about four thousand levels deep before the expansion budget
// ran out, and the stack overflowed. Nesting now stops after a few levels
// and the output stays within the expansion budget.
TEST(LocalScreenRegression, SelfRebuildingRepeatPatternDoesNotNestWithoutEnd) {
  support::TempDir dir{"regression-screen"};
  platform::SimPlatform sim;
  Runtime rt{sim};
  DoorSession& s = rt.session;
  TerminalState& t = rt.terminal;
  s.raConfig.setLogPath((dir / "vesk.log").string());
  s.exitInfo.setName("Ann Caller");
  s.exitInfo.setStatusPage(10);
  s.exitInfo.setMinutesLeft(60);
  s.portNumber = 1;
  s.doorOpen = true;
  t.ansiOn = true;
  t.avatarOn = true;
  startLink(rt);
  installTextDevice(rt);
  sim.line.sent.clear();

  writeText(rt, std::string("\x16\x19\x03\x16\x19\x03" "a"));
  restoreStandardStreams(rt);
  EXPECT_FALSE(sim.line.sent.empty());
  EXPECT_LE(sim.line.sent.size(), 256u * 1024u);
  EXPECT_EQ(rt.screen.patternDepth, 0);
}

}  // namespace
}  // namespace vesk
