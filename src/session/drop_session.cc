#include "session/drop_session.h"

#include <algorithm>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/drop_files.h"
#include "core/runtime.h"
#include "core/text_output.h"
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

std::string dropFileToUse(Runtime& rt) {
  DoorSession& s = rt.session;
  // The names the host gave are used as given: a planted twin that differs
  // only in case does not make the host's own file ambiguous.
  platform::FileSystem& fs = rt.env.files();
  if (!s.dropFileOption.empty()) fs.takeAsGiven(s.dropFileOption);
  for (const std::string& arg : s.arguments) {
    if (dropFileKindOf(arg)) fs.takeAsGiven(arg);
  }
  return chooseDropFile(rt.env.files(), s.dropFileOption, s.arguments,
                        bbsFileExists(rt, "Config.RA", "RA"), s.startDir, s.nodeNumber);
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

// A drop file that cannot be used tells nothing about the caller, but the
// caller must not get back to the host unchecked all the same: the link the
// command line names (or standard input and output, when they are a
// terminal or socket) is hung up where it is the real line and held
// otherwise. Without one there is nothing to keep.
[[noreturn]] void refuseCaller(Runtime& rt, const std::string& error) {
  writeText(rt, "\xFE Error in the drop file: ");
  writeText(rt, error);
  writeText(rt, "\r\n");
  writeLog(rt, "Drop file not usable: " + error);
  reportProblem(rt, "Error in the drop file: " + error);
  const HandleKind in = rt.env.handleKind(0);
  const bool stdioCaller = in == HandleKind::kTerminal || in == HandleKind::kSocket;
  if (auto link = rt.env.openHandedLink(stdioCaller ? "stdio" : "")) {
    setPort(rt, 0);
    rt.link.link = std::move(link);
    if (holdsRealLine(rt)) {
      setDtr(rt, false);
    } else {
      holdLine(rt);
    }
    closePort(rt);
  }
  endProgram(1);
}

}  // namespace

void openDropFileSession(Runtime& rt, const std::string& path) {
  DoorSession& s = rt.session;
  DropFile d;
  std::string error;
  if (!readDropFile(rt.env.files(), path, d, error)) refuseCaller(rt, error);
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
