// The session's end: the end-of-program handler and the write-backs.
#pragma once

#include <string>
#include <string_view>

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
// Logs a fatal end once, while the door is open: the text of the exception
// that caused it (when `cause` is not empty), then runtimeErrorText. The end
// of the door calls it before it keeps a caller off (so the log tells the
// end in order); endDoor calls it too, and does nothing the second time.
void logFatalEnd(Runtime& rt, const DoorExit& exit, std::string_view cause = {});
}  // namespace vesk
