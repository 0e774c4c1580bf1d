// The caller's clock: minutes, warnings, carrier watch.
#pragma once

#include <cstdint>

namespace vesk {
struct Runtime;
inline constexpr uint16_t kTicksPerMinute = 1092;
void updateClock(Runtime& rt);
void sessionTick(Runtime& rt);
// Ends the door when a termination signal has come (the session tick does
// this too); for waits that do not run the whole tick.
void endIfTerminationRequested(Runtime& rt);
void adjustTime(Runtime& rt, int16_t minutes);
void defaultTimeWarning(Runtime& rt, uint16_t minutesLeft);
bool defaultInactivity(Runtime& rt, uint16_t idleMinutes);
}  // namespace vesk
