#pragma once

namespace vesk {
struct Runtime;
// Finds no multitasker on Linux; kept so start-up reads as it always did.
void detectMultitasker(Runtime& rt);
// Gives the processor away for at most one clock tick, waking at once when a
// key or a caller byte arrives.
void releaseTimeSlice(Runtime& rt);
}  // namespace vesk
