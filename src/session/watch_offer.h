// The node's console offered to watchers (vesk-watch) once the door is open:
// what a listing of watchable nodes says about this session.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {
struct Runtime;

// Lets the platform offer the console for the node (where it can and the
// door's settings want it); its problems go to the system log.
void offerConsoleToWatchers(Runtime& rt);

// The session as a listing shows it, "name=value" lines: the caller's name,
// alias and security level, minutes left, what the door is doing, and how
// many seconds it has run since `startTicks` (a tick count).
std::string describeSession(Runtime& rt, uint32_t startTicks);

}  // namespace vesk
