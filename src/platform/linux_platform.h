// The platform on Linux: the sysop's terminal as console and keyboard, the
// monotonic clock, the host file system, processes, and host links.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vesk::platform {

struct LinuxOptions {
  // Terminal that mirrors the local console and gives the sysop's keys:
  // empty for the controlling terminal, "none" for headless, else a path.
  std::string console;
  // The caller's link setting from --port (see host_link.h), if given.
  std::optional<std::string> port;
};

// Builds the Linux platform. The terminal (when there is one) is in raw mode
// until the platform is destroyed; its settings are also restored when the
// program ends by a signal.
//
// The console is headless with `console` "none", when there is no
// controlling terminal (or the program runs in the background), and when the
// caller's link is standard input and output (the port option or a
// VESK_COM<n> setting starting with "stdio") unless `console` names a
// terminal. A named terminal that cannot be used leaves the console headless
// and says why in `warning` (when given).
std::unique_ptr<Platform> makeLinuxPlatform(const LinuxOptions& options,
                                            std::string* warning = nullptr);

}  // namespace vesk::platform
