// The sysop's hotkey procedures.
#pragma once

namespace vesk {
struct Runtime;
// Fills the hotkey table with the runtime's own procedures.
void installDefaultHotkeys(Runtime& rt);
}  // namespace vesk
