// tolvarin --check: the installation looked at the way the door will run,
// without a caller. The gate's configuration line by line, its screens and
// log, the BBS's files for the current node, and the permissions of the
// files and of the directories other accounts share. One finding a line,
// then a summary; the check fails when the door would not work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/password_hash.h"
#include "platform/host_files.h"

namespace vesk {

enum class CheckLevel { kOk, kWarning, kError };

struct CheckFinding {
  CheckLevel level;
  std::string text;
};

class CheckReport {
 public:
  void ok(std::string text) { add(CheckLevel::kOk, std::move(text)); }
  void warn(std::string text) { add(CheckLevel::kWarning, std::move(text)); }
  void error(std::string text) { add(CheckLevel::kError, std::move(text)); }
  void add(CheckLevel level, std::string text) { findings_.push_back({level, std::move(text)}); }

  const std::vector<CheckFinding>& findings() const { return findings_; }
  size_t count(CheckLevel level) const;
  // The door would work: no errors (warnings allowed).
  bool passed() const { return count(CheckLevel::kError) == 0; }

 private:
  std::vector<CheckFinding> findings_;
};

// What the check read from tolvarin.cfg, as the gate would read it.
struct GateConfigSeen {
  // The gate ends with error 106 at a number that is not one.
  bool badNumber = false;
  // The entries the gate's scan meets, in order: a level and its password
  // line (also the level 0 entry that the end of the file reads as).
  std::vector<std::pair<uint16_t, std::string>> entries;
};

// tolvarin.cfg's whole content read the way the gate reads it (the one
// reading, gate/gate_config.h), each problem with its line number; text
// after a ^Z is an error when it holds level entries the door never reads.
void checkGateConfig(std::string_view text, CheckReport& report, GateConfigSeen* seen = nullptr);

// A screen file's bytes (`size` is the whole file's; `bytes` may be only its
// start when the file is large): present, not empty, and whether anything
// follows its ^Z end-of-file mark.
void checkScreen(const std::string& name, std::string_view bytes, uint64_t size,
                 const std::string& use, CheckReport& report);

// Where the door would run: its program directory (tolvarin.cfg and the
// rest), the node's directory (the current directory) and the environment
// the BBS gives it.
struct InstallPlaces {
  std::string homeDir;  // ends with a separator
  std::string nodeDir;  // ends with a separator
  platform::EnvLookup env;
  // What the BBS's door command gives the door: a drop file named with
  // --dropfile, and the other arguments (one may name a drop file).
  std::string dropFileOption;
  std::vector<std::string> arguments;
};

CheckReport checkInstallation(const InstallPlaces& places);

// How long the check waits for its one try against a hash line, and the
// runner that does so: the try runs in a child process, stopped at
// `limitMs`, so a hash that costs minutes a try cannot hold the check.
inline constexpr unsigned kHashTryLimitMs = 5000;
HashTryRunner boundedHashTry(unsigned limitMs = kHashTryLimitMs);

// The findings one a line ("ok", "WARNING", "ERROR" first), then the summary.
void printReport(const CheckReport& report, std::ostream& out);

// The check for this process: the program's directory (VESK_HOME when set),
// the current directory, the environment, and what followed --check on the
// command line (--dropfile PATH, the door's arguments). Returns the exit
// code: 0 when the door would work, 1 otherwise.
int runInstallCheck(std::ostream& out, const std::string& dropFileOption = {},
                    const std::vector<std::string>& arguments = {});

}  // namespace vesk
