// Keeping a caller who did not pass off the BBS where the door can neither
// hang the line up nor hand a record back that the host reads: the door
// keeps the line, so the host does not get the caller back.
#pragma once

namespace vesk {
struct Runtime;

// True when the door holds the caller's real line and hanging it up ends
// the call: a serial line, or the caller's own telnet socket. A socket or
// terminal the host relays (fd:N, stdio, a connection the door made to the
// host) is not: closing it only hands the caller back to the host.
bool holdsRealLine(Runtime& rt);

// Holds the line: reads and throws away whatever the caller and the local
// keyboard send, sleeping in the platform's wait between, until the caller
// is gone (carrier lost) or the host asks the door to end (SIGHUP,
// SIGTERM). Returns at once for a local caller.
void holdLine(Runtime& rt);

}  // namespace vesk
