#include "core/multitasker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/runtime.h"
#include "platform/host_link.h"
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

// A plain delay looks at nothing while it runs, so what was written before
// it must already be on both screens: the caller's bytes handed to the
// system and the local console shown.
TEST(PlainDelayTest, ShowsBothScreensBeforeWaiting) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  platform::SimPlatform sim;
  Runtime rt(sim);
  rt.link.link = platform::openHostLink("fd:" + std::to_string(fds[0]));
  ASSERT_TRUE(rt.link.link);
  const std::string banner = "granted :)";
  rt.link.link->transmit(reinterpret_cast<const uint8_t*>(banner.data()), banner.size());

  int presentsWhileWaiting = -1;
  std::string seenWhileWaiting;
  sim.at(1, [&] {
    presentsWhileWaiting = sim.presents;
    char buf[64];
    ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) seenWhileWaiting.assign(buf, static_cast<size_t>(n));
  });
  const int before = sim.presents;
  plainDelay(rt, 3000);
  EXPECT_EQ(sim.simClock().elapsedMs(), 3000u);
  EXPECT_GT(presentsWhileWaiting, before);
  EXPECT_EQ(seenWhileWaiting, banner);
  rt.link.link.reset();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace vesk
