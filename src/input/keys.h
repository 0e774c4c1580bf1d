// Key input from the sysop's keyboard and the caller, the heartbeat poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;
bool pollKeys(Runtime& rt);
uint8_t getKey(Runtime& rt);
// Waits for a key of `set` (an extended key counts as 0) and returns it;
// with `ignoreCase` a letter counts in either case and the set's own
// character is returned.
uint8_t waitForKeys(Runtime& rt, std::string_view set, bool ignoreCase = false);
// Waits at most `ms` for a key, the session alive meanwhile; true when one
// waits (getKey then takes it at once).
bool keyWithin(Runtime& rt, uint32_t ms);
void flushKeys(Runtime& rt);
void doorDelay(Runtime& rt, uint16_t ms);
void setAbortKeys(Runtime& rt, std::string_view set);
bool abortKeyHit(Runtime& rt);
uint8_t waitAbortKey(Runtime& rt);
// One pass of a loop that waits for something other than a key: gives the
// processor away until input or a clock tick, or, when a key or caller byte
// already waits (so the platform would return at once), pauses one tick.
void pauseForTick(Runtime& rt);
}  // namespace vesk
