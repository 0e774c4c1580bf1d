// The gate's rule for every end before the caller passed: the BBS must not
// take the caller back as if the check had been made.
#pragma once

#include <string>

namespace vesk {
struct Runtime;
struct GateState;

// Whether the door's end leaves the caller's record as it is: the caller
// passed (or met no challenge), or the sysop ended the session at the
// console (quit, hang-up, lock-out keep their own outcome), or the caller
// has been kept off the BBS already.
bool endKeepsOutcome(const GateState& gate);

// Sends a caller who did not pass back so the BBS cannot let them on: the
// record goes back with no time left (written at once), so the BBS ends
// the call even where the line could not be dropped; where the record
// cannot be written back, the caller is kept off without it
// (keepOffWithoutRecord). Never throws: it runs while the door ends.
// A session from a host's drop file is kept off the host by keepOffHost;
// DOOR.SYS gets no time as well when the door ends.
void failClosed(Runtime& rt);

// A caller of a drop-file session who did not pass: hung up where the door
// holds the real line (a serial line, the caller's own telnet socket),
// else the line is held until the caller is gone or the host ends the door.
void keepOffHost(Runtime& rt);

// Where the record cannot end the call: the line is hung up where the link
// can drop it, else held until the caller is gone or the host ends the
// door; the system log says which, after `why`. Never throws.
void keepOffWithoutRecord(Runtime& rt, const std::string& why);

// Before the caller's first try: the record goes back with no time left
// now, so an end the door cannot handle (a crash, SIGKILL, a failed last
// write) leaves the BBS a caller with no time; only a pass gives the time
// back when the door ends. Where that write fails, the caller is kept off
// without the record and the door ends.
void writeAheadNoTime(Runtime& rt, GateState& gate);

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
