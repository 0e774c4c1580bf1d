// Sessions from the drop files of BBS hosts other than RemoteAccess: which
// file the session comes from, the in-memory session built from it, the
// link it hands over, and what is written back at the end.
#pragma once

#include <string>

namespace vesk {
struct Runtime;
struct DropFile;

// The drop file of this session, or empty for a RemoteAccess session, as
// chooseDropFile (core/drop_files.h) chooses it; a drop file a RemoteAccess
// node's record overrides is kept in session.ignoredDropFile for the log.
// Where more than one kind of drop file is found by looking, the caller is
// refused as for a drop file that cannot be used.
std::string dropFileToUse(Runtime& rt);

// Reads the drop file and fills the session as EXITINFO.BBS would: the
// caller's names, security level, time left, terminal, screen length, node,
// port and the link to use. A file that cannot be used ends the door with
// exit code 1 after saying why on the console and in the log, and after
// keeping the caller off the host where the door has a link (hung up when
// it is the real line, held until the caller or the host ends it else);
// nothing is written back then.
void openDropFileSession(Runtime& rt, const std::string& path);

// The link setting a drop file hands over: the DOOR32.SYS descriptor when
// the process really has it open as a socket (or a terminal), else the
// COM port's own setting, else standard input and output when they are a
// terminal or socket. Empty when none applies.
std::string handOverOf(Runtime& rt, const DropFile& d);

// Writes back what a host reads: DOOR.SYS gets the caller's security level
// and time left in its own lines; the other drop files are left alone.
void writeDropFileBack(Runtime& rt);

// True when the host reads the session's record back at the end (an
// EXITINFO.BBS or DOOR.SYS session).
bool hostReadsRecordBack(const Runtime& rt);

}  // namespace vesk
