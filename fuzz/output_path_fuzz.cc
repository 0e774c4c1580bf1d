// The door's output path fed arbitrary text: everything the runtime writes
// while the door is open passes the text device (AVATAR filter of
// the local screen, the backquote and ^F/^K code interpreter), goes to the
// caller and is drawn on the local console with its ANSI emulation. The
// first byte picks the caller's terminal (plain, ANSI, AVATAR) and the size
// of the writes; the rest is written. A wait the text asks for (a key
// prompt, a More prompt) ends when the caller hangs up, which the simulated
// line does after two minutes of virtual time. Checks: an end of the door
// (a hang-up, a fatal error) is the runtime's own DoorExit, the end-of-
// program handling completes, and the console's window is a valid
// rectangle with the cursor inside it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text_output.h"
#include "door_fuzz.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const auto terminal = static_cast<fuzz::CallerTerminal>(mode % 3);
  // Pieces of 1 to 64 bytes, or the whole text in one write.
  const size_t piece = (mode >> 2) == 0 ? size : (mode >> 2);

  fuzz::FuzzDoor door;
  if (!door.open(terminal)) std::abort();  // the sample system always opens
  platform::SimPlatform& sim = door.sim;
  sim.at(sim.simClock().elapsedMs() + 120000, [&sim] { sim.line.carrier = false; });

  DoorExit end{0, false, {}};
  try {
    for (size_t pos = 1; pos < size; pos += piece) {
      writeText(*door.rt, std::string_view(reinterpret_cast<const char*>(data + pos),
                                           std::min(piece, size - pos)));
    }
  } catch (const DoorExit& e) {
    end = e;
  }
  platform::Console& con = sim.console();
  const platform::Window& w = con.window();
  FUZZ_CHECK(1 <= w.left && w.left <= w.right && w.right <= platform::Console::kColumns);
  FUZZ_CHECK(1 <= w.top && w.top <= w.bottom && w.bottom <= platform::Console::kRows);
  FUZZ_CHECK(con.cursorColumn() >= w.left && con.cursorColumn() <= w.right);
  FUZZ_CHECK(con.cursorRow() >= w.top && con.cursorRow() <= w.bottom);
  door.end(end);
  return 0;
}
