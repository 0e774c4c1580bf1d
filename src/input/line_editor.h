// The line editor and the waits of the text codes, and the key input the
// terminal output acts through.
#pragma once

#include <cstddef>
#include <string>

#include "terminal/text_device.h"

namespace vesk {
struct Runtime;

// The longest line the editor takes: the text device's input buffer less
// the CR LF it ends with.
inline constexpr size_t kLineCapacity = DoorTextDevice::kBufferSize - 2;

// One line edited with the door's keys, echoed through the output path: at
// most `capacity` characters, never more than 126 (further keys are ignored
// until Enter), and CR LF.
std::string readLine(Runtime& rt, size_t capacity = kLineCapacity);

// Gives the terminal output its key input (the Runtime's hooks): the poll
// after each piece of output, the abort keys, the edited line of the body's
// std::cin, and the waits the text codes ask for (^A waits for Enter, ^W
// pauses), which keep the session alive (clock, carrier, hotkeys) as every
// key wait does.
void connectKeyInput(Runtime& rt);
}  // namespace vesk
