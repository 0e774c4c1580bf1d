#include "gate/gate_paths.h"

#include <string_view>

namespace vesk {

GatePaths gatePaths(const std::string& programDir) {
  constexpr std::string_view kPrograms = "usr/bin/";
  const bool installed =
      programDir.size() >= kPrograms.size() + 1 &&
      programDir.compare(programDir.size() - kPrograms.size(), kPrograms.size(), kPrograms) == 0 &&
      programDir[programDir.size() - kPrograms.size() - 1] == '/';
  if (!installed) return {programDir, programDir, programDir, false};
  const std::string root = programDir.substr(0, programDir.size() - kPrograms.size());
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
