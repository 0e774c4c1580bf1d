// The local screen: AVATAR filter, ANSI emulation, area operations, and
// screen save/restore.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {
struct Runtime;

struct ScreenSaveBlock {
  std::vector<uint8_t> bytes;  // 8-byte header, then character/attribute pairs
};

std::string avatarFilter(Runtime& rt, uint8_t ch);
void renderLocal(Runtime& rt, uint8_t ch);
std::unique_ptr<ScreenSaveBlock> saveScreen(Runtime& rt, uint8_t left, uint8_t top,
                                            uint8_t width, uint8_t height);
void restoreScreen(Runtime& rt, std::unique_ptr<ScreenSaveBlock> block);
}  // namespace vesk
