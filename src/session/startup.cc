// The session's start: the runtime's initialisation at program start and the
// door open, which finds the BBS, reads its configuration and the caller's
// records, and sets up the caller's link, the text device and the first
// screen.
#include "session/startup.h"

#include <memory>

#include "bbsfiles/language.h"
#include "core/bbs_system.h"
#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/drop_files.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/file_display.h"
#include "input/hotkeys.h"
#include "input/line_editor.h"
#include "input/node_messages.h"
#include "input/session_clock.h"
#include "input/status_line.h"
#include "session/charset_probe.h"
#include "session/drop_session.h"
#include "session/run_command.h"
#include "session/watch_offer.h"
#include "terminal/fossil.h"
#include "terminal/remote_codes.h"
#include "terminal/text_device.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr const char* kDoorActivity = "Using a door created with VESK v3.00";
constexpr uint16_t kFirstCompatibleVersion = 0x200;

// The program directory of a program file: its path up to and including the
// last separator, or empty when it has none.
std::string directoryOf(std::string path) {
  while (!path.empty() && path.back() != '\\' && path.back() != '/') path.pop_back();
  return path;
}

// Reads a record file's first record up to `n` bytes (a shorter file fills
// only its own length). Read and close errors are fatal.
void readUpToAndClose(platform::File& f, uint8_t* dst, size_t n) {
  if (int err = readUpTo(f, dst, n); err != 0) fatalError(err);
  if (int err = f.close(); err != 0) fatalError(err);
}

// A BBS file the door can go on without: empty when it is not there. One
// that is there but cannot be opened (not a regular file, or a name that
// two entries differing only in case answer to) is a fatal error, never
// taken for a missing one: another account may have planted it to make the
// door pass over the BBS's own file.
std::unique_ptr<platform::File> openIfPresent(Runtime& rt, const std::string& path,
                                              uint8_t mode) {
  int err = 0;
  auto f = openShared(rt, path, mode, &err);
  if (!f && err != platform::kErrFileNotFound && err != platform::kErrPathNotFound) {
    fatalError(err);
  }
  return f;
}

void takeTerminalFlags(Runtime& rt) {
  rt.terminal.ansiOn = (rt.session.exitInfo.attribute() & 0x08) != 0;
  rt.terminal.avatarOn = (rt.session.exitInfo.attribute2() & 0x02) != 0;
}

}  // namespace

void initRuntime(Runtime& rt) {
  // The end-of-program handler is endDoor: every end is a DoorExit that the
  // program's main catches and hands to it, so there is nothing to hook in.
  rt.endDoorRunning = false;

  // Until the door opens, standard output is the plain local console, so
  // messages of the start-up reach the sysop's screen and nobody else.
  installConsoleStream(rt);

  rt.session.homeDir = directoryOf(rt.env.process().programPath());
  // A door installed with the system's programs (/usr/bin) keeps its own
  // files in a directory of its own, which VESK_HOME names.
  if (auto home = rt.env.process().getEnv("VESK_HOME"); home && !trim(*home).empty()) {
    rt.session.homeDir = withBackslash(*home);
  }
  // Paths of this system are kept whole: a Linux directory cut to a DOS
  // length would name another directory.
  rt.session.initialDir = rt.env.files().currentDir();
  rt.session.startDir = withBackslash(rt.session.initialDir);

  for (auto& slot : rt.hooks.hotkeyProcs) slot = nullptr;
  installDefaultHotkeys(rt);
  rt.keys.hotkeysEnabled = true;
  rt.clock.clockFrozen = false;
  rt.hooks.commandHook = nullptr;
  connectSubsystems(rt);
  rt.session.portNumber = 0;
  rt.session.nodeNumber = 1;
}

void connectSubsystems(Runtime& rt) {
  Runtime* r = &rt;
  rt.hooks.displayFile = [r](std::string_view name, std::string_view abortSet, bool paged) {
    return displayFile(*r, name, abortSet, paged);
  };
  rt.hooks.runCommand = [r](std::string_view commandLine) { runCommand(*r, commandLine); };
  rt.hooks.showStatusPage = [r](uint8_t page) { showStatusPage(*r, page); };
  rt.hooks.showNodeMessages = [r] { showNodeMessages(*r); };
  connectKeyInput(rt);
}

void openDoor(Runtime& rt) {
  DoorSession& s = rt.session;
  // Ctrl-Break cannot stop the door: the Linux keyboard is in raw mode and
  // delivers it as a key.
  s.configLoaded = false;
  s.exitInfoLoaded = false;
  s.dropFileSession = false;
  s.statusLocked = false;
  s.exitInfoPath = rt.env.files().fullPath(s.startDir + "EXITINFO.BBS");
  s.exitInfo.clear();
  s.raConfig.clear();
  s.modemInfo.clear();
  s.raConfig.setLogPath((s.ownLogDir.empty() ? s.homeDir : s.ownLogDir) + "VESK.LOG");
  s.raConfig.setStatusBack(7);
  s.raConfig.setChatFore(7);
  // Before any of the caller's files is read: every link that may carry
  // the caller, so that a set-up that fails keeps the caller off them all.
  rt.link.callerLinks = rt.env.callerLinks();

  // A host that writes no RemoteAccess records names its caller in a drop
  // file of its own.
  if (const std::string dropFile = dropFileToUse(rt); dropFile.empty()) {
    detectBbs(rt);
  } else {
    openDropFileSession(rt, dropFile);
  }
  // Direct video and snow checking have no meaning for the Linux console,
  // which is always drawn from its grid.

  s.doorOpen = true;
  rt.terminal.textAttr = 7;
  rt.terminal.remoteAttr = 7;
  rt.env.console().setWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  rt.env.console().clearWindow(7);

  if (!s.dropFileSession) {
    if (!s.ignoredDropFile.empty()) {
      writeLog(rt, "Drop file ignored: " + s.ignoredDropFile +
                       " (this RemoteAccess node's EXITINFO.BBS describes the caller)");
    }
    readExitInfo(rt);
    readNodeInfo(rt);
  }
  if (std::string why = rt.env.consoleProblem(); !why.empty()) writeLog(rt, why);

  openLanguage(rt);
  s.shellEnterText = "\r\n" + getText(rt, 72) + "\r\n";
  s.shellLeaveText = "\r\n" + getText(rt, 73) + "\r\n";

  s.localLogin = s.exitInfo.baud() == 0;
  startLink(rt);
  offerConsoleToWatchers(rt);
  settleCallerCharset(rt);
  installTextDevice(rt);
  sessionTick(rt);
  showStatusPage(rt, static_cast<uint8_t>(s.exitInfo.statusPage() + 10));

  rt.hooks.timeWarningHook = [r = &rt](uint16_t minutesLeft) {
    defaultTimeWarning(*r, minutesLeft);
  };
  rt.hooks.inactivityHook = [r = &rt](uint16_t idleMinutes) {
    return defaultInactivity(*r, idleMinutes);
  };
  s.fileMode = kModeDefault;
  writeUserDoes(rt, kDoorActivity);
  takeTerminalFlags(rt);
  clearScreen(rt);
}

namespace {

// Whether `name` is in the current directory or in `dir` (when one is set).
bool existsHereOrIn(Runtime& rt, const std::string& name, const std::string& dir) {
  platform::FileSystem& fs = rt.env.files();
  return fs.exists(name) || (!dir.empty() && fs.exists(dir + name));
}

}  // namespace

bool bbsFileExists(Runtime& rt, const std::string& name, const std::string& envVar) {
  return existsHereOrIn(rt, name, withBackslash(rt.env.process().getEnv(envVar).value_or("")));
}

std::string raSystemDirOf(Runtime& rt) {
  return withBackslash(
      raSystemDirectory([&](const std::string& name) { return rt.env.process().getEnv(name); }));
}

bool raSystemFileExists(Runtime& rt, const std::string& name) {
  return existsHereOrIn(rt, name, raSystemDirOf(rt));
}

void detectBbs(Runtime& rt) {
  DoorSession& s = rt.session;
  s.bbsFound = false;
  if (raSystemFileExists(rt, "Config.RA")) {
    s.bbsFound = true;
    s.raSystemDir = raSystemDirOf(rt);
    loadRaConfig(rt);
  }
  if (!s.bbsFound) {
    if (s.configLoaded) {
      writeText(rt, " \xFE Incompatible Remote Access version\r\n");
      reportProblem(rt, "Incompatible Remote Access version");
    } else {
      writeText(rt, " \xFE No BBS system detected, halting !\r\n");
      reportProblem(rt, "No BBS system detected, halting !");
    }
    endProgram(0);
  }
}

void loadRaConfig(Runtime& rt) {
  DoorSession& s = rt.session;
  auto config = openShared(rt, s.startDir + "Config.Ra", kModeReadDenyWrite);
  if (!config) config = openShared(rt, s.raSystemDir + "Config.RA", kModeReadDenyWrite);
  if (!config) {
    writeText(rt, "\xFE Error opening CONFIG.RA!\r\n");
  } else {
    readUpToAndClose(*config, s.raConfig.data(), RaConfigRecord::kSize);
    s.configLoaded = true;
  }

  s.raSystemDir = withBackslash(s.raConfig.sysPath());
  if (!s.raConfig.multiLine()) {
    s.exitInfoPath = rt.env.files().fullPath(s.raSystemDir + "EXITINFO.BBS");
  }
  if (s.raConfig.versionId() < kFirstCompatibleVersion) {
    s.bbsFound = false;
    return;
  }

  auto modem = openShared(rt, s.startDir + "Modem.Ra", kModeReadDenyWrite);
  if (!modem) modem = openShared(rt, s.raSystemDir + "Modem.RA", kModeReadDenyWrite);
  if (!modem) {
    writeText(rt, "\xFE Error opening MODEM.RA\r\n");
    return;
  }
  readUpToAndClose(*modem, s.modemInfo.data(), ModemRecord::kSize);
}

void readExitInfo(Runtime& rt) {
  DoorSession& s = rt.session;
  auto f = openShared(rt, s.exitInfoPath, kModeReadDenyWrite);
  if (!f) {
    writeText(rt, "\xFE Error opening EXITINFO.BBS! (READ)\r\n");
    reportProblem(rt, "Error opening EXITINFO.BBS! (READ)");
    endProgram(0);
  }
  // A shorter record (a BBS that writes less of it) fills only its own
  // length; the rest reads as zeros. Writing it back makes it whole.
  readUpToAndClose(*f, s.exitInfo.data(), ExitInfoRecord::kSize);
  if (s.exitInfo.minutesLeft() == 0) s.exitInfo.setMinutesLeft(1);
  takeTerminalFlags(rt);
  s.exitInfoLoaded = true;
}

void readNodeInfo(Runtime& rt) {
  DoorSession& s = rt.session;
  const std::string& dropDir = s.raConfig.multiLine() ? s.startDir : s.raSystemDir;
  if (auto dorInfo = openIfPresent(rt, dropDir + "DorInfo1.Def", kModeReadDenyWrite)) {
    std::string text;
    if (int err = readAllText(*dorInfo, text); err != 0) fatalError(err);
    if (int err = dorInfo->close(); err != 0) fatalError(err);
    TextReader reader(std::move(text));
    readDorInfoNames(reader, s.bbsName, s.sysopName);
    const std::string line = reader.readLine(80);
    // "COM2" names port 2, "COM0" a local caller. A shorter fourth line
    // names no port, and the port number stays as it was.
    if (line.size() >= 4) s.portNumber = static_cast<uint8_t>(line[3] - '0');
  }

  // A USERON.BBS that does not open (not a regular file, a name two entries
  // answer to) is passed over like a missing one: the caller's name and
  // speed then come from EXITINFO.BBS, which no other account can plant.
  auto userOn = openShared(rt, s.raSystemDir + "UserOn.BBS", kModeReadDenyNone);
  if (!userOn) return;
  const std::string caller = s.exitInfo.name();
  UserOnRecord record;
  for (int32_t index = 0;; ++index) {
    // A huge file planted at the name cannot keep the door from ending.
    endIfTerminationRequested(rt);
    if (readRecord(*userOn, record.data(), UserOnRecord::kSize) != 0) break;
    if (record.name() == caller) {
      s.nodeNumber = record.line();
      s.userOnIndex = index;
      s.userOn = record;
      s.userOnFound = true;
    }
  }
  userOn->close();
}

}  // namespace vesk
