// Writes a small but complete RemoteAccess 2.x system into a directory, for
// the demo, the tests and a sysop trying the gate out: the BBS's
// configuration, users, caller's drop files, language texts and limits, and
// the gate's own configuration and screens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::sample {

enum class Terminal { Plain, Ansi, Avatar };

struct SampleOptions {
  // The caller: `callerName` when set (matched without regard to case),
  // else the user at `callerIndex` (0-based) of sampleUsers().
  size_t callerIndex = 1;
  std::string callerName;
  Terminal terminal = Terminal::Ansi;
  uint16_t baud = 0;    // 0: a local log-on (DORINFO1.DEF names COM0)
  uint8_t comPort = 1;  // COM port of a remote caller, 1-based
  uint8_t node = 1;
  // Multi-line: CONFIG.RA says so, each node gets a directory NODE<n> with
  // its own EXITINFO.BBS and DORINFO1.DEF, and USERON.BBS a slot per node.
  bool multiLine = false;
  uint8_t nodes = 0;  // node count when multi-line; 0 = max(node, 2)
  uint16_t minutesLeft = 60;
  // tolvarin.cfg line 1: also challenge local callers.
  bool alwaysCheck = true;
  // Where the gate's files go (the program's directory); empty = the BBS's.
  std::string gateDir;
};

struct SampleUser {
  std::string name, handle, location;
  uint16_t security = 0;
  std::string gatePassword;  // empty: the level has no gate password
};

struct GatePassword {
  uint16_t level = 0;
  std::string password;
};

// What was written, for the tool's report and for tests.
struct SampleBbs {
  std::string dir;       // the BBS system directory (RA), ends with "/"
  std::string startDir;  // where the door runs: dir, or dir/NODE<n>/
  std::string gateDir;   // holds tolvarin.cfg and the screens, ends with "/"
  std::vector<SampleUser> users;
  std::vector<GatePassword> gatePasswords;
  size_t callerIndex = 0;
  SampleUser caller;
  uint8_t node = 1;
  std::vector<std::string> files;  // every file written, full paths
};

// The users of the sample USERS.BBS, in record order.
std::vector<SampleUser> sampleUsers();
// The gate passwords of tolvarin.cfg, in table order.
std::vector<GatePassword> sampleGatePasswords();

// Writes the system. Throws std::invalid_argument for options that cannot
// be honoured (unknown caller, a path longer than its record field) and
// std::runtime_error when a file cannot be written.
SampleBbs writeSampleBbs(const std::string& dir, const SampleOptions& options = {});

}  // namespace vesk::sample
