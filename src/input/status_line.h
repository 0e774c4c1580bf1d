// The sysop's status line on the two bottom rows of the local screen.
#pragma once

#include <cstdint>

namespace vesk {
struct Runtime;
void showStatusPage(Runtime& rt, uint8_t page);
void refreshStatus(Runtime& rt);
}  // namespace vesk
