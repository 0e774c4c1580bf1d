// Doors that check their caller before the BBS lets them on (a password
// gate, a caller verification): every end before the caller was admitted
// leaves the caller unable to use the BBS. The state is the Runtime's
// `check`.
#pragma once

#include <string>

namespace vesk {
struct Runtime;

// Starts checking the caller: the sysop's quit, hang-up and lock-out keys
// mark their end as the sysop's own before it comes. Runs after the
// runtime's initialisation (which fills the hotkey table), before the door
// opens.
void startCallerCheck(Runtime& rt);

// Whether the door's end must keep the caller off the BBS: the door checks
// its caller, and the caller was neither admitted nor kept off already, nor
// did the sysop end the session at the console.
bool endKeepsCallerOff(const Runtime& rt);

// Sends a caller who did not pass back so the BBS cannot let them on: the
// record goes back with no time left (written at once), so the BBS ends
// the call even where the line could not be dropped; where the record
// cannot be written back, the line is hung up where the link can drop it,
// else held until the caller is gone or the host ends the door. A session
// from a host's drop file is hung up where the door holds the real line,
// else the line is held; DOOR.SYS gets no time as well when the door ends.
// Never throws: it runs while the door ends.
void keepCallerOff(Runtime& rt);

// Before the check asks the caller anything: the record goes back with no
// time left now, so an end the door cannot handle (a crash, SIGKILL, a
// failed last write) leaves the BBS a caller with no time. Where that write
// fails, the caller is kept off without the record (check.keptOff) and the
// door ends with 0. Nothing happens for a session from a host's drop file.
void writeAheadWithNoTime(Runtime& rt);

// Keeps the caller off every link the door was started with
// (rt.link.callerLinks), for a set-up that failed before the door opened a
// link of its own: each is opened; one that is the caller's real line (a
// serial line, the caller's own telnet socket; in a RemoteAccess session
// any link that can drop the line) is hung up, the rest are held together
// until the caller is gone from all of them or the host ends the door. The
// system log says which, after `why`. Nothing happens for a local caller.
// Never throws.
void keepOffEveryLink(Runtime& rt, const std::string& why);

// Lowers DTR on the caller's link (a socket is shut down) until the carrier
// goes, within a bound (cut short by a termination request), then lets a
// line still held go too. A caller whose link was never opened (the door
// ended before it got that far) has it opened for this. Nothing happens for
// a local caller.
void hangUpCallerLine(Runtime& rt);

// Sends a caller who failed the check away and ends the door with 0: kept
// off (keepCallerOff), then the line dropped, and the session ends as on a
// lost carrier. A local log-on just ends.
[[noreturn]] void turnCallerAway(Runtime& rt);

}  // namespace vesk
