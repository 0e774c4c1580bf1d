// Links to the caller on Linux: a serial device, an inherited socket or
// terminal descriptor (raw or speaking telnet), or standard input and output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_files.h"
#include "platform/platform.h"

namespace vesk::platform {

struct HostLinkOptions {
  // How long transmit waits for output that does not move (a stalled peer,
  // a line held by flow control) before it gives the caller up: the line is
  // hung up (the socket shut down, DTR dropped) and gaveUp() turns true.
  long long stallMs = 60'000;
  // Asked while transmit waits for room: true ends the wait at once (a
  // termination request), and output is dropped while it stays true.
  std::function<bool()> stopWaiting;
};

// Opens a link from its setting:
//   /dev/...        a serial line (raw termios, DCD carrier, DTR ioctls)
//   fd:N            an inherited socket or terminal descriptor
//   telnet:N        an inherited socket speaking telnet
//   stdio           the caller on standard input and output
// each optionally followed by ":utf8" (code page 437 <-> UTF-8 for text).
// Returns null and sets `error` (when given) if the setting is not valid
// or the link cannot be opened.
//
// An inherited descriptor (fd:N, telnet:N, stdio) stays open when the link
// is closed, so the link can be opened again after an external program; a
// device opened here is closed. A terminal put in raw mode and descriptors
// made non-blocking get their settings back on close. For a socket,
// lowering DTR shuts it down; for other descriptors without modem lines it
// ends the link as if the carrier had dropped.
std::unique_ptr<Link> openHostLink(const std::string& setting,
                                   std::string* error = nullptr,
                                   const HostLinkOptions& options = {});

// The setting for 0-based COM port `comPort`: `portOption` (from --port)
// when given, else the environment variable VESK_COM<comPort + 1>.
std::optional<std::string> linkSetting(uint16_t comPort,
                                       const std::optional<std::string>& portOption,
                                       const EnvLookup& env);

}  // namespace vesk::platform
