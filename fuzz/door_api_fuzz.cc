// The public door API's line and key reads fed arbitrary caller bytes: a
// door body reads a secret, a line and a choice, as a door author's would,
// over the simulated platform; when the bytes are used up the caller hangs
// up. Checks: the reads give at most the length asked for and no control
// characters (below 32; the secret not even DEL); no character of the secret reaches the caller's line; every
// run ends (the hang-up ends the door with exit code 0 within virtual
// minutes), and nothing but the door's own end leaves the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/door_access.h"
#include "door_fuzz.h"

using namespace vesk;

namespace {

// At most `most` characters, none of them a control character (below 32).
bool plainText(const std::string& s, size_t most) {
  if (s.size() > most) return false;
  for (char c : s) {
    if (static_cast<uint8_t>(c) < 32) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDoor door;
  platform::SimPlatform& sim = door.sim;
  for (size_t i = 0; i < size; ++i) sim.line.input.push_back(data[i]);
  sim.at(120000, [&sim] { sim.line.carrier = false; });

  size_t sentBeforeSecret = 0, sentAfterSecret = 0;
  std::string secret, line;
  bool bodyFailed = false;
  const int code = DoorAccess::run(sim, {}, [&](Door& d) {
    sentBeforeSecret = sim.line.sent.size();
    secret = d.readSecret(10, '*');
    sentAfterSecret = sim.line.sent.size();
    line = d.readLine(20);
    d.waitForKey("yn");
    if (!plainText(secret, 10) || secret.find('\x7f') != std::string::npos ||
        !plainText(line, 20)) {
      bodyFailed = true;
    }
  });
  if (bodyFailed || code != 0) std::abort();
  // What was echoed while the secret was typed: masks, backspaces and the
  // line end only.
  for (size_t i = sentBeforeSecret; i < sentAfterSecret; ++i) {
    const char c = sim.line.sent[i];
    if (c != '*' && c != '\b' && c != ' ' && c != '\r' && c != '\n') std::abort();
  }
  return 0;
}
