// Keeping a caller who did not pass off the BBS where the door can neither
// hang the line up nor hand a record back that the host reads: the door
// keeps the line, so the host does not get the caller back.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "terminal/fossil.h"  // holdsRealLine

namespace vesk {
struct Runtime;

// Holds the line: reads and throws away whatever the caller and the local
// keyboard send, sleeping in the platform's wait between, until the caller
// is gone (carrier lost) or the host asks the door to end (SIGHUP,
// SIGTERM). Returns at once for a local caller.
void holdLine(Runtime& rt);

// Holds each of `links` in the same way, together, until the caller is
// gone from all of them or the host asks the door to end: for a set-up that
// failed before the door knew which of them carries the caller.
void holdLinks(Runtime& rt, const std::vector<platform::Link*>& links);

}  // namespace vesk
