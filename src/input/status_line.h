// The sysop's status line on the two bottom rows of the local screen.
#pragma once

#include <cstdint>

namespace vesk {
struct Runtime;
void showStatusPage(Runtime& rt, uint8_t page);
void refreshStatus(Runtime& rt);
// The status line's colour from the BBS configuration.
uint8_t statusColour(const Runtime& rt);
// The caller's age in whole years from the stored birth date (MM-DD-YY) and
// today's date; 0 when the birth date is not a date.
int callerAge(Runtime& rt);
}  // namespace vesk
