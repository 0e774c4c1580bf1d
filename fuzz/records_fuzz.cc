// The readers of the BBS's records and drop file fed arbitrary files:
// CONFIG.RA, MODEM.RA, EXITINFO.BBS, DORINFO1.DEF and USERON.BBS, packed
// into one input as sections (tag byte, 16-bit length, bytes; see
// fuzz_support.h): 'C', 'M', 'E', 'D', 'U'. A file without a section is
// missing. The files live in memory and are found by name whatever
// directory a damaged record names. The door's start reads them as it does
// at start-up: the BBS and its configuration, the exit information, the
// drop file and the caller's USERON.BBS record. Checks: the only ways out
// are the ends the runtime decides (no BBS, a missing EXITINFO.BBS) and
// fatal errors, and what was read stays inside its record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/sim_platform.h"
#include "session/door_exit.h"
#include "session/runtime.h"
#include "session/startup.h"

using namespace vesk;

namespace {

const char* fileForTag(uint8_t tag) {
  switch (tag) {
    case 'C': return "/ra/CONFIG.RA";
    case 'M': return "/ra/MODEM.RA";
    case 'E': return "/ra/EXITINFO.BBS";
    case 'D': return "/ra/DORINFO1.DEF";
    case 'U': return "/ra/USERON.BBS";
    default: return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietOutput quiet;
  platform::SimPlatform sim;
  auto owned = std::make_unique<fuzz::MemoryFiles>();
  fuzz::MemoryFiles& files = *owned;
  sim.setFiles(std::move(owned));
  sim.proc().programPath_ = "/door/tolvarin";
  sim.proc().env["RA"] = "/ra";
  for (const fuzz::Section& s : fuzz::splitSections(data, size)) {
    if (const char* name = fileForTag(s.tag)) files.put(name, s.bytes);
  }

  Runtime rt(sim);
  DoorSession& session = rt.session;
  try {
    initRuntime(rt);
    detectBbs(rt);
    FUZZ_CHECK(session.bbsFound && session.configLoaded);
    readExitInfo(rt);
    FUZZ_CHECK(session.exitInfoLoaded && session.exitInfo.minutesLeft() != 0);
    readNodeInfo(rt);
    if (session.userOnFound) {
      FUZZ_CHECK(session.userOn.name() == session.exitInfo.name());
      FUZZ_CHECK(session.nodeNumber == session.userOn.line());
    }
  } catch (const DoorExit& e) {
    // Ending with 0 is the door's own decision (no BBS, no EXITINFO.BBS);
    // anything else must be a fatal error with its place.
    FUZZ_CHECK(e.code == 0 || e.fatal);
  }
  // Strings read from damaged records are bounded by their fields.
  FUZZ_CHECK(session.exitInfo.name().size() <= 35);
  FUZZ_CHECK(session.raConfig.sysPath().size() <= 255);
  return 0;
}
