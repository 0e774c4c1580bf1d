// The caller's clock. Each key poll runs the session tick: it counts the
// ticks since the last poll into the call's minutes and the idle time,
// watches the carrier and the process's termination signals, takes each
// whole minute off the caller's time with its warning, and ends the door
// when the time is used up.
#include "input/session_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bbsfiles/language.h"
#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/status_line.h"
#include "terminal/fossil.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr uint16_t kTextTimeExceeded = 64;
constexpr uint16_t kTextTimeWarning = 65;
constexpr uint16_t kTextMinutes = 40;
constexpr uint16_t kTextInactivityTimeout = 66;
constexpr uint16_t kTextInactivityWarning = 67;

void countMinute(Runtime& rt) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setMinutesLeft(static_cast<uint16_t>(info.minutesLeft() - 1));
  info.setMinutesUsed(static_cast<int16_t>(static_cast<uint16_t>(info.minutesUsed()) + 1));
}

void giveMinute(Runtime& rt) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setMinutesLeft(static_cast<uint16_t>(info.minutesLeft() + 1));
  info.setMinutesUsed(static_cast<int16_t>(static_cast<uint16_t>(info.minutesUsed()) - 1));
}

}  // namespace

uint32_t ticksSinceCount(const ClockState& c, uint32_t now) {
  const uint32_t last = static_cast<uint32_t>(c.lastTickCount);
  // The tick count is unsigned and may pass 2^31; a forward step is any
  // difference below half the range. A reference point of 0 means none yet.
  const uint32_t step = now - last;
  return last != 0 && step < 0x80000000u ? step : 0;
}

void updateClock(Runtime& rt) {
  ClockState& c = rt.clock;
  const uint32_t now = rt.env.clock().ticks();
  if (const uint32_t step = ticksSinceCount(c, now); step != 0) {
    const auto d = static_cast<uint16_t>(step);  // the counters are 16-bit
    rt.keys.idleTicks = static_cast<uint16_t>(rt.keys.idleTicks + d);
    if (!c.clockFrozen) {
      c.sessionTicks = static_cast<uint16_t>(c.sessionTicks + d);
      c.ticksCounted += d;
    }
  }
  c.lastTickCount = static_cast<int32_t>(now);
}

void sessionTick(Runtime& rt) {
  updateClock(rt);

  // Once the end-of-program handler runs the door is ending already: the
  // link it has released must not read as a lost carrier, nor a late
  // signal cut short what it still writes (a message to the sysop).
  if (rt.endDoorRunning) return;

  endIfTerminationRequested(rt);
  if (!rt.session.localLogin && !carrierPresent(rt)) {
    // The door's own hang-up of a caller who stopped reading is told apart
    // from a caller who left.
    writeLog(rt, lineGivenUp(rt) ? "Caller stopped reading: line given up and hung up."
                                 : "Carrier lost.");
    noteEnd(rt, EndCause::kCallerLeft);
    endProgram(0);
  }

  ExitInfoRecord& info = rt.session.exitInfo;
  while (rt.clock.sessionTicks >= kTicksPerMinute) {
    // The minute is taken off before its hook runs: the hook's output polls
    // keys and so runs this step again, which must not count it twice.
    rt.clock.sessionTicks = static_cast<uint16_t>(rt.clock.sessionTicks - kTicksPerMinute);
    countMinute(rt);
    if (rt.hooks.timeWarningHook) rt.hooks.timeWarningHook(info.minutesLeft());
    showStatusPage(rt, static_cast<uint8_t>(info.statusPage() + 10));
    // Read again: the hook (or a sysop's key while it wrote) may have given
    // time.
    const uint16_t left = info.minutesLeft();
    if (left > kMinutesWrapped) {
      // A count below 0 goes back to the BBS as no time, not as 65535
      // minutes.
      info.setMinutesLeft(0);
      noteEnd(rt, EndCause::kTimeUsedUp);
      endProgram(0);
    }
    if (left == 0) {
      noteEnd(rt, EndCause::kTimeUsedUp);
      endProgram(0);
    }
  }

  refreshStatus(rt);
}

uint32_t msUntilClockDue(Runtime& rt, uint32_t limit) {
  const uint32_t now = rt.env.clock().ticks();
  const uint32_t sinceTick = now - static_cast<uint32_t>(rt.clock.lastTickCount);
  uint32_t due = UINT32_MAX;  // in ticks from now
  auto atMost = [&](uint32_t ticksAhead, uint32_t passed) {
    due = std::min(due, ticksAhead > passed ? ticksAhead - passed : 0);
  };
  if (!rt.clock.clockFrozen) atMost(kTicksPerMinute - rt.clock.sessionTicks, sinceTick);
  // The inactivity check runs once the idle count is past a minute since
  // the last one.
  atMost(kTicksPerMinute + 1u - static_cast<uint16_t>(rt.keys.idleTicks - rt.keys.idleLastCheck),
         sinceTick);
  if (rt.session.exitInfo.statusPage() == 4) {
    atMost(kTicksPerMinute + 1u, now - rt.status.lastClockDraw);
  }
  if (due == UINT32_MAX) return limit;
  // Rounded up, and one millisecond more, so the wait never ends just
  // before the tick it waits for.
  const double ms = std::ceil(static_cast<double>(due) * 1000.0 / platform::kTicksPerSecond) + 1;
  return ms >= limit ? limit : static_cast<uint32_t>(ms);
}

void endIfTerminationRequested(Runtime& rt) {
  if (rt.endDoorRunning) return;
  // A termination signal (the system shutting down, the terminal or socket
  // going away) ends the door the way a dropped line does: at once, with
  // the caller's record written back by the end-of-program handler.
  if (rt.env.process().terminationRequested()) {
    writeLog(rt, "Door ended by a termination signal.");
    noteEnd(rt, EndCause::kTerminated);
    endProgram(0);
  }
}

void adjustTime(Runtime& rt, int16_t minutes) {
  int32_t n = minutes;
  while (n != 0) {
    if (n < 0) {
      countMinute(rt);
      ++n;
    } else {
      giveMinute(rt);
      --n;
    }
    sessionTick(rt);
  }
}

void defaultTimeWarning(Runtime& rt, uint16_t minutesLeft) {
  if (minutesLeft >= 1 && minutesLeft <= 3) {
    for (const std::string& part : {getText(rt, kTextTimeWarning), std::string(" "),
                                    numText(minutesLeft), std::string(" "),
                                    getText(rt, kTextMinutes), std::string("!\a\r\n")}) {
      writeText(rt, part);
    }
  } else if (minutesLeft == 0) {
    writeText(rt, getText(rt, kTextTimeExceeded));
    writeText(rt, "\r\n");
    drainOutput(rt);
  }
}

bool defaultInactivity(Runtime& rt, uint16_t idleMinutes) {
  return inactivityStep(rt, idleMinutes, kDefaultIdleWarning, kDefaultIdleEnd);
}

bool inactivityStep(Runtime& rt, uint16_t idleMinutes, uint16_t warnAt, uint16_t endAt) {
  if (idleMinutes == 0) return false;
  if (idleMinutes == warnAt && idleMinutes != endAt) {
    writeText(rt, getText(rt, kTextInactivityWarning));
    writeText(rt, "\a\r\n");
    return false;
  }
  if (idleMinutes == endAt) {
    writeText(rt, getText(rt, kTextInactivityTimeout));
    writeText(rt, "\a\r\n");
    drainOutput(rt);
    return true;
  }
  return false;
}

}  // namespace vesk
