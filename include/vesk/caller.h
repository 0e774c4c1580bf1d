// What the BBS told the door about its caller, and the BBS's records.
#pragma once

#include <string>

namespace vesk {

// A copy of the caller's data as the door opened, from the BBS's drop files
// (EXITINFO.BBS, USERON.BBS and DORINFO1.DEF of the node, or another host's
// drop file). The name and the speed are those of the caller's USERON.BBS
// record where the BBS wrote one, else EXITINFO.BBS's (neither a missing
// USERON.BBS record nor one at speed 0 makes a remote caller look local:
// baud is 0 only for a local log-on). The time left changes
// while the door runs: ask Door::minutesLeft for it.
struct CallerInfo {
  std::string name;      // the caller's full name as the BBS knows it
  std::string handle;    // the alias; empty when the caller has none
  std::string location;  // city or location the caller gave
  // The caller's number in the BBS's user file, as the BBS gives it (the
  // record number in EXITINFO.BBS, the user record a drop file names): a
  // door keys its own per-caller files on it. -1 when the BBS gives none.
  long userNumber = -1;
  unsigned security = 0;      // security level
  unsigned timesCalled = 0;   // calls to the BBS, this one included
  unsigned screenLength = 0;  // lines of the caller's screen; 0 when unknown
  unsigned baud = 0;          // connection speed; 0 for a local log-on
  unsigned node = 1;          // the BBS line (node) the caller is on
  bool local = true;          // a local log-on: no caller on a line
  bool ansi = false;          // the caller's terminal takes ANSI sequences
  bool avatar = false;        // the caller's terminal takes AVATAR codes
};

// One user of the BBS's user file.
struct UserEntry {
  std::string name;    // the full name as the BBS knows it
  std::string handle;  // the alias; empty when the user has none
  unsigned security = 0;
};

// What a RemoteAccess system's configuration names, as it names it.
struct BbsConfig {
  std::string systemDirectory;       // the BBS's system directory
  std::string messageBaseDirectory;  // where the user file USERS.BBS is
};

// A local date and time.
struct DateTime {
  int year = 1980;
  int month = 1;      // 1-12
  int day = 1;        // 1-31
  int dayOfWeek = 0;  // 0 Sunday to 6 Saturday
  int hour = 0;       // 0-23
  int minute = 0;
  int second = 0;
};

}  // namespace vesk
