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
std::unique_ptr<Platform> makeLinuxPlatform(const LinuxOptions& options);

}  // namespace vesk::platform
