// Key input fed arbitrary bytes: the caller's bytes arrive on the simulated
// line and the sysop's on the local keyboard, and the door takes keys as it
// does while it waits (pollKeys, getKey), translating the caller's control
// characters and ANSI cursor sequences to the local keyboard's form and
// running the sysop's hotkeys. The first byte says how many of the bytes
// that follow are the sysop's; the rest are the caller's. When the bytes
// are used up the caller hangs up (and a sysop prompt still open is
// answered with Esc). Checks: keys come out as whole keys (an
// extended key's 0 is always followed by its scan code), the key buffers
// stay bounded, and the hang-up ends the door with exit code 0 within a few
// seconds of virtual time; only the runtime's own DoorExit ends a run.
#include <cstddef>
#include <cstdint>

#include "door_fuzz.h"
#include "input/keys.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t local = std::min<size_t>(data[0], size - 1);

  fuzz::FuzzDoor door;
  if (!door.open(fuzz::CallerTerminal::Ansi)) std::abort();
  platform::SimPlatform& sim = door.sim;
  Runtime& rt = *door.rt;
  // The local keyboard delivers an extended key as 0 and its scan code
  // together; a 0 at the end of the sysop's bytes has no scan code and is
  // left out.
  for (size_t i = 1; i <= local; ++i) {
    if (data[i] == 0 && i == local) break;
    sim.keys().press(data[i]);
    if (data[i] == 0) sim.keys().press(data[++i]);
  }
  for (size_t i = 1 + local; i < size; ++i) sim.line.input.push_back(data[i]);
  // A sequence left open at the end of the bytes (ESC "[") waits for the
  // caller; the hang-up that follows must end that wait too.
  const uint64_t hangUpAt = sim.simClock().elapsedMs() + 60000;
  sim.at(hangUpAt, [&sim] { sim.line.carrier = false; });
  // The paging and security hotkeys ask the sysop, who just pressed them,
  // and read the local keyboard alone until answered; once the scripted
  // keys are used up the sysop answers with Esc.
  for (uint64_t k = 0; k < 4; ++k) {
    sim.at(hangUpAt + 1000 * k, [&sim] { sim.keys().press(27); });
  }

  DoorExit end{-1, false, {}};
  bool ended = false;
  try {
    // Each round takes at most one key from each side, so the rounds are
    // bounded by the bytes (a hotkey may read some itself).
    for (size_t round = 0; round < 2 * size + 16; ++round) {
      if (sim.line.input.empty() && sim.keys().pending() == 0 && rt.keys.localKeys.empty() &&
          rt.keys.remoteKeys.empty()) {
        break;
      }
      if (!pollKeys(rt)) continue;
      if (getKey(rt) == 0) {
        // An extended key: its scan code is there at once.
        FUZZ_CHECK(!rt.keys.localKeys.empty() || !rt.keys.remoteKeys.empty());
        getKey(rt);
      }
      FUZZ_CHECK(rt.keys.localKeys.size() <= 256 && rt.keys.remoteKeys.size() <= 256);
    }
    sim.line.carrier = false;
    doorDelay(rt, 5000);
  } catch (const DoorExit& e) {
    end = e;
    ended = true;
  }
  // A hang-up (or the sysop's own hang-up or quit key) ends the door with 0;
  // a fatal error carries its place.
  FUZZ_CHECK(ended);
  FUZZ_CHECK(end.code == 0 || end.fatal);
  FUZZ_CHECK(sim.simClock().elapsedMs() <= hangUpAt + 10000);
  door.end(end);
  return 0;
}
