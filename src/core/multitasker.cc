#include "core/multitasker.h"

#include "core/runtime.h"

namespace vesk {

// DESQview is the only multitasker a door ever had to give time back to, and
// it does not exist here: the local screen is the console grid, whose cells
// the runtime addresses directly whatever else runs on the machine.
void detectMultitasker(Runtime&) {}

// Every waiting loop ends its pass here. The platform blocks until a key or a
// caller byte arrives or a clock tick has passed, so an idle door uses no
// processor time while it still sees input at once.
void releaseTimeSlice(Runtime& rt, uint32_t maxWaitMs) {
  rt.env.releaseTimeSlice(rt.link.link.get(), maxWaitMs);
}

void plainDelay(Runtime& rt, uint32_t ms) {
  // Nothing is looked at while the delay runs, so what was written before it
  // must be on both screens first: the caller's output is handed to the
  // system and the local console shown.
  if (rt.link.link) rt.link.link->flush();
  rt.env.present();
  rt.env.clock().delayMs(ms);
}

}  // namespace vesk
