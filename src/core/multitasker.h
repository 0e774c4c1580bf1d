#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vesk {
struct Runtime;
// Finds no multitasker on Linux; kept so start-up reads as it always did.
void detectMultitasker(Runtime& rt);
// Gives the processor away for at most `maxWaitMs` (one clock tick unless
// the caller has nothing to do sooner), waking at once when a key or a
// caller byte arrives.
void releaseTimeSlice(Runtime& rt, uint32_t maxWaitMs = platform::kTimeSliceMs);
// A plain wait: no keys, hotkeys or carrier are looked at.
void plainDelay(Runtime& rt, uint32_t ms);
}  // namespace vesk
