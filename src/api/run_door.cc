// runDoor: the door program's entry into the runtime on Linux.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "api/door_access.h"
#include "api/door_command_line.h"
#include "platform/linux_platform.h"
#include "vesk/door.h"

namespace vesk {
namespace {

constexpr int kBadCommandLine = 1;
constexpr int kErrInternal = 255;

// The last path component of argv[0], used to prefix error messages: "/opt/games/chess" gives
// "chess". An empty argv or a null first entry gives "door".
std::string programName(int argc, char** argv) {
  std::string name = argc > 0 && argv[0] ? argv[0] : "door";
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

}  // namespace

int runDoor(int argc, char** argv, const DoorBody& body) { return runDoor(argc, argv, body, {}); }

// Failures before the door starts are reported on stderr, since no platform exists yet to show
// them: 1 for a bad command line, 255 for a failed platform setup.
int runDoor(int argc, char** argv, const DoorBody& body, const DoorOptions& options) {
  const std::string name = programName(argc, argv);
  DoorCommandLine line;
  std::string error;
  if (!parseDoorCommandLine(argc, argv, line, error)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return kBadCommandLine;
  }
  // Declared outside the try block because DoorAccess::run borrows it by reference and needs it
  // alive until the door has ended.
  std::unique_ptr<platform::Platform> platform;
  try {
    platform = platform::makeLinuxPlatform(line.options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kErrInternal;
  }
  if (!platform) {
    std::fprintf(stderr, "%s: the console could not be set up\n", name.c_str());
    return kErrInternal;
  }
  // Only the arguments left over by the parse reach the door, without the program name.
  return DoorAccess::run(*platform, std::move(line.rest), body, line.dropFile, options);
}

}  // namespace vesk
