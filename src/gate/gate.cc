// The gate's main flow, start-up checks, configuration and user lookup.
#include "gate/gate.h"

#include <vector>

#include "gate/gate_paths.h"

namespace vesk {
namespace {

constexpr size_t kArgumentLogMax = 200;
// The most of tolvarin.cfg the gate reads: far more than any table of
// levels needs, and a bound on what a planted file can make it hold.
constexpr size_t kConfigMostBytes = size_t{1} << 20;
constexpr int kNoStatusLine = 10;

// Credits of this build of the gate, shown on the status line and banner.
constexpr const char* kStatusCredit = "guarded by tolvarin on vesk";
constexpr const char* kTitleCredit = " - on the vesk door runtime";
constexpr const char* kBannerCredit = "vesk door runtime for Linux";

std::string line80(size_t blanks, const std::string& text) {
  std::string line = std::string(blanks, ' ') + text;
  line.resize(80, ' ');
  return line;
}

// tolvarin.cfg read for the gate; every failure is fatal.
GateConfigText readGateFile(Door& door, const std::string& path) {
  int error = 0;
  std::optional<std::string> text = door.readFile(path, kConfigMostBytes, &error);
  if (!text) door.fail(error);
  return readGateConfig(*text);
}

std::string configPath(Door& door) { return gateConfigFile(door, "tolvarin.cfg"); }

// The RA directory joined with "config.ra" by one separator.
std::string raConfigPath(const std::string& raDir) {
  if (!raDir.empty() && (raDir.back() == '\\' || raDir.back() == '/')) {
    return raDir + "config.ra";
  }
  return raDir + "\\config.ra";
}

[[noreturn]] void startupError(Door& door, bool colourFirst, const std::string& text) {
  if (colourFirst) {
    door.setColor(Color::Red);
    door.clearScreen();
  } else {
    door.clearScreen();
    door.setColor(Color::Red);
  }
  door.write("\xFE error! " + text + "\r\n");
  door.reportProblem("error! " + text);
  door.end(1);
}

// The command line's positional arguments go to the system log once, so the
// sysop sees what the BBS passed; the gate acts on none of them (a drop
// file among them has made the session already).
void logArguments(Door& door) {
  const std::vector<std::string>& args = door.arguments();
  if (args.empty()) return;
  std::string text = door.remoteAccessSession() ? "Arguments ignored:" : "Arguments:";
  for (const std::string& a : args) text += " " + logSafe(a);
  if (text.size() > kArgumentLogMax) text = text.substr(0, kArgumentLogMax - 3) + "...";
  door.log(text);
}

}  // namespace

void gateMain(Door& door, GateState& gate) {
  // Until the caller's level is known, every end keeps the caller off (the
  // door runs as one that checks its caller). The record is written ahead
  // with no time only once the gate knows it will challenge the caller,
  // just before the first try (challengeCaller): a caller it does not
  // challenge leaves with their time, whatever the record file allows.
  gateSetup(door, gate);
  lookUpCaller(door, gate);
  if (door.caller().baud != 0 || gate.alwaysCheck) checkLevelPasswords(door, gate);
  // Every end before this line keeps the caller off the BBS (the door runs
  // as one that checks its caller); from here the caller has passed.
  door.admitCaller();
  showGateBanner(door);
  door.end(0);
}

void gateSetup(Door& door, GateState& gate) {
  door.showStatusPage(kNoStatusLine, true);
  door.disableSysopKey(key::alt('C'));
  door.setStatusHelp(
      "ALT: [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS",
      "[S]ecurity [O]verride Paging [PGU] Inc Time [PGD] Dec Time [F1]-[F7]=Extra Stats");
  door.setStatusCredits(line80(26, kStatusCredit),
                        line80(23, std::string("tolvarin hackers v1.o") + kTitleCredit));

  logArguments(door);
  if (!gate.commandLineError.empty()) startupError(door, false, gate.commandLineError);

  if (door.fileError(configPath(door)) != 0) {
    startupError(door, false, configPath(door) + " is not found");
  }

  // A host's drop file carries the caller's record itself: RA, CONFIG.RA
  // and USERS.BBS belong to a RemoteAccess system only.
  const bool raSystem = door.remoteAccessSession();
  // EleBBS names its system directory in ELEBBS and reads RA only without
  // it (as the runtime does, core/bbs_system.h).
  gate.raDir = door.environment("ELEBBS").value_or("");
  if (gate.raDir.empty()) gate.raDir = door.environment("RA").value_or("");
  if (raSystem && gate.raDir.empty()) {
    door.clearScreen();
    door.setColor(Color::Red);
    door.write("\xFE error! remoteaccess (ra) environment not found\r\n");
    door.write("enter ");
    door.setColor(Color::LightRed);
    door.write("set ra=<path to ra> ");
    door.reportProblem("error! remoteaccess (ra) environment not found");
    door.end(1);
  }

  const std::string raConfig = raConfigPath(gate.raDir);
  if (raSystem && door.fileError(raConfig) != 0) {
    startupError(door, true, gate.raDir + "\\config.ra is not found");
  }

  // A missing log is created by an append of nothing, which never truncates
  // one: the door of another node may have created it a moment ago, and a
  // log that is there but not usable keeps its old lines.
  const std::string logPath = gateLogFile(door);
  if (door.fileError(logPath) != 0) {
    int error = 0;
    if (!door.appendToFile(logPath, "", &error)) door.fail(error);
  }

  if (raSystem) {
    if (int err = door.readBbsConfig(raConfig, gate.bbsConfig); err != 0) door.fail(err);
  }

  const std::string msgBase = gate.bbsConfig.messageBaseDirectory;
  if (raSystem && door.fileError(msgBase + "users.bbs") != 0) {
    startupError(door, true, msgBase + "users.bbs is not found");
  }

  if (!takeGateSettings(readGateFile(door, configPath(door)), gate)) door.fail(kErrBadNumber);
  gate.maxTries = 3;
  gate.triesUsed = 0;
}

bool takeGateSettings(const GateConfigText& config, GateState& gate) {
  gate.alwaysCheck = config.alwaysCheck;
  gate.maskChar = config.maskChar;
  if (!config.settingsRead()) return false;
  gate.fieldColumn = config.column.low16();
  gate.fieldRow = config.row.low16();
  return true;
}

void lookUpCaller(Door& door, GateState& gate) {
  const CallerInfo& caller = door.caller();
  // A caller the user file does not know is judged by the record the BBS
  // gave the door, never by whichever user happens to be last in the file.
  gate.caller = UserEntry{caller.name, caller.handle, caller.security};
  if (!door.remoteAccessSession()) return;
  std::optional<UserEntry> found;
  const std::string path = gate.bbsConfig.messageBaseDirectory + "users.bbs";
  if (int err = door.findUser(path, caller.name, found); err != 0) door.fail(err);
  if (found) gate.caller = *found;
}

void checkLevelPasswords(Door& door, GateState& gate) {
  GateConfigText config = readGateFile(door, configPath(door));
  // A level line that is no number ends the door whether or not an entry
  // for the caller's level comes before it.
  if (config.badLevel) door.fail(kErrBadNumber);
  const uint16_t level = static_cast<uint16_t>(gate.caller.security);
  // The level's passwords are gathered first, so a challenge knows whether
  // it is the last: the pass counts from the last one's match.
  std::vector<std::string> passwords;
  for (GateTableEntry& e : config.entries) {
    if (e.level.low16() == level) passwords.push_back(e.password);
    e.password.assign(e.password.size(), '\0');
  }
  for (size_t i = 0; i < passwords.size(); ++i) {
    gate.challengesAhead = static_cast<uint16_t>(passwords.size() - 1 - i);
    challengeCaller(door, gate, passwords[i]);
  }
  for (std::string& p : passwords) p.assign(p.size(), '\0');
}

void showGateBanner(Door& door) {
  door.clearScreen();
  door.setColor(Color::DarkGray);
  door.write("\xFE tolvarin hackers v1.o\r\n");
  door.setColor(Color::LightGray);
  door.write(std::string("\xFE ") + kBannerCredit + "\r\n");
  door.setColor(Color::Green);
  door.write("\xFE hacker protection door\r\n");
  door.pauseWithoutKeys(5000);
}

std::string twoDigit(uint16_t n) {
  std::string text = std::to_string(n);
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

}  // namespace vesk
