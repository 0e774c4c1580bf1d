// The door API's side door for the runtime's own code and its tests: a door
// body run over any platform (the simulated one in tests). Not installed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vesk/door.h"

namespace vesk {
struct Runtime;

struct DoorAccess {
  // Opens the door over `platform` (multitasker detection, the runtime's
  // initialisation, the door open, on the drop file `dropFile` when one is
  // named), runs `body` with `arguments` as the door's arguments, and
  // returns the exit code of the end, after the end-of-program handling has
  // run. Every end (a DoorExit, out of memory, any other exception) goes
  // through that handling, after the caller is kept off the BBS where
  // `options` asks for that.
  static int run(platform::Platform& platform, std::vector<std::string> arguments,
                 const DoorBody& body, const std::string& dropFile = {},
                 const DoorOptions& options = {});
  // The same over a fresh Runtime a test made (and looks into afterwards).
  static int run(Runtime& rt, std::vector<std::string> arguments, const DoorBody& body,
                 const std::string& dropFile = {}, const DoorOptions& options = {});
  // Runs `fn` with a Door over a runtime a test has prepared by hand (the
  // runtime initialised, the door open or not), with no end handling: an
  // end of the door (a DoorExit) passes through to the caller. The Door's
  // caller() is taken from the runtime as it is at this call.
  static void over(Runtime& rt, const std::function<void(Door&)>& fn);
};

}  // namespace vesk
