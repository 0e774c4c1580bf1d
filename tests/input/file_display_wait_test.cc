// The wait at the end of a display for the caller's output: what the link
// still holds is handed to the system first, so a link that takes it all at
// once (a socket, a fast line) costs no clock tick, while output that is
// still on its way is waited for as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime.h"
#include "input/file_display.h"
#include "platform/sim_platform.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

// The simulated line: anything written makes the output busy; a flush
// empties it when `flushEmpties` is set (the system took everything).
class HandOverLink : public support::ForwardingLink {
 public:
  HandOverLink(std::unique_ptr<platform::Link> inner, platform::SimLine& line, bool& flushEmpties)
      : ForwardingLink(std::move(inner)), line_(line), flushEmpties_(flushEmpties) {}
  void transmit(const uint8_t* data, size_t n) override {
    ForwardingLink::transmit(data, n);
    line_.outputEmpty = false;
  }
  void flush() override {
    ForwardingLink::flush();
    if (flushEmpties_) line_.outputEmpty = true;
  }

 private:
  platform::SimLine& line_;
  bool& flushEmpties_;
};

class HandOverPlatform : public platform::SimPlatform {
 public:
  std::unique_ptr<platform::Link> openLink(uint16_t comPort) override {
    auto inner = SimPlatform::openLink(comPort);
    if (!inner) return nullptr;
    return std::make_unique<HandOverLink>(std::move(inner), line, flushEmpties);
  }
  bool flushEmpties = true;
};

TEST(FileDisplayWaitTest, OutputTheSystemTakesAtOnceIsNotWaitedFor) {
  struct Case {
    const char* what;
    bool flushEmpties;
    uint64_t drainsAfterMs;  // when the line is empty without a flush doing it
  };
  for (const Case c : {Case{"socket: the flush hands everything over", true, 0},
                       Case{"slow line: still sending for 300 ms", false, 300}}) {
    SCOPED_TRACE(c.what);
    support::TempDir dir("display-wait");
    support::writeBytes(dir / "SCREEN.ANS", std::string(1000, 'x') + "\r\n");
    HandOverPlatform plat;
    plat.flushEmpties = c.flushEmpties;
    Runtime rt{plat};
    rt.session.exitInfo.setMinutesLeft(60);
    rt.terminal.ansiOn = true;
    support::openRemoteDoor(rt);
    // The display's text goes through the door's device to the link.
    installTextDevice(rt);
    if (c.drainsAfterMs) plat.at(c.drainsAfterMs, [&plat] { plat.line.outputEmpty = true; });

    const uint64_t before = plat.simClock().elapsedMs();
    EXPECT_EQ(displayFile(rt, (dir / "SCREEN.ANS").string(), "", false), 0);
    const uint64_t waited = plat.simClock().elapsedMs() - before;
    restoreStandardStreams(rt);
    EXPECT_EQ(plat.line.sent.size(), 1002u);
    EXPECT_TRUE(plat.line.outputEmpty);
    if (c.flushEmpties) {
      EXPECT_EQ(plat.timeSlices, 0);
      EXPECT_EQ(waited, 0u);
    } else {
      EXPECT_GE(waited, c.drainsAfterMs);
      EXPECT_LT(waited, c.drainsAfterMs + 200);
    }
  }
}

}  // namespace
}  // namespace vesk
