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
// Sleeps until the caller's link has bytes, a termination request comes or
// `maxWaitMs` pass, for a wait that takes no keys (the answer to a question
// sent to the caller's terminal). A key waiting on the local console, which
// ends the platform's wait at once, makes it sleep in short steps instead of
// returning at once: the key stays for the door's key input.
void waitForCallerBytes(Runtime& rt, uint32_t maxWaitMs);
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
// True when the door holds the caller's real line and hanging it up ends
// the call: a serial line, or the caller's own telnet socket. A socket or
// terminal the host relays (fd:N, stdio, a connection the door made to the
// host) is not: closing it only hands the caller back to the host.
bool holdsRealLine(const Runtime& rt);
// Whether a door checking its caller must keep this line rather than let
// it go: the caller is not admitted yet, and the session is a host's drop
// file (no record the host reads back) on a line the host relays, or a
// RemoteAccess session on a line the door cannot drop.
// Dropping it would hand the caller back to the host unchecked; the door's
// end holds it instead.
bool lineHeldForCheck(const Runtime& rt);
// Tells the link whether a stalled caller's line is to be held
// (lineHeldForCheck) instead of given up; again when that changes.
void settleLineHold(Runtime& rt);
void startLink(Runtime& rt);
// Turns the link's code page translation off for an AVATAR caller (who always
// gets code page 437). openPort does this itself; door start-up may call it
// again once the caller's terminal flags are known.
void applyLinkCodePage(Runtime& rt);
}  // namespace vesk
