// Colour and cursor operations on the local console and the caller's
// terminal (AVATAR, ANSI or plain).
#pragma once

#include <cstdint>

namespace vesk {
struct Runtime;
inline constexpr uint8_t kAnsiColorOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Whether the status line takes the screen's last two rows (rows 24 and 25),
// which neither screen's output may then reach.
bool statusLineShown(const Runtime& rt);
void updateRemoteColor(Runtime& rt);
void setForeground(Runtime& rt, uint8_t color);
void setBackground(Runtime& rt, uint8_t color);
void lowVideo(Runtime& rt);
void highVideo(Runtime& rt);
void gotoXY(Runtime& rt, uint8_t x, uint8_t y);
// Moves the cursor of an ANSI or AVATAR caller with a larger screen beyond
// the local 80 x 25: until the next gotoXY or clear screen, text goes to
// the caller alone. Nothing for a plain caller.
void gotoCallerOnly(Runtime& rt, int x, int y);
void clearScreen(Runtime& rt);
void clearToEol(Runtime& rt);
void repeatChar(Runtime& rt, uint8_t ch, uint8_t count);
}  // namespace vesk
