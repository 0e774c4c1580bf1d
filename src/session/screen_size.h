// The caller's screen size, asked of an ANSI caller's terminal.
#pragma once

#include <optional>
#include <string_view>

namespace vesk {
struct Runtime;

struct CallerScreen {
  int columns = 80;
  int rows = 25;
};

// The row and column a cursor-position report ("ESC [ row ; col R") at the
// end of `received` gives; nullopt until a whole one is there.
std::optional<CallerScreen> reportedPosition(std::string_view received);

// Asks the terminal of an ANSI caller on a line how large its screen is:
// its cursor is sent to the far corner, its position asked for, and then
// put back where the local screen has it. Waits up to a second for the
// answer; what else the caller sent meanwhile stays the caller's input.
// nullopt for other callers and when no answer came.
std::optional<CallerScreen> askScreenSize(Runtime& rt);

}  // namespace vesk
