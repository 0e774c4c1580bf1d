// The caller's link in the serial driver's terms: a port number, an open
// link, status bits, sending and receiving. With no port (a local caller)
// every operation is silent, so the rest of the runtime runs unchanged.
#include "terminal/fossil.h"

#include <algorithm>
#include <string>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "core/text_output.h"

namespace vesk {
namespace {

// A drain waits at least this long before it gives the caller up, and at
// most this long however slow the line is.
constexpr uint64_t kDrainMinimumMs = 10'000;
constexpr uint64_t kDrainMaximumMs = 600'000;
// Pause between status reads while a key or caller byte is already waiting
// (the time-slice release would return at once then).
constexpr uint32_t kDrainPauseMs = 55;
constexpr uint32_t kBreakMs = 250;

platform::Link* openLinkOf(Runtime& rt) {
  if (rt.link.comPort == kNoPort) return nullptr;
  return rt.link.link.get();
}

// How long the bytes queued since the output was last empty may take to
// leave: twice their time at the line's speed (10 bits a byte), never less
// than the minimum, never more than the maximum.
uint64_t drainLimitMs(Runtime& rt, const platform::Link& link) {
  uint64_t ms = kDrainMinimumMs;
  if (uint32_t speed = link.lineSpeed(); speed > 0) {
    uint64_t atSpeed = rt.link.unsentBytes * 10 * 1000 / speed;
    ms = std::max(ms, 2 * atSpeed);
  }
  return std::min(ms, kDrainMaximumMs);
}

bool stillDraining(uint16_t status) {
  return (status & (platform::kStatusOutputEmpty | platform::kStatusCarrier)) ==
         platform::kStatusCarrier;
}

// An AVATAR caller always gets code page 437; the port's UTF-8 setting only
// serves ANSI and plain callers. The AVATAR flag may not be derived yet when
// the link starts, so the caller's record is asked as well.
bool callerTakesAvatar(const Runtime& rt) {
  return rt.terminal.avatarOn || (rt.session.exitInfo.attribute2() & 0x02) != 0;
}

}  // namespace

void setPort(Runtime& rt, uint16_t port) { rt.link.comPort = port; }

void openPort(Runtime& rt) {
  if (rt.link.comPort == kNoPort) return;
  if (rt.link.link) {
    rt.link.link->close();
    rt.link.link.reset();
  }
  rt.link.link = rt.link.handOver.empty() ? rt.env.openLink(rt.link.comPort)
                                          : rt.env.openHandedLink(rt.link.handOver);
  rt.link.unsentBytes = 0;
  rt.link.receivedAhead.clear();
  if (!rt.link.link) {
    writeText(rt, "Unable to initialize fossil driver!!\r\n");
    writeText(rt, "\a\a\a");
    reportProblem(rt, "Unable to initialize fossil driver!!");
    endProgram(0);
  }
  applyLinkCodePage(rt);
  settleLineHold(rt);
}

void settleLineHold(Runtime& rt) {
  if (rt.link.link) rt.link.link->holdOnStall(lineHeldForCheck(rt));
}

void applyLinkCodePage(Runtime& rt) {
  if (platform::Link* link = openLinkOf(rt); link && callerTakesAvatar(rt)) {
    link->setCodePageTranslation(false);
  }
}

void closePort(Runtime& rt) {
  if (rt.link.comPort == kNoPort) return;
  if (rt.link.link) {
    rt.link.link->flush();
    rt.link.link->close();
    rt.link.link.reset();
  }
  rt.link.unsentBytes = 0;
}

uint16_t portStatus(Runtime& rt) {
  platform::Link* link = openLinkOf(rt);
  if (!link) return 0;
  uint16_t status = link->status();
  if (status & platform::kStatusOutputEmpty) rt.link.unsentBytes = 0;
  if (!(status & platform::kStatusCarrier) && link->gaveUp()) rt.link.lineGivenUp = true;
  return status;
}

void sendChar(Runtime& rt, uint8_t ch) {
  if (!(portStatus(rt) & platform::kStatusCarrier)) return;
  if (rt.session.localLogin) return;
  if (platform::Link* link = openLinkOf(rt)) {
    link->transmit(&ch, 1);
    ++rt.link.unsentBytes;
  }
}

void sendString(Runtime& rt, std::string_view s) {
  // One status read and one hand-over for the whole string: the link drops
  // whatever it cannot send once the carrier is gone, which is what sending
  // character by character would do.
  if (s.empty()) return;
  if (!(portStatus(rt) & platform::kStatusCarrier)) return;
  if (rt.session.localLogin) return;
  if (platform::Link* link = openLinkOf(rt)) {
    link->transmit(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    rt.link.unsentBytes += s.size();
  }
}

uint8_t receiveChar(Runtime& rt) {
  platform::Link* link = openLinkOf(rt);
  if (!link) return 0;
  if (std::string& ahead = rt.link.receivedAhead; !ahead.empty()) {
    const auto b = static_cast<uint8_t>(ahead.front());
    ahead.erase(0, 1);
    return b;
  }
  int b = link->receive();
  return b < 0 ? 0 : static_cast<uint8_t>(b);
}

bool charWaiting(Runtime& rt) {
  if (!openLinkOf(rt)) return false;
  if (!rt.link.receivedAhead.empty()) return true;
  return (portStatus(rt) & platform::kStatusDataWaiting) != 0;
}

void waitForCallerBytes(Runtime& rt, uint32_t maxWaitMs) {
  platform::Link* link = rt.link.link.get();
  if (!rt.env.keyboard().keyWaiting()) {
    rt.env.releaseTimeSlice(link, maxWaitMs);
    return;
  }
  if (rt.env.process().terminationRequested()) return;
  if (link) {
    link->flush();
    if (link->status() & platform::kStatusDataWaiting) return;
  }
  rt.env.clock().delayMs(std::min(maxWaitMs, kDrainPauseMs));
}

bool carrierPresent(Runtime& rt) {
  return (portStatus(rt) & platform::kStatusCarrier) != 0;
}

bool lineGivenUp(Runtime& rt) {
  if (!rt.link.lineGivenUp) portStatus(rt);
  return rt.link.lineGivenUp;
}

void drainOutput(Runtime& rt) {
  platform::Link* link = openLinkOf(rt);
  if (!link) return;
  link->flush();
  uint16_t status = portStatus(rt);
  if (!stillDraining(status)) return;

  platform::Clock& clock = rt.env.clock();
  const uint64_t limitMs = drainLimitMs(rt, *link);
  const uint64_t limitTicks =
      static_cast<uint64_t>(static_cast<double>(limitMs) * platform::kTicksPerSecond / 1000.0) + 1;
  const uint32_t start = clock.ticks();
  for (;;) {
    if (static_cast<uint32_t>(clock.ticks() - start) >= limitTicks) {
      // The output has not left in far more than the time it needed: a
      // stalled peer or a line held by flow control. The line is given up,
      // so the node is not held for good: the output thrown away, the line
      // hung up (DTR dropped, a socket shut down) and the port let go; from
      // now on the carrier reads as gone and output is dropped. A line a
      // door checking its caller must hold keeps only the output dropped:
      // letting it go would hand the caller back to the host unchecked.
      link->purgeOutput();
      if (lineHeldForCheck(rt)) {
        rt.link.unsentBytes = 0;
        return;
      }
      link->setDtr(false);
      link->close();
      rt.link.unsentBytes = 0;
      rt.link.lineGivenUp = true;
      return;
    }
    // A termination request does not wait for the caller: what is still
    // queued goes when the port is let go, or not at all.
    if (rt.env.process().terminationRequested()) return;
    if (rt.env.keyboard().keyWaiting() || (status & platform::kStatusDataWaiting)) {
      clock.delayMs(kDrainPauseMs);
    } else {
      rt.env.releaseTimeSlice(link);
    }
    link->flush();
    status = portStatus(rt);
    if (!stillDraining(status)) return;
  }
}

void flushOutput(Runtime& rt) {
  if (platform::Link* link = openLinkOf(rt)) link->flush();
}

void purgeOutput(Runtime& rt) {
  platform::Link* link = openLinkOf(rt);
  if (!link) return;
  link->purgeOutput();
  rt.link.unsentBytes = 0;
  if (rt.session.modemInfo.sendBreak()) {
    link->setBreak(true);
    rt.env.clock().delayMs(kBreakMs);
    link->setBreak(false);
    rt.env.clock().delayMs(kBreakMs);
  }
}

bool holdsRealLine(const Runtime& rt) {
  if (!rt.link.link) return false;
  const std::string form = rt.link.link->inheritForm();
  return form.rfind("/dev/", 0) == 0 || form.rfind("telnet:", 0) == 0;
}

bool lineHeldForCheck(const Runtime& rt) {
  if (!rt.check.keepsCallerOff()) return false;
  if (rt.session.dropFileSession) return !holdsRealLine(rt);
  // A RemoteAccess session on a line the door cannot drop (standard input
  // and output on a terminal or pipe): a host that takes the caller back
  // with their time whatever the record says (EleBBS) must not get the line
  // back either.
  return rt.link.link && !rt.link.link->dropsLine();
}

void setDtr(Runtime& rt, bool raise) {
  if (platform::Link* link = openLinkOf(rt)) link->setDtr(raise);
}

void startLink(Runtime& rt) {
  if (rt.session.localLogin || rt.session.exitInfo.name().empty()) return;
  // Port 0 ("none named") gives 65535, which is no valid port: the open fails
  // and ends the door with the driver message.
  setPort(rt, static_cast<uint16_t>(rt.session.portNumber - 1));
  openPort(rt);
}

}  // namespace vesk
