// The runtime's own options on a door's command line.
#pragma once

#include <string>
#include <vector>

#include "platform/linux_platform.h"

namespace vesk {

struct DoorCommandLine {
  platform::LinuxOptions options;  // from --port and --console
  std::string dropFile;            // from --dropfile
  std::vector<std::string> rest;   // every other argument, in order
};

// Takes --port WHERE, --console PATH and --dropfile PATH (also written
// --port=WHERE) out of
// argv[1..argc-1]; "--" ends the runtime's options, and everything after it
// is the door's. False, with the reason in `error`, when an option lacks
// its value.
bool parseDoorCommandLine(int argc, const char* const* argv, DoorCommandLine& out,
                          std::string& error);

}  // namespace vesk
