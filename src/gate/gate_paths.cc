#include "gate/gate_paths.h"

#include <string_view>

namespace vesk {

GatePaths gatePaths(const std::string& programDir) {
  constexpr std::string_view kPrograms = "/usr/bin/";
  if (!std::string_view(programDir).ends_with(kPrograms)) {
    return {programDir, programDir, programDir, false};
  }
  // The root keeps its separator: "/" for the system's own.
  const std::string root = programDir.substr(0, programDir.size() - kPrograms.size() + 1);
  return {root + "etc/tolvarin/", root + "var/log/tolvarin/", root + "var/lib/tolvarin/", true};
}

std::string gateConfigFile(const Door& door, const std::string& name) {
  return gatePaths(door.programDirectory()).configDir + name;
}
std::string gateLogFile(const Door& door) {
  return gatePaths(door.programDirectory()).logDir + "tolvarin.log";
}
std::string gateStateFile(const Door& door) {
  return gatePaths(door.programDirectory()).stateDir + "tolvarin.try";
}

}  // namespace vesk
