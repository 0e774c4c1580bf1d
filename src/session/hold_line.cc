#include "session/hold_line.h"

#include <string>

#include "core/runtime.h"
#include "core/text_output.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

// Each wait sleeps until input, a hang-up or a signal arrives, or this long.
constexpr uint32_t kHoldWaitMs = 1000;
// At most this much input is thrown away between two looks at the
// termination request and the carrier, so a caller who never stops sending
// cannot keep the door from ending.
constexpr int kDiscardPerRound = 4096;

}  // namespace

void holdLine(Runtime& rt) {
  if (rt.session.localLogin) return;
  platform::Keyboard& keys = rt.env.keyboard();
  while (carrierPresent(rt) && !rt.env.process().terminationRequested()) {
    for (int n = 0; n < kDiscardPerRound && charWaiting(rt); ++n) receiveChar(rt);
    while (keys.keyWaiting()) keys.readKey();
    rt.env.releaseTimeSlice(rt.link.link.get(), kHoldWaitMs);
  }
}

void holdLinks(Runtime& rt, const std::vector<platform::Link*>& links) {
  platform::Keyboard& keys = rt.env.keyboard();
  auto anyUp = [&] {
    for (platform::Link* l : links) {
      if (l->status() & platform::kStatusCarrier) return true;
    }
    return false;
  };
  while (anyUp() && !rt.env.process().terminationRequested()) {
    for (platform::Link* l : links) {
      for (int n = 0; n < kDiscardPerRound && (l->status() & platform::kStatusDataWaiting); ++n) {
        l->receive();
      }
    }
    while (keys.keyWaiting()) keys.readKey();
    // One link wakes the wait itself; with several, each is looked at
    // again within the wait's bound.
    rt.env.releaseTimeSlice(links.size() == 1 ? links.front() : nullptr, kHoldWaitMs);
  }
}

}  // namespace vesk
