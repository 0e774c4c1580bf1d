// The installation check: every finding is worded for the sysop, says what
// the door would do about it, and, where there is one, what to do.
#include "gate/install_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include "core/bbs_system.h"
#include "core/drop_files.h"
#include "core/records.h"
#include "gate/gate_commands.h"
#include "gate/gate_paths.h"
#include "gate/gate_config.h"
#include "gate/password_hash.h"
#include "platform/file_status.h"
#include "platform/linux_process.h"
#include "platform/watch_dir.h"
#include "util/strings.h"

namespace vesk {
namespace {

using platform::EntryKind;
using platform::EntryStatus;

// Bounds of what the check reads: no configuration is this large, and a
// screen's start says all the check needs to know.
constexpr uint64_t kConfigMax = 1 << 20;
constexpr uint64_t kScreenReadMax = 4 << 20;
// A screen this large takes minutes to reach a caller at modem speed.
constexpr uint64_t kScreenLarge = 64 << 10;
constexpr size_t kLinksShownPerDir = 10;
constexpr uint16_t kFirstCompatibleVersion = 0x200;
// What the door does when it finds no RemoteAccess system.
const std::string kNoBbs =
    "the door finds no BBS (\"No BBS system detected, halting !\"), ends with 0 and writes "
    "nothing back";
// A hash whose try takes longer than this keeps callers waiting.
constexpr double kSlowTryMs = 250;

// Makes file content fit to print in a finding: a control byte becomes a caret and the character
// 64 above it, so ESC (27) prints as ^[ and ^Z (26) as ^Z, while 127 prints as ^?. Bytes from 128
// on pass unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where plain char is signed, bytes from 128 on are negative and would pass the test for
    // control characters below; the cast keeps them out of it.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "^%c", u == 127 ? '?' : static_cast<char>(u + 64));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The mask drops the file type bits and keeps the set-id and sticky bits, so 0100644 gives "0644"
// and a sticky shared directory gives "1777".
std::string modeText(uint32_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// Zero takes the plural form, as in "0 errors".
std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ------------------------------------------------------ tolvarin.cfg --

// The lines of a DOS text file: CR LF, a lone CR or a lone LF ends a line;
// a last line without a line end is a line too.
std::vector<std::string> splitLines(std::string_view text) {
  // Empty lines are kept, because the gate's lines are found by position: "A", CR, CR, "B" gives
  // three lines, the middle one empty.
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string holds an unspecified value, so it must be emptied before the next line
      // is collected.
      line.clear();
      // Steps over the LF of a CR LF pair. Otherwise each such pair would yield an extra empty
      // line and shift the line numbers that the findings name.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  // A line end at the very end of the text adds no empty line: "A" CR LF is one line. checkTable
  // relies on this to tell a table that ends cleanly from one followed by blank lines.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string lineRef(size_t line) { return "tolvarin.cfg line " + std::to_string(line); }

// Lines 1 to 4. Returns false when the gate would end at them.
bool checkSettings(const GateConfigText& cfg, CheckReport& report, GateConfigSeen& seen) {
  const std::string& first = cfg.firstLine;
  if (!cfg.alwaysCheck && upperCase(trim(first)) == "ON") {
    report.warn(lineRef(1) + ": " + quoted(first) +
                " does not turn on the check of local callers: only ON or on, alone on the "
                "line, does");
  }

  if (cfg.maskMissing) {
    report.warn(lineRef(2) + ": missing: there is no mask character, column or row");
  } else if (cfg.maskLineEmpty) {
    report.warn(lineRef(2) +
                ": empty: the mask character becomes the line end and line 3 is skipped, so "
                "the column and row are read from line 4 on");
  } else if (cfg.maskChar < 32) {
    report.warn(lineRef(2) + ": the mask character is a control character (" +
                quoted(std::string(1, static_cast<char>(cfg.maskChar))) + ")");
  }

  const char* what[2] = {"column", "row"};
  const GateNumber* number[2] = {&cfg.column, &cfg.row};
  const int limit[2] = {80, 25};
  int value[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const GateNumber& n = *number[k];
    if (!n.valid) {
      report.error(lineRef(n.line) + ": the " + what[k] + " " + quoted(n.text) +
                   " is not a number: the door ends with exit code 106 for every caller");
      seen.badNumber = true;
      return false;
    }
    if (n.atEnd) {
      report.warn(std::string("tolvarin.cfg: the file ends before the password field's ") +
                  what[k] + ": it is taken as 0");
    }
    value[k] = n.low16() & 0xFF;  // only the low byte positions
  }
  const bool fits = value[0] >= 1 && value[0] + 9 <= limit[0] && value[1] >= 1 &&
                    value[1] <= limit[1];
  if (!fits) {
    report.warn("tolvarin.cfg: the password field at column " + std::to_string(value[0]) +
                ", row " + std::to_string(value[1]) +
                " does not fit the 80 x 25 screen (ten columns wide)");
  }
  report.ok(std::string("tolvarin.cfg: local callers (baud 0) are ") +
            (cfg.alwaysCheck ? "challenged too (line 1 is ON)" : "not challenged") +
            "; the password field is at column " + std::to_string(value[0]) + ", row " +
            std::to_string(value[1]));
  return true;
}

// Lines 16 on, entry by entry as the gate scans them.
void checkTable(const GateConfigText& cfg, CheckReport& report, GateConfigSeen& seen) {
  std::map<uint16_t, size_t> firstLineOfLevel;
  size_t hashed = 0, clear = 0, unusable = 0;
  for (const GateTableEntry& e : cfg.entries) {
    const GateNumber& n = e.level;
    if (n.atEnd) {
      // The gate reads at least one entry, and reads one more after blank
      // lines at the end: level 0 with an empty password.
      report.warn(std::string("tolvarin.cfg: ") +
                  (&e == &cfg.entries.front() ? "there is no password table (line 16 on)"
                                              : "the blank lines at the end of the file") +
                  " read as an entry for level 0 with an empty password: callers at level 0 "
                  "get in by pressing Enter");
      seen.entries.emplace_back(0, "");
      break;
    }
    const uint16_t level = n.low16();
    const std::string levelText = "level " + std::to_string(level);
    if (n.value < 0 || n.value > 0xFFFF) {
      report.warn(lineRef(n.line) + ": the level " + n.text + " is out of range and is read as " +
                  std::to_string(level));
    }
    if (auto [it, fresh] = firstLineOfLevel.emplace(level, n.line); !fresh) {
      report.warn(lineRef(n.line) + ": " + levelText + " already has an entry on line " +
                  std::to_string(it->second) +
                  ": its callers must give both passwords, one after the other");
    }

    if (e.passwordMissing) {
      report.error(lineRef(n.line) + ": " + levelText +
                   " has no password line after it: the gate reads an empty password, so "
                   "Enter alone lets its callers in");
      seen.entries.emplace_back(level, "");
      return;
    }
    const std::string& password = e.password;
    seen.entries.emplace_back(level, password);
    const std::string where = lineRef(e.passwordLine) + " (" + levelText + ")";
    if (isPasswordHash(password)) {
      const HashCheck hash = checkPasswordHash(password, boundedHashTry());
      if (hash.problem) {
        report.error(where + ": " + *hash.problem +
                     ": nobody at this level can pass; make the line again with tolvarin --hash");
        ++unusable;
      } else {
        ++hashed;
        if (hash.legacy) {
          report.warn(where + ": a hash of a retired method, easy to break if the file is "
                              "read: make a new one with tolvarin --hash");
        }
        if (hash.tooSlowToTime) {
          report.warn(where + ": one try against this hash takes more than " +
                      std::to_string(kHashTryLimitMs / 1000) +
                      " s here (the check stopped it there): every caller at this level waits "
                      "that long after Enter, and many nodes at once load the machine; make a "
                      "cheaper one with tolvarin --hash");
        } else if (hash.tryMs > kSlowTryMs) {
          report.warn(where + ": one try against this hash took " +
                      std::to_string(static_cast<long>(hash.tryMs)) +
                      " ms here: the caller waits that long after Enter, and many nodes at "
                      "once load the machine; tolvarin --hash makes a cheaper one");
        }
      }
    } else if (password.size() > kPasswordFieldWidth) {
      report.error(where + ": the password has " + std::to_string(password.size()) +
                   " characters but the field takes ten: nobody at this level can pass");
      ++unusable;
    } else if (password.empty()) {
      report.warn(where + ": the password is empty: Enter alone lets the caller in");
      ++clear;
    } else {
      if (password.back() == ' ' || password.back() == '\t') {
        report.warn(where + ": the password ends with a blank, which callers must type too");
      }
      ++clear;
    }
  }
  if (cfg.badLevel) {
    report.error(lineRef(cfg.badLevel->line) + ": the level " + quoted(cfg.badLevel->text) +
                 " is not a number: the door ends with exit code 106 for every caller it "
                 "checks");
    seen.badNumber = true;
    return;
  }

  if (firstLineOfLevel.empty()) return;
  std::string summary = "tolvarin.cfg: " + plural(hashed + clear + unusable, "entry", "entries") +
                        " for " + plural(firstLineOfLevel.size(), "level", "levels") + ": " +
                        std::to_string(hashed) + " hashed, " + std::to_string(clear) +
                        " in clear text";
  if (unusable > 0) summary += ", " + std::to_string(unusable) + " that nobody can pass";
  if (clear > 0) summary += "; tolvarin --hash makes a hashed line";
  report.ok(summary);
}

// Text after a ^Z, which the door never reads: a file joined with DOS
// "copy a+b" holds one between its parts, and the levels of the second
// part then have no password at all.
// Other text there (an editor's, a SAUCE record) is none of the door's.
void checkEndMark(const GateConfigText& cfg, CheckReport& report) {
  if (cfg.endMarkLine == 0) return;
  const std::vector<uint16_t> levels = levelsIn(cfg.afterEndMark);
  if (!levels.empty()) {
    std::string list;
    for (uint16_t level : levels) {
      const std::string text = std::to_string(level);
      if (list.size() > 60) {
        list += ", ...";
        break;
      }
      list += (list.empty() ? "" : ", ") + text;
    }
    report.error(lineRef(cfg.endMarkLine) +
                 ": the ^Z (the DOS end-of-file mark) ends the file for the door, and the "
                 "text after it holds level entries (" +
                 plural(levels.size(), "entry", "entries") + ": level " + list +
                 ") that the door never reads, so they ask no caller for a password; take "
                 "the ^Z out (joining files with copy a+b leaves one)");
  }
}

// ------------------------------------------------------------ files --

// What one path is and whether its content could be read, bounded.
struct Probe {
  // The path after mapping to the host's file system, kept for later questions about permissions.
  std::string hostPath;
  EntryStatus status;
  // Stays 0 when no open was tried, so it says something only for the kinds that probe opens.
  int openError = 0;
  // May be shorter than size, because of the caller's read limit or a read that stopped early.
  std::string bytes;
  // The whole file's size as the opened file gives it; 0 when it was not opened.
  uint64_t size = 0;
};

class Checker {
 public:
  Checker(const InstallPlaces& places, CheckReport& report)
      : places_(places), report_(report), fs_(platform::makeHostFileSystem(places.env)) {}

  void run() {
    // Names the host gave are taken as given, as the door takes them.
    for (const std::string& name : givenNames()) fs_->takeAsGiven(name);
    checkDoorDirectory();
    const std::string drop = dropFileToCheck();
    if (dropFileRefused_) {
      checkSharedDirectory("node directory", places_.nodeDir);
    } else if (drop.empty()) {
      checkBbs();
    } else {
      checkDropFileSession(drop);
    }
  }

 private:
  // As the door maps it: a name the host gave is taken as given.
  std::string hostPath(const std::string& path) { return fs_->hostPath(path); }

  // Looks at the entry before opening it, then reads up to readMax bytes. Failures are kept in the
  // result and not reported, so that usable can word them according to whether the file is
  // required.
  Probe probe(const std::string& path, uint64_t readMax) {
    Probe p;
    p.hostPath = hostPath(path);
    p.status = platform::entryStatus(p.hostPath);
    // Only regular files (or links, which the door may follow) are opened:
    // a FIFO would hold the check as it would hold the door.
    if (p.status.kind != EntryKind::kRegular && p.status.kind != EntryKind::kSymlink) return p;
    std::unique_ptr<platform::File> f;
    p.openError = fs_->open(path, platform::kAccessRead, f);
    if (p.openError != 0) return p;
    p.size = f->size();
    // The buffer is sized by the smaller of the two, so a huge file costs no more memory than the
    // caller's limit.
    const uint64_t want = std::min(p.size, readMax);
    p.bytes.resize(static_cast<size_t>(want));
    size_t have = 0;
    // One read may return less than was asked for, so reading goes on until the buffer is full,
    // the file ends or an error comes.
    while (have < p.bytes.size()) {
      size_t got = 0;
      if (f->read(p.bytes.data() + have, p.bytes.size() - have, got) != 0 || got == 0) break;
      have += got;
    }
    // Cuts off the unfilled rest, which would otherwise look like zero bytes of the file.
    p.bytes.resize(have);
    f->close();
    return p;
  }

  // The common part of a file's findings: links and other kinds. False when
  // the file cannot be used (after an error finding, or a warning when it
  // is optional).
  // A file that is there but out of this account's reach (a directory on
  // the way or the file keeps it out) is told apart from a missing one:
  // `outOfReach` says what the door then does.
  bool usable(const std::string& label, const Probe& p, bool required, const std::string& missing,
              const std::string& outOfReach = "the door, run as this account, cannot read it "
                                              "either") {
    auto problem = [&](const std::string& text) {
      if (required) {
        report_.error(label + ": " + text);
      } else {
        report_.warn(label + ": " + text);
      }
    };
    switch (p.status.kind) {
      case EntryKind::kMissing:
        if (p.status.error == EACCES || p.status.error == EPERM) {
          problem("cannot be read (permission denied): " + outOfReach + reachHint(p.hostPath));
        } else {
          problem(missing);
        }
        return false;
      case EntryKind::kRegular:
        break;
      case EntryKind::kSymlink:
        report_.warn(label + ": a symbolic link (to " + p.status.linkTarget +
                     "); in a shared directory a link may have been planted by another account");
        break;
      default:
        report_.error(label + ": " + platform::kindName(p.status.kind) +
                      ", not a regular file: the door could hang on it or read the wrong data");
        return false;
    }
    if (p.openError != 0) {
      problem("cannot be opened for reading (error " + std::to_string(p.openError) + ")" +
              groupHint_);
      return false;
    }
    return true;
  }

  // How this account gets at a file out of its reach: an installed door's
  // own files are the tolvarin group's; elsewhere, whose directory (or
  // file) keeps it out.
  std::string reachHint(const std::string& host) const {
    if (!groupHint_.empty() && !configHost_.empty() && host.rfind(configHost_, 0) == 0) {
      return groupHint_;
    }
    const auto block = platform::accessBlock(host);
    if (!block) return {};
    return "; " + block->path + " (mode " + modeText(block->mode) + ", owner " + block->owner +
           ", group " + block->group + ") keeps this account out: run the door as its owner "
           "or as a member of group " + block->group;
  }

  void checkDoorDirectory() {
    const GatePaths paths = gatePaths(places_.homeDir);
    const std::string& home = paths.configDir;
    configHost_ = withSlash(hostPath(home));
    const std::string cfgLabel = "tolvarin.cfg (" + home + ")";
    const Probe cfg = probe(home + "tolvarin.cfg", kConfigMax);
    // An installed door's files are the tolvarin group's: the account that
    // runs doors reads and writes them as a member.
    groupHint_ = paths.installed ? "; the account that runs doors must be in the tolvarin group "
                                   "(adduser ACCOUNT tolvarin, then log in again)"
                                 : "";
    const std::string missing =
        "not found: the door ends with exit code 1; " +
        std::string(paths.installed
                        ? "the package installs it there, or set VESK_HOME to a door directory "
                          "of your own"
                        : "put it in the door's directory (see tolvarin.cfg(5)), or set "
                          "VESK_HOME to the directory that holds it");
    if (usable(cfgLabel, cfg, true, missing,
               "the door cannot read it either and ends with exit code 1 (its start-up "
               "message calls the file missing)")) {
      if (cfg.size > kConfigMax) {
        report_.error(cfgLabel + ": " + std::to_string(cfg.size) +
                      " bytes, far too large for a configuration");
      } else {
        checkGateConfig(cfg.bytes, report_, &config_);
        configRead_ = true;
      }
      const EntryStatus target = followed(cfg);
      if (target.mode & 0002) {
        report_.error(cfgLabel + ": writable by every account (mode " + modeText(target.mode) +
                      "): anyone can change the passwords; chmod 600 it");
      } else if (target.mode & 0004) {
        report_.warn(cfgLabel + ": readable by other accounts (mode " + modeText(target.mode) +
                     "): it holds the passwords; chmod 600 it");
      }
    }

    checkScreenFile(home, "tolvarin.ans", "shown before the password field");
    checkScreenFile(home, "bye.ans", "shown to an intruder");
    checkLog(paths.logDir);
    checkTries(paths.stateDir);
    if (paths.installed) {
      checkSharedDirectory("configuration directory", paths.configDir);
      checkSharedDirectory("log directory", paths.logDir);
      checkSharedDirectory("directory of tolvarin.try", paths.stateDir);
    } else {
      checkSharedDirectory("door directory", home);
    }
  }

  // tolvarin.try: the door counts wrong tries across calls in it, and goes
  // on without it (the tries of a call are then all that count).
  void checkTries(const std::string& dir) {
    const std::string path = hostPath(dir + "tolvarin.try");
    const EntryStatus st = platform::entryStatus(path);
    const std::string label = "tolvarin.try (" + dir + ")";
    const bool writable = st.kind == EntryKind::kMissing ? platform::writableByUs(hostPath(dir))
                                                          : st.kind == EntryKind::kRegular &&
                                                                platform::writableByUs(path);
    if (writable) {
      report_.ok(label + (st.kind == EntryKind::kMissing ? ": not there yet; the door creates it"
                                                         : ": writable"));
    } else {
      report_.warn(label + ": cannot be written: wrong tries are not counted across calls, so "
                           "a caller who hangs up gets three new tries each call" + groupHint_);
    }
  }

  // The status of what a link points to (the permissions that count).
  static EntryStatus followed(const Probe& p) {
    if (p.status.kind != EntryKind::kSymlink) return p.status;
    return platform::targetStatus(p.hostPath);
  }

  void checkScreenFile(const std::string& dir, const std::string& name, const std::string& use) {
    const Probe p = probe(dir + name, kScreenReadMax);
    if (!usable(name, p, false, "not found in " + dir + ": nothing is " + use,
                "nothing is " + use)) {
      return;
    }
    checkScreen(name, p.bytes, p.size, use, report_);
  }

  void checkLog(const std::string& dir) {
    const std::string path = hostPath(dir + "tolvarin.log");
    const EntryStatus st = platform::entryStatus(path);
    const std::string label = "tolvarin.log (" + dir + ")";
    switch (st.kind) {
      case EntryKind::kMissing:
        if (platform::writableByUs(hostPath(dir))) {
          report_.ok(label + ": not there yet; the door creates it in its writable directory");
        } else {
          report_.error(label + ": not there, and the directory is not writable: the door "
                                "cannot create its intruder log (it ends with exit code 5)" +
                        groupHint_);
        }
        return;
      case EntryKind::kRegular:
        break;
      case EntryKind::kSymlink:
        // The door writes no file through a link (one planted in a shared
        // directory would aim its lines anywhere), so it cannot open its log.
        report_.error(label + ": a symbolic link (to " + st.linkTarget +
                      "): the door writes through no link, so it ends with exit code 5 for "
                      "every caller; make it a plain file");
        return;
      default:
        report_.error(label + ": " + platform::kindName(st.kind) +
                      ", not a regular file: intruder lines cannot be kept in it");
        return;
    }
    if (platform::writableByUs(path)) {
      report_.ok(label + ": writable, " + plural(st.size, "byte", "bytes"));
    } else {
      report_.error(label + ": not writable: an intruder's attempt cannot be logged (the "
                            "door ends with a file error and the caller is sent away)" +
                    groupHint_);
    }
  }

  // Links, FIFOs and device nodes among a shared directory's entries, and
  // a directory every account may write to.
  void checkSharedDirectory(const std::string& label, const std::string& dir) {
    const std::string host = hostPath(dir);
    const EntryStatus st = platform::entryStatus(host.empty() || host == "/" ? host : trimSlash(host));
    if (st.kind == EntryKind::kMissing) return;
    if ((st.mode & 0002) && !(st.mode & 01000)) {
      report_.warn(label + " " + dir + ": every account may write to it (mode " +
                   modeText(st.mode) + "): others can plant files and links in it");
    }
    size_t total = 0;
    const auto odd = platform::unusualEntries(host, kLinksShownPerDir, &total);
    for (const auto& e : odd) {
      std::string text = label + " " + dir + ": " + e.name + " is " +
                         platform::kindName(e.status.kind);
      if (!e.status.linkTarget.empty()) text += " (to " + e.status.linkTarget + ")";
      report_.warn(text + "; in a shared directory it may have been planted");
    }
    if (total > odd.size()) {
      report_.warn(label + " " + dir + ": and " + std::to_string(total - odd.size()) +
                   " more entries that are not regular files");
    }
    for (const auto& names : platform::caseDuplicates(host)) {
      std::string text;
      for (const auto& n : names) text += (text.empty() ? "" : " and ") + n;
      // A name the host gives that exists exactly as written is read as
      // given; only a name looked up without regard to case meets both.
      const std::string given = givenAmong(host, names);
      if (!given.empty()) {
        report_.warn(label + " " + dir + ": " + text + " differ only in case: the door reads " +
                     given + ", the name the host gives it, as given; another account may have "
                     "planted the other");
        continue;
      }
      report_.warn(label + " " + dir + ": " + text +
                   " differ only in case: one may have been planted beside the BBS's own, so "
                   "the door refuses the name (a caller it needs the file for is not let in)");
    }
  }

  // The names the host gives the door (its drop file), which it takes as
  // given.
  std::vector<std::string> givenNames() const {
    std::vector<std::string> names;
    if (!places_.dropFileOption.empty()) names.push_back(places_.dropFileOption);
    for (const std::string& arg : places_.arguments) {
      if (dropFileKindOf(arg)) names.push_back(arg);
    }
    return names;
  }

  // The one of `names` (entries of the host directory `host`) that a name
  // the host gives leads through or to exactly; empty when none does.
  std::string givenAmong(const std::string& host, const std::vector<std::string>& names) {
    const std::string base = withSlash(host);
    for (const std::string& g : givenNames()) {
      const std::string path = hostPath(g);
      if (path.rfind(base, 0) != 0) continue;
      const std::string entry = path.substr(base.size(), path.find('/', base.size()) - base.size());
      if (std::find(names.begin(), names.end(), entry) != names.end()) return entry;
    }
    return {};
  }

  static std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
  }

  // Stops at one character, so "/" stays "/" while "/bbs/ra//" becomes "/bbs/ra".
  static std::string trimSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }

  // A record file: present, regular, at least one record long. Returns the
  // probe when it can be used.
  std::optional<Probe> recordFile(const std::string& label, const std::string& path, size_t recordSize,
                                  bool required, const std::string& missing) {
    // Reading stops after the first record, but size still covers the whole file, so checkBbs can
    // count the users without loading them.
    Probe p = probe(path, recordSize);
    if (!usable(label, p, required, missing)) return std::nullopt;
    if (p.size < recordSize) {
      const std::string text = label + ": " + plural(p.size, "byte", "bytes") +
                               ", shorter than one record of " + std::to_string(recordSize);
      if (required) {
        report_.error(text + " (the door ends with exit code 100)");
      } else {
        report_.warn(text);
      }
      // An empty result means that the finding has been made already; the caller just goes without
      // the file.
      return std::nullopt;
    }
    return p;
  }

  // The drop file the door would take its caller from, chosen as the
  // runtime chooses it. Empty for a RemoteAccess session.
  std::string dropFileToCheck() {
    const std::string ra = raSystemDirectory(places_.env);
    const bool raSystem = fs_->exists(places_.nodeDir + "Config.RA") ||
                          (!ra.empty() && fs_->exists(withBackslash(ra) + "Config.RA"));
    const DropFileChoice choice =
        chooseDropFile(*fs_, places_.dropFileOption, places_.arguments, raSystem,
                       ra.empty() ? std::string() : withBackslash(ra), places_.nodeDir, 1);
    if (!choice.refusal.empty()) {
      report_.error("node directory: " + choice.refusal +
                    ": the door keeps the caller off and ends with exit code 1");
      dropFileRefused_ = true;
    }
    if (!choice.ignored.empty()) {
      report_.ok(choice.ignored + ": ignored: this RemoteAccess node's EXITINFO.BBS "
                 "describes the caller");
    }
    return choice.path;
  }

  // A session from another host's drop file: the file read as the door reads
  // it, and the link it hands over.
  void checkDropFileSession(const std::string& path) {
    const std::string label = path;
    const Probe p = probe(path, kDropFileMaxBytes);
    if (p.hostPath.empty() && fs_->exists(path)) {
      report_.error(label + ": two entries answer to this name, differing only in case (one "
                    "may have been planted): the door refuses it, keeps the caller off and ends "
                    "with exit code 1; name the host's file exactly on the door's command line");
      return;
    }
    if (!usable(label, p, true, "not found: the door ends with exit code 1")) return;
    DropFile d;
    std::string error;
    if (!readDropFile(*fs_, path, d, error)) {
      report_.error(error + ": the door ends with exit code 1");
      return;
    }
    std::string caller = "the caller in it is " + quoted(d.realName);
    if (d.alias != d.realName) caller += " (" + quoted(d.alias) + ")";
    caller += ", level " + std::to_string(d.security) + ", " +
              plural(d.minutesLeft, "minute", "minutes") + " left";
    report_.ok(label + ": " + caller + challengeFor(d.security) +
               "; RA, CONFIG.RA and USERS.BBS are not needed");
    checkDropLink(label, d);
    checkSharedDirectory("node directory", places_.nodeDir);
  }

  void checkDropLink(const std::string& label, const DropFile& d) {
    // The order decides: a local caller needs no link, a descriptor from the host comes next, and
    // a COM port is looked up last. A DOOR32 file with a negative handle therefore falls through
    // to the port.
    if (d.comm == DropComm::kLocal) {
      report_.ok(label + ": a local caller");
      return;
    }
    if (d.kind == DropFileKind::kDoor32 && d.handle >= 0) {
      report_.ok(label + ": the host hands the caller over on descriptor " +
                 std::to_string(d.handle) + " (it is open only when the host starts the door)");
      return;
    }
    // A port below 1 is taken as COM1, so there is a variable name to look up.
    checkComPort(label, std::max<int>(d.comPort, 1),
                 "the door uses --port, or standard input and output when the host runs it "
                 "on a terminal or socket");
  }

  // The link of COM port `port` the door would look up, and what it does
  // without one.
  void checkComPort(const std::string& label, int port, const std::string& otherwise) {
    // Port 2 is looked up as VESK_COM2. A variable that is set but empty counts as not set.
    const std::string var = "VESK_COM" + std::to_string(port);
    if (auto link = places_.env(var); link && !link->empty()) {
      report_.ok(label + ": the caller is on COM" + std::to_string(port) + ", " + var + "=" +
                 *link);
    } else {
      report_.warn(label + ": the caller is on COM" + std::to_string(port) + " but " + var +
                   " is not set: " + otherwise);
    }
  }

  void checkBbs() {
    const std::string ra = raSystemDirectory(places_.env);
    // The door finds the BBS by a CONFIG.RA in the node's directory too;
    // then the gate's own look at RA ends it with 1, the caller kept off.
    const bool configInNode = fs_->exists(places_.nodeDir + "Config.RA");
    const std::string noBbs = configInNode
                                  ? std::string("the door ends with exit code 1 (the caller kept "
                                                "off)")
                                  : kNoBbs + letsOn();
    if (ra.empty()) {
      report_.error("RA: not set and no drop file in the node's directory: " + noBbs +
                    "; set RA to the RemoteAccess system directory (where CONFIG.RA is), or "
                    "give the drop file with --dropfile");
      checkSharedDirectory("node directory", places_.nodeDir);
      return;
    }
    const std::string raDir = withBackslash(ra);
    auto config = recordFile("CONFIG.RA (" + raDir + ")", raDir + "config.ra",
                             RaConfigRecord::kSize, true,
                             "not found: " + noBbs +
                                 "; set RA to the directory that holds CONFIG.RA");
    if (!config) {
      checkSharedDirectory("node directory", places_.nodeDir);
      return;
    }
    RaConfigRecord rc;
    std::copy_n(config->bytes.data(), RaConfigRecord::kSize, rc.data());
    if (rc.versionId() < kFirstCompatibleVersion) {
      char v[16];
      std::snprintf(v, sizeof v, "%04X", rc.versionId());
      report_.error("CONFIG.RA (" + raDir + "): version " + v +
                    " is older than RemoteAccess 2.00: the door does not run with it "
                    "(\"Incompatible Remote Access version\"), ends with 0 and writes nothing "
                    "back" +
                    letsOn());
    } else {
      report_.ok("CONFIG.RA (" + raDir + "): " +
                 (rc.multiLine() ? std::string("multi-line system") : "single-line system"));
    }

    const std::string sysDir = withBackslash(rc.sysPath().empty() ? raDir : rc.sysPath());
    const std::string msgBase = rc.msgBasePath();
    if (auto users = recordFile("USERS.BBS (" + msgBase + ")", msgBase + "users.bbs",
                                RaUserRecord::kSize, true,
                                "not found: the door ends with exit code 1")) {
      if (users->size % RaUserRecord::kSize != 0) {
        report_.warn("USERS.BBS (" + msgBase + "): its size is not a whole number of records: "
                     "the last one is cut short");
      }
      report_.ok("USERS.BBS (" + msgBase + "): " +
                 plural(users->size / RaUserRecord::kSize, "user", "users"));
    }

    const std::string dropDir = rc.multiLine() ? places_.nodeDir : sysDir;
    checkExitInfo(dropDir);

    const Probe modem = probe(places_.nodeDir + "modem.ra", 1);
    const Probe sysModem = probe(sysDir + "modem.ra", 1);
    if (modem.status.kind == EntryKind::kMissing) {
      usable("MODEM.RA (" + sysDir + ")", sysModem, false,
             "not found: the door runs without the modem's settings");
    } else {
      usable("MODEM.RA (" + places_.nodeDir + ")", modem, false, "");
    }

    checkDropFile(dropDir);
    // Each shared directory once, however many names lead to it.
    std::vector<std::string> seen;
    const std::pair<const char*, std::string> shared[] = {
        {"node directory", places_.nodeDir},
        {"system directory", sysDir},
        {"message base directory", msgBase},
    };
    for (const auto& [label, dir] : shared) {
      const std::string host = hostPath(dir);
      if (dir.empty() || std::find(seen.begin(), seen.end(), host) != seen.end()) continue;
      seen.push_back(host);
      checkSharedDirectory(label, dir);
    }
  }

  // The caller's EXITINFO.BBS, which the door must read and write back to
  // keep a caller who fails off the BBS.
  void checkExitInfo(const std::string& dropDir) {
    const Probe exitInfo = probe(dropDir + "exitinfo.bbs", ExitInfoRecord::kSize);
    const std::string exitLabel = "EXITINFO.BBS (" + dropDir + ")";
    const bool regular =
        exitInfo.status.kind == EntryKind::kRegular || exitInfo.status.kind == EntryKind::kSymlink;
    const bool challenges = !challengedLevels().empty();
    const std::string fix = "; make it readable and writable by the account the BBS runs doors as";
    if (regular && exitInfo.openError != 0) {
      report_.add(challenges ? CheckLevel::kError : CheckLevel::kWarning,
                  exitLabel + ": cannot be opened for reading (error " +
                      std::to_string(exitInfo.openError) +
                      "): the door cannot read the caller's record (\"Error opening "
                      "EXITINFO.BBS! (READ)\"), ends with 0 and writes nothing back" +
                      letsOn() + fix);
      return;
    }
    if (!usable(exitLabel, exitInfo, false,
                "not there: the BBS writes it before it starts the door for a caller (a door "
                "started without it goes back to the BBS at once)")) {
      return;
    }
    ExitInfoRecord rec;
    std::copy_n(exitInfo.bytes.data(), std::min(exitInfo.bytes.size(), ExitInfoRecord::kSize),
                rec.data());
    report_.ok(exitLabel + ": the caller in it is " + quoted(rec.name()) + ", level " +
               std::to_string(rec.userInfo().security()) + challengeFor(rec.userInfo().security()));
    if (exitInfo.size < ExitInfoRecord::kSize) {
      report_.warn(exitLabel + ": " + plural(exitInfo.size, "byte", "bytes") +
                   ", shorter than one record of " + std::to_string(ExitInfoRecord::kSize) +
                   ": the door reads what is there (the rest as zeros) and writes the record "
                   "back whole");
    }
    if (!platform::writableByUs(exitInfo.hostPath)) {
      if (challenges) {
        report_.error(exitLabel +
                      ": not writable: the door cannot write the caller's record ahead with no "
                      "time left, so every caller at " +
                      challengedLevels() +
                      " is kept off before a try (hung up, or the line held) and nobody there "
                      "can pass" +
                      fix);
      } else {
        report_.warn(exitLabel + ": not writable: the caller's record cannot go back to the BBS");
      }
    }
  }

  // The levels tolvarin.cfg asks a password of, as "level 10" or "levels
  // 10, 100"; empty when it asks none (or could not be read).
  std::string challengedLevels() const {
    std::set<uint16_t> levels;
    for (const auto& e : config_.entries) levels.insert(e.first);
    std::string list;
    for (uint16_t level : levels) list += (list.empty() ? "" : ", ") + std::to_string(level);
    if (levels.empty()) return {};
    return (levels.size() == 1 ? "level " : "levels ") + list;
  }

  // The end of a finding for a set-up in which the door cannot keep a caller
  // who fails off the BBS: who gets on.
  std::string letsOn() const {
    const std::string levels = challengedLevels();
    if (levels.empty()) return {};
    return ": the BBS takes the caller back as it left them, with their time, so callers at " +
           levels + " get on without giving their password";
  }

  // DORINFO1.DEF's port line and the link the door would use for it.
  void checkDropFile(const std::string& dir) {
    const Probe p = probe(dir + "dorinfo1.def", 64 << 10);
    const std::string label = "DORINFO1.DEF (" + dir + ")";
    if (!usable(label, p, false, "not there: the BBS writes it for each caller")) return;
    std::string text = p.bytes;
    if (auto z = text.find('\x1a'); z != std::string::npos) text.resize(z);
    const auto lines = splitLines(text);
    if (lines.size() < 4 || lines[3].size() < 4) {
      report_.warn(label + ": line 4 names no COM port");
      return;
    }
    // "COM2" gives '2' - '0' = 2. "COM0" gives 0, which stands for a local caller, as does a
    // character that is no digit from 1 to 9.
    const int port = lines[3][3] - '0';
    if (port <= 0 || port > 9) {
      report_.ok(label + ": a local caller (" + quoted(lines[3]) + ")");
      return;
    }
    checkComPort(label, port, "the BBS must start the door with --port");
  }

  // What the table holds for a caller of `level`, as the end of a finding.
  std::string challengeFor(uint16_t level) const {
    // Without a readable table nothing can be said about the level, and an empty string leaves the
    // finding whole.
    if (!configRead_ || config_.badNumber) return {};
    size_t n = 0;
    // With entries for levels 10, 10 and 20, a caller at 10 is asked for two passwords, one at 20
    // for one, and one at 30 passes without being asked.
    for (const auto& e : config_.entries) n += e.first == level ? 1 : 0;
    if (n == 0) return " (no password for this level in tolvarin.cfg: such a caller passes)";
    return n == 1 ? " (tolvarin.cfg asks such a caller for a password)"
                  : " (tolvarin.cfg asks such a caller for " + std::to_string(n) + " passwords)";
  }

  const InstallPlaces& places_;
  CheckReport& report_;
  std::unique_ptr<platform::FileSystem> fs_;
  GateConfigSeen config_;
  bool configRead_ = false;
  bool dropFileRefused_ = false;  // more than one kind of drop file found
  std::string groupHint_;  // how an installed door's account gets at its files
  std::string configHost_;  // where those files are, as a host path ending with '/'
};

}  // namespace

size_t CheckReport::count(CheckLevel level) const {
  size_t n = 0;
  for (const auto& f : findings_) n += f.level == level ? 1 : 0;
  return n;
}

void checkGateConfig(std::string_view text, CheckReport& report, GateConfigSeen* seen) {
  GateConfigSeen own;
  GateConfigSeen& s = seen ? *seen : own;
  s = GateConfigSeen{};
  const GateConfigText cfg = readGateConfig(text);
  if (checkSettings(cfg, report, s)) checkTable(cfg, report, s);
  checkEndMark(cfg, report);
}

void checkScreen(const std::string& name, std::string_view bytes, uint64_t size,
                 const std::string& use, CheckReport& report) {
  if (size == 0) {
    report.warn(name + ": empty: nothing is " + use);
    return;
  }
  // The door shows a screen up to its first ^Z. What an ANSI editor puts
  // after it (a SAUCE record, its comments) is meant to stay unseen; other
  // bytes there are a screen cut short by a stray ^Z.
  const size_t z = bytes.find('\x1a');
  std::string text = name + ": " + plural(size, "byte", "bytes") + ", " + use;
  if (z != std::string_view::npos && z + 1 < size) {
    const uint64_t after = size - z - 1;
    const std::string_view tail = bytes.substr(z + 1);
    const bool sauceOnly = tail.rfind("SAUCE00", 0) == 0 || tail.rfind("COMNT", 0) == 0;
    if (sauceOnly) {
      text += "; the SAUCE record after its ^Z end-of-file mark is not shown";
    } else {
      report.warn(name + ": " + plural(after, "byte follows", "bytes follow") +
                  " the ^Z end-of-file mark at byte " + std::to_string(z + 1) +
                  ": the door shows the screen only up to it, so they are never shown");
    }
  }
  // Lines ended by a bare LF (a screen made on Linux) are shown as CR LF:
  // worth knowing, nothing to mend.
  const std::string_view shown = bytes.substr(0, z);
  size_t bareLf = 0;
  for (size_t i = shown.find('\n'); i != std::string_view::npos; i = shown.find('\n', i + 1)) {
    if (i == 0 || shown[i - 1] != '\r') ++bareLf;
  }
  if (bareLf != 0) {
    text += "; " + plural(bareLf, "line ends", "lines end") +
            " with a bare line feed (as made on Linux), shown as CR LF";
  }
  if (size > kScreenLarge) {
    report.warn(name + ": " + plural(size, "byte", "bytes") +
                ": a caller at 2400 bps waits minutes for it");
    return;
  }
  report.ok(text);
}

HashTryRunner boundedHashTry(unsigned limitMs) {
  return [limitMs](const std::function<std::string()>& work) -> std::optional<std::string> {
    using Status = platform::ApartResult::Status;
    platform::ApartResult r = platform::runApart(work, limitMs, nullptr);
    switch (r.status) {
      case Status::kDone: return std::move(r.output);
      case Status::kNotStarted: return work();
      case Status::kTimedOut:
      case Status::kStopped: return std::nullopt;
      case Status::kFailed: break;
    }
    return std::string();  // a try that died gives no hash
  };
}

namespace {

// Where the door offers its console to watchers (vesk-watch), and whether
// that directory may be used; the door works without watchers, so an unsafe
// one is a warning.
void checkWatchDirectory(const InstallPlaces& places, CheckReport& report) {
  const uid_t uid = ::geteuid();
  const std::string dir = platform::watch_dir::location(places.env, uid);
  if (platform::entryStatus(dir).error == ENOENT) {
    report.ok("watch directory " + dir + " not there yet: a headless door makes it, mode 0700");
    return;
  }
  if (const std::string why = platform::watch_dir::problem(dir, uid, false); !why.empty()) {
    report.warn("watch directory " + dir + " is not safe (" + why +
                "): no door of this account can be watched with vesk-watch");
    return;
  }
  report.ok("watch directory " + dir + " is private to this account (vesk-watch attaches there)");
}

}  // namespace

CheckReport checkInstallation(const InstallPlaces& places) {
  CheckReport report;
  Checker(places, report).run();
  checkWatchDirectory(places, report);
  return report;
}

void printReport(const CheckReport& report, std::ostream& out) {
  for (const auto& f : report.findings()) {
    // The tags are padded to eight characters so that the texts line up.
    const char* tag = f.level == CheckLevel::kOk        ? "ok      "
                      : f.level == CheckLevel::kWarning ? "WARNING "
                                                        : "ERROR   ";
    out << tag << f.text << "\n";
  }
  const size_t errors = report.count(CheckLevel::kError);
  const size_t warnings = report.count(CheckLevel::kWarning);
  // Warnings are counted but do not change the verdict; a single error does.
  out << plural(errors, "error", "errors") << ", " << plural(warnings, "warning", "warnings")
      << ": "
      << (errors == 0 ? "the door would work" : "the door would NOT work as it is installed")
      << "\n";
}

std::string thisDoorDirectory() {
  platform::LinuxProcess process;
  if (auto home = process.getEnv("VESK_HOME"); home && !trim(*home).empty()) {
    return withBackslash(*home);
  }
  const std::string self = process.programPath();
  return self.substr(0, self.rfind('/') + 1);
}

int runInstallCheck(std::ostream& out, const std::string& dropFileOption,
                    const std::vector<std::string>& arguments) {
  platform::LinuxProcess process;
  platform::EnvLookup env = [&process](const std::string& name) { return process.getEnv(name); };
  InstallPlaces places;
  places.env = env;
  places.dropFileOption = dropFileOption;
  places.arguments = arguments;
  auto fs = platform::makeHostFileSystem(env);
  places.nodeDir = withBackslash(fs->currentDir());
  // The door's own directory, as the runtime finds it: VESK_HOME when set,
  // else the program file's.
  const auto home = env("VESK_HOME");
  const bool homeSet = home && !trim(*home).empty();
  places.homeDir = thisDoorDirectory();

  const GatePaths paths = gatePaths(places.homeDir);
  out << "tolvarin --check\n"
      << "  door directory   " << places.homeDir
      << (homeSet ? " (VESK_HOME)" : "") << "\n";
  if (paths.installed) {
    out << "  configuration    " << paths.configDir << " (tolvarin.cfg and the screens)\n"
        << "  intruder log     " << paths.logDir << "\n"
        << "  wrong tries      " << paths.stateDir << "\n";
  }
  // EleBBS names its system directory in ELEBBS and reads RA only without
  // it; the door does the same (raSystemDirectory).
  const auto eleBbs = env("ELEBBS");
  const bool eleBbsSet = eleBbs && !eleBbs->empty();
  out << "  node directory   " << places.nodeDir << "\n";
  if (eleBbsSet) out << "  ELEBBS           " << *eleBbs << " (used: EleBBS's system directory)\n";
  const auto ra = env("RA");
  out << "  RA               " << ra.value_or("(not set)")
      << (ra && eleBbsSet ? " (not used while ELEBBS is set)" : "") << "\n"
      << "  checked as       " << platform::effectiveUser()
      << " (run it as the account the BBS runs doors as)\n";
  const CheckReport report = checkInstallation(places);
  printReport(report, out);
  out.flush();
  return report.passed() ? 0 : 1;
}

}  // namespace vesk
