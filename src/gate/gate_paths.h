// Where the gate keeps its files. A door in a directory of its own (the
// program's, or the one VESK_HOME names) keeps all of them there, as a DOS
// door does. A door installed with the system's programs, in /usr/bin,
// keeps them where the system keeps each kind of file: its configuration
// and screens in /etc/tolvarin/, its intruder log in /var/log/tolvarin/ and
// its record of wrong tries in /var/lib/tolvarin/. A usr/bin/ below another
// directory (an unpacked package, a chroot seen from outside) makes that
// directory the root of the same layout.
#pragma once

#include <string>

#include "vesk/vesk.h"

namespace vesk {

struct GatePaths {
  std::string configDir;  // tolvarin.cfg, tolvarin.ans, bye.ans
  std::string logDir;     // tolvarin.log
  std::string stateDir;   // tolvarin.try
  // The system's layout (the door is installed in usr/bin/).
  bool installed = false;
};

// The directories for a door whose program directory is `programDir`
// (ending with a separator).
GatePaths gatePaths(const std::string& programDir);

// The gate's files of this door: one in the configuration's directory
// (tolvarin.cfg, a screen), the intruder log and the record of wrong tries.
std::string gateConfigFile(const Door& door, const std::string& name);
std::string gateLogFile(const Door& door);
std::string gateStateFile(const Door& door);

}  // namespace vesk
