// The caller's link, in the serial driver's terms.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {
struct Runtime;
inline constexpr uint16_t kNoPort = 255;
void setPort(Runtime& rt, uint16_t port);
void openPort(Runtime& rt);
void closePort(Runtime& rt);
uint16_t portStatus(Runtime& rt);
void sendChar(Runtime& rt, uint8_t ch);
void sendString(Runtime& rt, std::string_view s);
uint8_t receiveChar(Runtime& rt);
bool charWaiting(Runtime& rt);
bool carrierPresent(Runtime& rt);
// True once the door gave the caller's line up itself: output that did not
// leave within the link's stall bound or the drain bound. The line was hung
// up; the session ends as on a lost carrier, but the door dropped it.
bool lineGivenUp(Runtime& rt);
void drainOutput(Runtime& rt);
// Hands what is queued for the caller to the system without waiting.
void flushOutput(Runtime& rt);
void purgeOutput(Runtime& rt);
void setDtr(Runtime& rt, bool raise);
void startLink(Runtime& rt);
// Turns the link's code page translation off for an AVATAR caller (who always
// gets code page 437). openPort does this itself; door start-up may call it
// again once the caller's terminal flags are known.
void applyLinkCodePage(Runtime& rt);
}  // namespace vesk
