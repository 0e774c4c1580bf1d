#include "core/multitasker.h"

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "platform/sim_platform.h"

namespace vesk {
namespace {

TEST(Multitasker, ReleaseHandsTheWaitToThePlatform) {
  platform::SimPlatform sim;
  Runtime rt(sim);
  detectMultitasker(rt);
  releaseTimeSlice(rt);
  releaseTimeSlice(rt);
  EXPECT_EQ(sim.timeSlices, 2);
  // With nothing waiting the simulated platform lets one tick pass.
  EXPECT_EQ(sim.simClock().elapsedMs(), 110u);
  sim.keys().press('a');
  releaseTimeSlice(rt);
  EXPECT_EQ(sim.simClock().elapsedMs(), 110u);
}

}  // namespace
}  // namespace vesk
