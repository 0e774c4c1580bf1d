#include "session/drop_session.h"

#include <algorithm>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/drop_files.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "session/caller_check.h"
#include "session/hold_line.h"
#include "session/startup.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

constexpr uint16_t kNominalBaud = 38400;  // a remote caller whose speed is not given
constexpr uint16_t kDefaultScreenLength = 24;
constexpr uint8_t kAttrAnsi = 0x08;
constexpr uint8_t kAttr2Avatar = 0x02;

using HandleKind = platform::Platform::HandleKind;

}  // namespace

namespace {

// A drop file that cannot be used tells nothing about the caller, but the
// caller must not get back to the host unchecked all the same: every link
// the door was started with (the one the command line names, else each
// socket and terminal it inherited) is hung up where it is the real line and
// held otherwise. Without one there is nothing to keep.
[[noreturn]] void refuseCaller(Runtime& rt, const std::string& error) {
  writeText(rt, "\xFE Error in the drop file: ");
  writeText(rt, error);
  writeText(rt, "\r\n");
  writeLog(rt, "Drop file not usable: " + error);
  reportProblem(rt, "Error in the drop file: " + error);
  rt.session.dropFileSession = true;
  keepOffEveryLink(rt, "The drop file cannot be used");
  rt.check.keptOff = true;
  endProgram(1);
}

}  // namespace

std::string dropFileToUse(Runtime& rt) {
  DoorSession& s = rt.session;
  // The names the host gave are used as given: a planted twin that differs
  // only in case does not make the host's own file ambiguous.
  platform::FileSystem& fs = rt.env.files();
  if (!s.dropFileOption.empty()) fs.takeAsGiven(s.dropFileOption);
  for (const std::string& arg : s.arguments) {
    if (dropFileKindOf(arg)) fs.takeAsGiven(arg);
  }
  const DropFileChoice choice =
      chooseDropFile(fs, s.dropFileOption, s.arguments, raSystemFileExists(rt, "Config.RA"),
                     raSystemDirOf(rt), s.startDir, s.nodeNumber);
  if (!choice.refusal.empty()) refuseCaller(rt, choice.refusal);
  s.ignoredDropFile = choice.ignored;
  return choice.path;
}

std::string handOverOf(Runtime& rt, const DropFile& d) {
  if (d.comm == DropComm::kLocal) return {};
  if (d.kind == DropFileKind::kDoor32 && d.handle >= 0) {
    // Hosts write handles that are not what they say: a terminal where a
    // socket belongs, or a number the door never inherited.
    switch (rt.env.handleKind(d.handle)) {
      case HandleKind::kSocket:
        return "fd:" + std::to_string(d.handle);
      case HandleKind::kTerminal:
        return d.handle <= 2 ? "stdio" : "fd:" + std::to_string(d.handle);
      case HandleKind::kClosed:
      case HandleKind::kOther:
        break;
    }
  }
  const std::string comVar = "VESK_COM" + std::to_string(std::max<int>(d.comPort, 1));
  if (rt.env.process().getEnv(comVar).value_or("") != "") return {};
  const HandleKind in = rt.env.handleKind(0);
  if (in == HandleKind::kTerminal || in == HandleKind::kSocket) return "stdio";
  return {};
}

namespace {

// A drop file that says "local" (DOOR32.SYS comm type 0 at speed 0, DOOR.SYS
// COM0: at 0) while the door was given a link for the caller all the same:
// --port names one, or the DOOR32.SYS handle is a socket or terminal the
// door inherited. A link means a caller on it, who is remote.
bool linkContradictsLocal(Runtime& rt, const DropFile& d) {
  if (d.comm != DropComm::kLocal) return false;
  if (rt.env.portNamed()) return true;
  if (d.kind != DropFileKind::kDoor32 || d.handle < 0) return false;
  const HandleKind k = rt.env.handleKind(d.handle);
  return k == HandleKind::kSocket || k == HandleKind::kTerminal;
}

}  // namespace

void openDropFileSession(Runtime& rt, const std::string& path) {
  DoorSession& s = rt.session;
  DropFile d;
  std::string error;
  if (!readDropFile(rt.env.files(), path, d, error)) refuseCaller(rt, error);
  if (linkContradictsLocal(rt, d)) {
    d.comm = d.kind == DropFileKind::kDoor32 ? DropComm::kTelnet : DropComm::kSerial;
    writeLog(rt, "The drop file says the caller is local, but the door has a link for the "
                 "caller: taken as a remote caller.");
  }
  s.bbsFound = true;
  s.dropFileSession = true;

  ExitInfoRecord& e = s.exitInfo;
  e.setName(d.realName);
  e.setHandle(d.alias);
  e.setLocation(d.location);
  e.setSecurity(d.security);
  // As with EXITINFO.BBS, no time at all still leaves the door its first
  // minute.
  e.setMinutesLeft(std::max<uint16_t>(d.minutesLeft, 1));
  if (d.comm == DropComm::kLocal) {
    e.setBaud(0);
  } else {
    e.setBaud(d.baud == 0 ? kNominalBaud
                          : static_cast<uint16_t>(std::min<uint32_t>(d.baud, 65535)));
  }
  e.setScreenLength(d.screenLength ? d.screenLength : kDefaultScreenLength);
  e.setAttribute(static_cast<uint8_t>(e.attribute() | (d.ansi ? kAttrAnsi : 0)));
  e.setAttribute2(static_cast<uint8_t>(e.attribute2() | (d.avatar ? kAttr2Avatar : 0)));
  e.setUserRecord(static_cast<int16_t>(std::clamp<int32_t>(d.userRecord, -1, INT16_MAX)));
  s.portNumber = d.comm == DropComm::kLocal ? 0 : std::max<uint8_t>(d.comPort, 1);
  if (d.node != 0) s.nodeNumber = d.node;
  if (d.kind == DropFileKind::kDorInfo) {
    s.bbsName = d.bbsName;
    s.sysopName = d.sysopName;
  }
  rt.link.handOver = handOverOf(rt, d);
  s.dropFile = std::move(d);
  s.exitInfoLoaded = true;
}

void writeDropFileBack(Runtime& rt) {
  DoorSession& s = rt.session;
  if (!s.dropFileSession || s.dropFile.kind != DropFileKind::kDoorSys) return;
  const std::string text =
      doorSysWithChanges(s.dropFile.text, s.exitInfo.security(), s.exitInfo.minutesLeft());
  if (text == s.dropFile.text) return;
  if (int err = rt.env.files().replace(s.dropFile.path, text); err != 0) {
    writeText(rt, "Error while writing: ");
    writeText(rt, s.dropFile.path);
    writeText(rt, "\r\n");
    fatalError(err);
  }
  s.dropFile.text = text;
}

bool hostReadsRecordBack(const Runtime& rt) {
  const DoorSession& s = rt.session;
  return !s.dropFileSession || s.dropFile.kind == DropFileKind::kDoorSys;
}

}  // namespace vesk
