// The gate's main flow, start-up checks, configuration and user lookup.
#include "gate/gate.h"

#include <iostream>
#include <vector>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/multitasker.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "gate/fail_closed.h"
#include "input/keys.h"
#include "input/status_line.h"
#include "session/startup.h"
#include "terminal/remote_codes.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr uint8_t kScanAltC = 46;
constexpr int kFreeLines = 15;  // lines 1-15 come before the password table
constexpr size_t kNumberTextMax = 32;
constexpr size_t kArgumentLogMax = 200;

// Credits of this build of the gate, shown on the status line and banner.
constexpr const char* kStatusCredit = "guarded by tolvarin on vesk";
constexpr const char* kTitleCredit = " - on the vesk door runtime";
constexpr const char* kBannerCredit = "vesk door runtime for Linux";

// The gate only reads its files and the BBS's CONFIG.RA and USERS.BBS, so it
// opens them for reading: a door has no business holding them writable.
constexpr uint8_t kGateReadMode = platform::kAccessRead;

std::string line80(size_t blanks, const std::string& text) {
  return padRight(std::string(blanks, ' ') + text, 80, ' ').substr(0, 80);
}

bool canOpen(Runtime& rt, const std::string& path) {
  std::unique_ptr<platform::File> f;
  if (rt.env.files().open(path, kGateReadMode, f) != 0) return false;
  f->close();
  return true;
}

// The whole of a text file read for the gate; every failure is fatal.
TextReader readGateText(Runtime& rt, const std::string& path) {
  std::unique_ptr<platform::File> f;
  if (int err = rt.env.files().open(path, kGateReadMode, f); err != 0) fatalError(err);
  std::string text;
  if (int err = readAllText(*f, text); err != 0) fatalError(err);
  if (int err = f->close(); err != 0) fatalError(err);
  return TextReader(std::move(text));
}

std::string configPath(const Runtime& rt) { return rt.session.homeDir + "tolvarin.cfg"; }

// The RA directory joined with "config.ra" by one separator.
std::string raConfigPath(const std::string& raDir) {
  if (!raDir.empty() && (raDir.back() == '\\' || raDir.back() == '/')) {
    return raDir + "config.ra";
  }
  return raDir + "\\config.ra";
}

void say(std::string_view text) { std::cout << text << std::flush; }

[[noreturn]] void startupError(Runtime& rt, bool colourFirst, const std::string& text) {
  if (colourFirst) {
    setForeground(rt, 4);
    clearScreen(rt);
  } else {
    clearScreen(rt);
    setForeground(rt, 4);
  }
  say("\xFE error! " + text + "\r\n");
  endProgram(1);
}

// The command line's positional arguments go to the system log once, so the
// sysop sees what the BBS passed; the gate acts on none of them (a drop
// file among them has made the session already).
void logArguments(Runtime& rt) {
  const std::vector<std::string>& args = rt.session.arguments;
  if (args.empty()) return;
  std::string text = rt.session.dropFileSession ? "Arguments:" : "Arguments ignored:";
  for (const std::string& a : args) text += " " + logSafe(a);
  if (text.size() > kArgumentLogMax) text = text.substr(0, kArgumentLogMax - 3) + "...";
  writeLog(rt, text);
}

}  // namespace

std::string gateCallerName(const Runtime& rt) {
  return rt.session.userOnFound ? rt.session.userOn.name() : rt.session.exitInfo.name();
}

uint16_t gateCallerBaud(const Runtime& rt) {
  return rt.session.userOnFound ? rt.session.userOn.baud() : rt.session.exitInfo.baud();
}

void gateMain(Runtime& rt, GateState& gate) {
  markSysopEnds(rt, gate);
  try {
    gateSetup(rt, gate);
    lookUpCaller(rt, gate);
    if (gateCallerBaud(rt) != 0 || gate.alwaysCheck) checkLevelPasswords(rt, gate);
    gate.passed = true;
  } catch (...) {
    // Every end before the caller passed, whatever its cause (a start-up
    // error, a fatal error in the gate's files, a lost carrier, inactivity,
    // a termination signal, a link that could not be opened), must leave
    // the caller unable to use the BBS. Only the sysop's own ends keep
    // their outcome.
    if (!endKeepsOutcome(gate)) failClosed(rt);
    throw;
  }
  showGateBanner(rt);
  endProgram(0);
}

void gateSetup(Runtime& rt, GateState& gate) {
  DoorSession& s = rt.session;
  openDoor(rt);
  showStatusPage(rt, 10);
  s.statusLocked = true;
  rt.hooks.hotkeyProcs[kScanAltC] = nullptr;
  s.hotkeyHelpLine1 = "ALT: [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS";
  s.hotkeyHelpLine2 =
      "[S]ecurity [O]verride Paging [PGU] Inc Time [PGD] Dec Time [F1]-[F7]=Extra Stats";
  s.creditLine1 = line80(26, kStatusCredit);
  s.creditLine2 = line80(23, std::string("tolvarin hackers v1.o") + kTitleCredit);

  logArguments(rt);
  if (!gate.commandLineError.empty()) startupError(rt, false, gate.commandLineError);

  if (!canOpen(rt, configPath(rt))) {
    startupError(rt, false, s.homeDir + "tolvarin.cfg is not found");
  }

  // A host's drop file carries the caller's record itself: RA, CONFIG.RA
  // and USERS.BBS belong to a RemoteAccess system only.
  const bool raSystem = !s.dropFileSession;
  gate.raDir = rt.env.process().getEnv("RA").value_or("");
  if (raSystem && gate.raDir.empty()) {
    clearScreen(rt);
    setForeground(rt, 4);
    say("\xFE error! remoteaccess (ra) environment not found\r\n");
    say("enter ");
    setForeground(rt, 12);
    say("set ra=<path to ra> ");
    endProgram(1);
  }

  const std::string raConfig = raConfigPath(gate.raDir);
  if (raSystem && !canOpen(rt, raConfig)) startupError(rt, true, gate.raDir + "\\config.ra is not found");

  const std::string logPath = s.homeDir + "tolvarin.log";
  {
    std::unique_ptr<platform::File> log;
    int err = rt.env.files().open(logPath, kModeDefault, log);
    if (err == 0) {
      log->close();
    } else if (int aerr = rt.env.files().append(logPath, ""); aerr != 0) {
      // An append of nothing creates a missing log and never truncates one:
      // the door of another node may have created it a moment ago, and a
      // log that is there but not usable keeps its old lines.
      fatalError(aerr);
    }
  }

  if (raSystem) {
    std::unique_ptr<platform::File> f;
    if (int err = rt.env.files().open(raConfig, kGateReadMode, f); err != 0) fatalError(err);
    if (int err = readRecord(*f, gate.gateRaConfig.data(), RaConfigRecord::kSize); err != 0) {
      fatalError(err);
    }
    if (int err = f->close(); err != 0) fatalError(err);
  }

  const std::string msgBase = gate.gateRaConfig.msgBasePath();
  if (raSystem && !canOpen(rt, msgBase + "users.bbs")) {
    startupError(rt, true, msgBase + "users.bbs is not found");
  }

  TextReader config = readGateText(rt, configPath(rt));
  readGateSettings(config, gate);
  gate.maxTries = 3;
  gate.triesUsed = 0;
}

uint16_t readGateNumber(TextReader& reader) {
  while (!reader.eof() && reader.peek() <= 32) reader.get();
  if (reader.eof()) return 0;
  std::string text;
  while (!reader.eof() && reader.peek() > 32 && text.size() < kNumberTextMax) {
    text.push_back(static_cast<char>(reader.get()));
  }
  int32_t value = 0;
  if (!parseNumber(text, value)) fatalError(platform::kErrBadNumber);
  reader.skipLine();
  return static_cast<uint16_t>(value);
}

void readGateSettings(TextReader& reader, GateState& gate) {
  const std::string first = reader.readLine(255);
  gate.alwaysCheck = first == "ON" || first == "on";

  // The mask is the line's first character whatever it is; on an empty
  // line that is its CR, and the skip that follows then runs to the end of
  // the next line.
  int mask = reader.get();
  if (mask < 0) {
    gate.maskChar = 26;  // the end of a DOS text file reads as ^Z
  } else {
    gate.maskChar = static_cast<uint8_t>(mask);
    if (mask == '\r' && reader.peek() == '\n') reader.get();
    reader.skipLine();
  }
  gate.fieldColumn = readGateNumber(reader);
  gate.fieldRow = readGateNumber(reader);
}

void lookUpCaller(Runtime& rt, GateState& gate) {
  if (rt.session.dropFileSession) {
    gate.callerRecord = rt.session.exitInfo.userInfo();
    return;
  }
  const std::string path = gate.gateRaConfig.msgBasePath() + "users.bbs";
  std::unique_ptr<platform::File> f;
  if (int err = rt.env.files().open(path, kGateReadMode, f); err != 0) fatalError(err);
  const std::string name = gateCallerName(rt);
  // Whole records only: a partial last one is a user the BBS is appending
  // at this moment, not yet there.
  const uint64_t records = f->size() / RaUserRecord::kSize;
  bool found = false;
  RaUserRecord record;
  for (uint64_t i = 0; i < records && !found; ++i) {
    if (int err = readRecord(*f, record.data(), RaUserRecord::kSize); err != 0) fatalError(err);
    found = record.name() == name;
  }
  if (int err = f->close(); err != 0) fatalError(err);
  // A caller the user file does not know is judged by the record the BBS
  // gave the door, never by whichever user happens to be last in the file.
  gate.callerRecord = found ? record : rt.session.exitInfo.userInfo();
}

void checkLevelPasswords(Runtime& rt, GateState& gate) {
  TextReader config = readGateText(rt, configPath(rt));
  for (int i = 0; i < kFreeLines; ++i) config.skipLine();
  const uint16_t level = gate.callerRecord.security();
  // The level's passwords are gathered first, so a challenge knows whether
  // it is the last: the pass counts from the last one's match.
  std::vector<std::string> passwords;
  do {
    if (readGateNumber(config) == level) {
      passwords.push_back(config.readLine(255));
    } else {
      config.skipLine();
    }
  } while (!config.eof());
  if (!passwords.empty()) writeAheadNoTime(rt, gate);
  for (size_t i = 0; i < passwords.size(); ++i) {
    gate.challengesAhead = static_cast<uint16_t>(passwords.size() - 1 - i);
    challengeCaller(rt, gate, passwords[i]);
  }
  for (std::string& p : passwords) p.assign(p.size(), '\0');
}

void showGateBanner(Runtime& rt) {
  clearScreen(rt);
  setForeground(rt, 8);
  say("\xFE tolvarin hackers v1.o\r\n");
  setForeground(rt, 7);
  say(std::string("\xFE ") + kBannerCredit + "\r\n");
  setForeground(rt, 2);
  say("\xFE hacker protection door\r\n");
  plainDelay(rt, 5000);
}

std::string twoDigit(uint16_t n) { return padLeft(numText(n), 2, '0'); }

}  // namespace vesk
