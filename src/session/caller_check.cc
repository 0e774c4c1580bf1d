// Keeping a caller who did not pass a door's check off the BBS: the record
// sent back with no time, the line hung up or held, and the sysop's own ends
// told apart from the caller's.
#include "session/caller_check.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "input/session_clock.h"
#include "session/hold_line.h"
#include "session/shutdown.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

constexpr int kScanAltQ = 16, kScanAltH = 35, kScanAltL = 38;

// Lowering DTR is repeated while the carrier stays, a second apart, for at
// most this many requests; a modem that ignores DTR cannot hold the node.
constexpr int kHangUpRequests = 30;
constexpr uint32_t kHangUpPauseMs = 1000;

// Whether the end-of-program handler will be able to write EXITINFO.BBS
// back: the record was read, and the file opens for writing now.
bool exitInfoWritable(Runtime& rt) {
  DoorSession& s = rt.session;
  if (!s.exitInfoLoaded) return false;
  auto f = openShared(rt, s.exitInfoPath, kModeReadWriteDenyAll);
  if (!f) return false;
  f->close();
  return true;
}

// Writes the caller's record back now, as the end of the door would; false
// when that failed (the file no longer opens, a write error).
bool writeBackNow(Runtime& rt) {
  try {
    writeExitInfo(rt);
    return true;
  } catch (const DoorExit&) {
    return false;
  }
}

// The caller's link when the door ended before it started one: the port
// the BBS named, as the link's start would open it. A link the door had and
// let go stays let go.
void openLinkForHangUp(Runtime& rt) {
  if (rt.link.comPort != kNoPort || rt.session.localLogin) return;
  const auto port = static_cast<uint16_t>(rt.session.portNumber - 1);
  if (auto link = rt.env.openLink(port)) {
    setPort(rt, port);
    rt.link.link = std::move(link);
    rt.link.unsentBytes = 0;
  }
}

// Whether letting go of `link` by hanging it up ends the call: a serial
// line or the caller's own telnet socket; in a RemoteAccess session, whose
// record goes back with no time, any link that can drop the line.
bool hangUpEndsCall(const Runtime& rt, const platform::Link& link) {
  const std::string form = link.inheritForm();
  if (form.rfind("/dev/", 0) == 0 || form.rfind("telnet:", 0) == 0) return true;
  return !rt.session.dropFileSession && link.dropsLine();
}

// A caller of a drop-file session: most hosts read nothing back (and the
// one that reads DOOR.SYS ignores its time), so only a line the door really
// holds ends the call when it is hung up. Any other link only hands the
// caller back to the host when let go, so the door keeps it until the
// caller or the host ends it.
void keepOffHost(Runtime& rt) {
  if (!rt.link.link) {
    keepOffEveryLink(rt, "The caller cannot be checked");
  } else if (holdsRealLine(rt)) {
    hangUpCallerLine(rt);
  } else {
    holdLine(rt);
  }
}

// Where the record cannot end the call: the line is hung up where the link
// can drop it, else held until the caller is gone or the host ends the
// door; the system log says which, after `why`. Never throws.
void keepOffWithoutRecord(Runtime& rt, const std::string& why) {
  try {
    openLinkForHangUp(rt);
    if (!rt.link.link) {
      keepOffEveryLink(rt, why);
      return;
    }
    const bool drops = rt.link.link->dropsLine();
    if (!rt.session.localLogin) {
      writeLog(rt, why + (drops ? ": the caller is hung up."
                                : ": the line is held until the caller is gone."));
    }
    if (drops) {
      hangUpCallerLine(rt);
    } else {
      holdLine(rt);
    }
  } catch (const DoorExit&) {
  } catch (const std::exception&) {
  }
}

}  // namespace

void startCallerCheck(Runtime& rt) {
  rt.check = CallerCheck{};
  rt.check.on = true;
  for (int scan : {kScanAltQ, kScanAltH, kScanAltL}) {
    HotkeyProc original = rt.hooks.hotkeyProcs[scan];
    if (!original) continue;
    rt.hooks.hotkeyProcs[scan] = [&rt, original, scan] {
      // A host's line the door must hold is not let go for the sysop's
      // hang-up either: that would hand the caller back to the host
      // unchecked. The door ends, and its end holds the line.
      if (scan == kScanAltH && lineHeldForCheck(rt)) {
        writeLog(rt, "Alt-H cannot drop this line: the caller goes back with no time.");
        endProgram(0);
      }
      // The lock-out on such a line shows its message but keeps the line
      // (see lockOut): its end is then judged as any other, and holds it.
      const bool held = lineHeldForCheck(rt);
      try {
        original();
      } catch (const DoorExit&) {
        rt.check.sysopEnded = !(scan == kScanAltL && held);
        throw;
      }
      // A hang-up that took at once (a socket shut down, a modem that
      // dropped the carrier) ends the session now, as the sysop's; a line
      // still up goes on, and a later end is judged as any other. On a
      // link that cannot drop the line (standard input and output), the
      // carrier reads as lost only because the door let the link go: the
      // BBS may take the caller back, so that is no hang-up of the sysop's
      // and the caller goes back with no time; one who passed already keeps
      // their time.
      if (scan == kScanAltH && !carrierPresent(rt)) {
        rt.check.sysopEnded = rt.link.link && rt.link.link->dropsLine();
        if (!rt.check.sysopEnded) {
          writeLog(rt, rt.check.admitted
                           ? "Alt-H cannot drop this line: the line is let go and the caller "
                             "goes back with their time."
                           : "Alt-H cannot drop this line: the caller goes back with no time.");
        }
        writeLog(rt, "Carrier lost.");
        endProgram(0);
      }
    };
  }
}

bool endKeepsCallerOff(const Runtime& rt) { return rt.check.keepsCallerOff(); }

void keepCallerOff(Runtime& rt) {
  std::string why = "EXITINFO.BBS cannot be written back";
  try {
    rt.session.exitInfo.setMinutesLeft(0);
    if (rt.session.dropFileSession) {
      keepOffHost(rt);
      return;
    }
    // The record goes back now: a write that fails (a full disk, the
    // file-size limit) is found while the line can still be dropped. On a
    // line the door cannot drop the record is not enough (EleBBS gives the
    // caller their time back): the line is held as well.
    if (exitInfoWritable(rt)) {
      if (writeBackNow(rt)) {
        if (lineHeldForCheck(rt)) holdLine(rt);
        return;
      }
      why = "EXITINFO.BBS could not be written back";
    }
  } catch (const DoorExit&) {
  } catch (const std::exception&) {
  }
  keepOffWithoutRecord(rt, why);
}

void writeAheadWithNoTime(Runtime& rt) {
  DoorSession& s = rt.session;
  if (s.dropFileSession) return;
  const uint16_t minutes = s.exitInfo.minutesLeft();
  s.exitInfo.setMinutesLeft(0);
  if (!exitInfoWritable(rt) || !writeBackNow(rt)) {
    keepOffWithoutRecord(rt, "EXITINFO.BBS cannot be written ahead with no time left");
    rt.check.keptOff = true;
    endProgram(0);
  }
  s.exitInfo.setMinutesLeft(minutes);
}

void keepOffEveryLink(Runtime& rt, const std::string& why) {
  if (rt.session.localLogin) return;
  try {
    std::vector<std::unique_ptr<platform::Link>> hangUp, hold;
    for (const std::string& setting : rt.link.callerLinks) {
      auto link = rt.env.openCallerLink(setting);
      if (!link) continue;
      (hangUpEndsCall(rt, *link) ? hangUp : hold).push_back(std::move(link));
    }
    writeLog(rt, why + (!hold.empty()     ? ": the line is held until the caller is gone."
                        : !hangUp.empty() ? ": the caller is hung up."
                                          : ": the door was given no link to the caller."));
    for (auto& link : hangUp) {
      setPort(rt, 0);
      rt.link.link = std::move(link);
      hangUpCallerLine(rt);
      closePort(rt);
    }
    setPort(rt, kNoPort);
    std::vector<platform::Link*> held;
    for (auto& link : hold) held.push_back(link.get());
    if (!held.empty()) holdLinks(rt, held);
    for (auto& link : hold) link->close();
  } catch (const DoorExit&) {
  } catch (const std::exception&) {
  }
}

void hangUpCallerLine(Runtime& rt) {
  if (rt.session.localLogin) return;
  openLinkForHangUp(rt);
  for (int i = 0; i < kHangUpRequests && carrierPresent(rt); ++i) {
    setDtr(rt, false);
    // A termination request cuts the bound short: the line is let go now.
    if (!carrierPresent(rt) || rt.env.process().terminationRequested()) break;
    rt.env.clock().delayMs(kHangUpPauseMs);
  }
  if (carrierPresent(rt)) closePort(rt);
}

void turnCallerAway(Runtime& rt) {
  rt.check.turnedAway = true;
  // No time back, whether or not the line can be dropped (a local log-on,
  // stdio, a relayed socket, a modem that ignores DTR).
  keepCallerOff(rt);
  if (rt.session.localLogin) endProgram(0);
  // The line is dropped (unless keeping the caller off has done so
  // already); either way the session then ends as on a lost carrier.
  hangUpCallerLine(rt);
  sessionTick(rt);
  writeLog(rt, "Carrier lost.");
  endProgram(0);
}

}  // namespace vesk
