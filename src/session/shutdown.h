// The session's end: the end-of-program handler and the write-backs.
#pragma once

#include <string>

#include "core/door_exit.h"

namespace vesk {
struct Runtime;
// Runs the end-of-program handling for an end described by `exit` and
// returns the exit code the program ends with.
int endDoor(Runtime& rt, const DoorExit& exit);
void writeExitInfo(Runtime& rt);
void updateUserOn(Runtime& rt);
// The runtime log's line for a fatal error: "Runtime error N at XXXX:YYYY
// within door, back to the BBS.".
std::string runtimeErrorText(const DoorExit& exit);
}  // namespace vesk
