// Links to the caller on Linux: a serial device, an inherited socket or
// terminal descriptor (raw or speaking telnet), or standard input and output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_files.h"
#include "platform/platform.h"

namespace vesk::platform {

// Opens a link from its setting:
//   /dev/...        a serial line (raw termios, DCD carrier, DTR ioctls)
//   fd:N            an inherited socket or terminal descriptor
//   telnet:N        an inherited socket speaking telnet
//   stdio           the caller on standard input and output
// each optionally followed by ":utf8" (code page 437 <-> UTF-8 for text).
// Returns null and sets `error` (when given) if the setting is not valid
// or the link cannot be opened.
std::unique_ptr<Link> openHostLink(const std::string& setting,
                                   std::string* error = nullptr);

// The setting for 0-based COM port `comPort`: `portOption` (from --port)
// when given, else the environment variable VESK_COM<comPort + 1>.
std::optional<std::string> linkSetting(uint16_t comPort,
                                       const std::optional<std::string>& portOption,
                                       const EnvLookup& env);

}  // namespace vesk::platform
