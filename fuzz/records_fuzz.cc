// The readers of the BBS's records and drop file fed arbitrary files, in a
// whole door start and end. The sample system is the base; the input's
// sections (tag byte, 16-bit length, bytes; see fuzz_support.h) replace its
// CONFIG.RA ('C'), MODEM.RA ('M'), EXITINFO.BBS ('E'), DORINFO1.DEF ('D')
// and USERON.BBS ('U'); the same tag in lower case removes that file. The
// files live in memory and are found by name whatever directory a damaged
// record names. The door opens as at start-up (the BBS, its configuration,
// the exit information, the drop file, the caller's USERON.BBS record, the
// status line drawn from them) and ends as the program does; without
// CONFIG.RA and EXITINFO.BBS, DORINFO1.DEF alone is the caller's drop file.
// Checks: the
// only ways out are the ends the runtime decides (exit code 0: no BBS, a
// missing EXITINFO.BBS) and fatal errors; a USERON.BBS record taken is the
// caller's; the write-back keeps whatever EXITINFO.BBS holds after its
// first record.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "door_fuzz.h"

using namespace vesk;

namespace {

const char* fileForTag(uint8_t tag) {
  switch (std::toupper(tag)) {
    case 'C': return "CONFIG.RA";
    case 'M': return "MODEM.RA";
    case 'E': return "EXITINFO.BBS";
    case 'D': return "DORINFO1.DEF";
    case 'U': return "USERON.BBS";
    default: return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDoor door;
  fuzz::MemoryFiles& files = door.files();
  for (const fuzz::Section& s : fuzz::splitSections(data, size)) {
    const char* name = fileForTag(s.tag);
    if (!name) continue;
    if (std::islower(s.tag)) {
      files.remove(name);
    } else {
      files.put(name, s.bytes);
    }
  }
  std::string exitInfoBefore;
  if (const std::string* e = files.get("EXITINFO.BBS")) exitInfoBefore = *e;

  Runtime& rt = *door.rt;
  DoorSession& session = rt.session;
  DoorExit end{0, false, {}};
  try {
    initRuntime(rt);
    openDoor(rt);
    FUZZ_CHECK(session.bbsFound && session.exitInfoLoaded);
    FUZZ_CHECK(session.exitInfo.minutesLeft() != 0);
    if (session.userOnFound) {
      FUZZ_CHECK(session.userOn.name() == session.exitInfo.name());
      FUZZ_CHECK(session.nodeNumber == session.userOn.line());
    }
  } catch (const DoorExit& e) {
    // Ending with 0 is the door's own decision (no BBS, no EXITINFO.BBS);
    // 1 a drop file that cannot be used (DORINFO1.DEF without a
    // RemoteAccess system); anything else must be a fatal error with its
    // place.
    const bool dropFileOnly = !files.get("CONFIG.RA") && !files.get("EXITINFO.BBS");
    FUZZ_CHECK(e.code == 0 || e.fatal || (e.code == 1 && dropFileOnly));
    end = e;
  }
  // A drop-file session (DORINFO1.DEF alone) writes no EXITINFO.BBS.
  const bool wasRead = session.exitInfoLoaded && !session.dropFileSession;
  door.end(end);

  if (wasRead) {
    const std::string* after = files.get("EXITINFO.BBS");
    FUZZ_CHECK(after != nullptr && after->size() >= ExitInfoRecord::kSize);
    if (exitInfoBefore.size() > ExitInfoRecord::kSize) {
      FUZZ_CHECK(after->compare(ExitInfoRecord::kSize, std::string::npos, exitInfoBefore,
                                ExitInfoRecord::kSize, std::string::npos) == 0);
    }
  }
  return 0;
}
