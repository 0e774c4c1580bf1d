// The gate's rule for every end before the caller passed: the BBS must not
// take the caller back as if the check had been made.
#pragma once

namespace vesk {
struct Runtime;
struct GateState;

// Whether the door's end leaves the caller's record as it is: the caller
// passed (or met no challenge), or the sysop ended the session at the
// console (quit, hang-up, lock-out keep their own outcome).
bool endKeepsOutcome(const GateState& gate);

// Sends a caller who did not pass back so the BBS cannot let them on: the
// record goes back with no time left, so the BBS ends the call even where
// the line could not be dropped; where the record cannot be written back,
// the line is hung up instead. Never throws: it runs while the door ends.
// A session from a host's drop file is kept off the host by keepOffHost;
// DOOR.SYS gets no time as well when the door ends.
void failClosed(Runtime& rt);

// A caller of a drop-file session who did not pass: hung up where the door
// holds the real line (a serial line, the caller's own telnet socket),
// else the line is held until the caller is gone or the host ends the door.
void keepOffHost(Runtime& rt);

// Lowers DTR on the caller's link (a socket is shut down) until the carrier
// goes, within a bound (cut short by a termination request), then lets a
// line still held go too. A caller whose
// link was never opened (the door ended before it got that far) has it
// opened for this. Nothing happens for a local caller.
void hangUpCaller(Runtime& rt);

// Makes the sysop's quit, hang-up and lock-out keys mark their end as the
// sysop's own before it comes.
void markSysopEnds(Runtime& rt, GateState& gate);
}  // namespace vesk
