// Links the door makes itself: it connects to a listener the BBS opened for
// it (a TCP port, usually on loopback, or a Unix socket), and it tells what
// kind of descriptor a drop file's handle really is.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vesk::platform {

// The connected socket for "connect:PORT" (loopback), "connect:HOST:PORT"
// (a name or numeric address; "[::1]:PORT" for IPv6) or "unix:PATH"; `address`
// is the setting without its prefix. The connection is made once per
// process: opening the same setting again (after an external program)
// gives the same socket. -1 with `error` when it cannot be made.
int connectTcpListener(const std::string& address, std::string& error);
int connectUnixListener(const std::string& path, std::string& error);

Platform::HandleKind descriptorKind(int fd);

}  // namespace vesk::platform
