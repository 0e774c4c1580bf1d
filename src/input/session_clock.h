// The caller's clock: minutes, warnings, carrier watch.
#pragma once

#include <cstdint>

namespace vesk {
struct Runtime;
struct ClockState;
inline constexpr uint16_t kTicksPerMinute = 1092;
// A minutesLeft above this is a count that went below 0.
inline constexpr uint16_t kMinutesWrapped = 60000;
// The ticks from the clock's last count to the tick count `now`, which its
// next count adds: 0 before the first count and for a step back.
uint32_t ticksSinceCount(const ClockState& c, uint32_t now);
void updateClock(Runtime& rt);
void sessionTick(Runtime& rt);
// Ends the door when a termination signal has come (the session tick does
// this too); for waits that do not run the whole tick.
void endIfTerminationRequested(Runtime& rt);
void adjustTime(Runtime& rt, int16_t minutes);
// Milliseconds from now until the session tick next has work of its own
// (the next counted minute, the next inactivity check, the status line's
// clock), at most `limit`: a wait for a key needs to wake no sooner unless
// input or a signal comes.
uint32_t msUntilClockDue(Runtime& rt, uint32_t limit);
void defaultTimeWarning(Runtime& rt, uint16_t minutesLeft);
// Warns the caller at 3 idle minutes and ends the session at 4.
inline constexpr uint16_t kDefaultIdleWarning = 3, kDefaultIdleEnd = 4;
bool defaultInactivity(Runtime& rt, uint16_t idleMinutes);
// The inactivity hook's step for other limits: the warning at `warnAt` idle
// minutes, the end (true) at `endAt`; 0 turns either off.
bool inactivityStep(Runtime& rt, uint16_t idleMinutes, uint16_t warnAt, uint16_t endAt);
}  // namespace vesk
