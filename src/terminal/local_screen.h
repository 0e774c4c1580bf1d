// The local screen: AVATAR filter, ANSI emulation, area operations, and
// screen save/restore.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
struct Runtime;

struct ScreenSaveBlock {
  std::vector<uint8_t> bytes;  // 8-byte header, then character/attribute pairs
};

// One character of output through the AVATAR filter: gives back the text
// that goes on as it is. A command it completes is carried out on the local
// screen and sent on whole, except a repeat command (^V^Y), whose pattern
// written out is left in `expansion`: the writer puts that through the
// whole output path before the text after the command.
std::string avatarFilter(Runtime& rt, uint8_t ch, std::string& expansion);
// Whether avatarFilter would give `ch` back as it is: no AVATAR command is
// being collected (avatarFilterIdle) and `ch` starts none.
bool avatarFilterPasses(const Runtime& rt, uint8_t ch);
bool avatarFilterIdle(const Runtime& rt);
// ^L (clear screen), ^V (a command follows) and ^Y (repeat a character).
constexpr bool startsAvatarCommand(uint8_t ch) { return ch == 12 || ch == 22 || ch == 25; }
// Where an AVATAR command stands once `collected` (its bytes so far, the
// first one starting a command) has its latest byte: still collecting, no
// command after all (the bytes are text), or complete. The filter decides by
// this, and so does code that must pass over a command's argument bytes.
enum class AvatarStep { kCollecting, kText, kComplete };
AvatarStep avatarStep(const std::string& collected);
void renderLocal(Runtime& rt, uint8_t ch);
// renderLocal for each character of `text`, in order.
void renderLocalText(Runtime& rt, std::string_view text);
std::unique_ptr<ScreenSaveBlock> saveScreen(Runtime& rt, uint8_t left, uint8_t top,
                                            uint8_t width, uint8_t height);
void restoreScreen(Runtime& rt, std::unique_ptr<ScreenSaveBlock> block);
}  // namespace vesk
