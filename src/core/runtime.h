// The door runtime's whole state. One Runtime is one caller's session; the
// operations of every subsystem are free functions taking it as their first
// argument (`gotoXY(rt, x, y)`), so a test creates a fresh Runtime over a
// simulated platform and nothing survives from one test to the next.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/drop_files.h"
#include "core/records.h"
#include "core/text_output.h"
#include "platform/platform.h"

namespace vesk {

struct ScreenSaveBlock;

using HotkeyProc = std::function<void()>;

// The runtime's replaceable procedures.
struct DoorHooks {
  static constexpr int kHotkeySlots = 151;
  std::array<HotkeyProc, kHotkeySlots> hotkeyProcs{};
  std::function<void(uint16_t minutesLeft)> timeWarningHook;
  std::function<bool(uint16_t idleMinutes)> inactivityHook;
  std::function<void(const std::string& program, const std::string& args)> commandHook;

  // Calls from a subsystem up to one above it, installed at the session's
  // start (connectSubsystems, session/startup.h). One not installed does
  // nothing.
  // The text codes that show a display file (^K!) and run a command (^X),
  // and the sysop's shell and macro keys.
  std::function<uint8_t(std::string_view name, std::string_view abortSet, bool paged)>
      displayFile;
  std::function<void(std::string_view commandLine)> runCommand;
  // A whole screen restored draws the status line again.
  std::function<void(uint8_t page)> showStatusPage;
  // A clear screen shows the messages other nodes left for this one.
  std::function<void()> showNodeMessages;
  // The key input the terminal output acts through (connectKeyInput,
  // input/line_editor.h): the poll after each piece of output, the abort
  // keys, the edited line the body's std::cin reads, and the waits of the
  // text codes ^A (for Enter) and ^W (a pause).
  std::function<bool()> pollKeys;
  std::function<bool()> abortKeyHit;
  std::function<std::string(size_t capacity)> readLine;
  std::function<void()> waitForEnter;
  std::function<void(uint16_t ms)> pause;
};

// Paths, BBS records and the caller's port.
struct DoorSession {
  std::string homeDir;      // program directory, ends with a separator
  std::string ownLogDir;    // VESK.LOG's directory when not homeDir (ends with one)
  std::string initialDir;   // current directory at start
  std::string startDir;     // node directory, ends with a separator
  std::string raSystemDir;  // BBS system directory, ends with a separator
  std::string exitInfoPath;
  // The command line's positional arguments (a node number, a drop-file
  // path, ...), as the BBS's door command gave them.
  std::vector<std::string> arguments;

  ExitInfoRecord exitInfo;
  RaConfigRecord raConfig;
  ModemRecord modemInfo;
  UserOnRecord userOn;
  int32_t userOnIndex = 0;
  bool userOnFound = false;  // a USERON.BBS record of the caller was read

  bool doorOpen = false;
  bool localLogin = false;
  // A drop file the command line named that the RemoteAccess node's own
  // EXITINFO.BBS overrides (logged once the log is known).
  std::string ignoredDropFile;
  uint8_t portNumber = 0;
  uint8_t nodeNumber = 1;
  bool statusLocked = false;
  // Node messages are being shown: the clear screen that ends them must not
  // show them again (the file may not have been deletable).
  bool nodeMessagesShowing = false;
  bool bbsFound = false;
  // The BBS's and its sysop's names, as DORINFO1.DEF gives them.
  std::string bbsName, sysopName;
  bool configLoaded = false;
  bool exitInfoLoaded = false;
  uint8_t fileMode = 2;

  std::string shellEnterText, shellLeaveText;
  std::string hotkeyHelpLine1 =
      "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS";
  std::string hotkeyHelpLine2 = std::string("     [S]ecurity [O]verride Paging  ") + '\x18' +
                                "-Inc Time " + '\x19' + "-Dec Time  [F1]-[F7]=Extra Stats";
  std::string creditLine1, creditLine2;

  std::string dropFileOption;  // --dropfile PATH
  // The caller came from a host's drop file, not from EXITINFO.BBS.
  bool dropFileSession = false;
  DropFile dropFile;
};

// The caller's link (serial driver layer).
struct LinkState {
  uint16_t comPort = 255;  // 0-based port; 255 = no port
  std::unique_ptr<platform::Link> link;
  // Bytes handed to the link since its output was last seen empty; bounds
  // how long drainOutput waits for them to leave.
  uint64_t unsentBytes = 0;
  // The link setting a drop file hands over ("fd:5", "stdio"); empty: the
  // port's own setting.
  std::string handOver;
  // Every link that may carry the caller, as the door was started (the
  // platform's callerLinks), taken before any of the caller's files is
  // read: a set-up that fails before the door has a link of its own keeps
  // the caller off all of them.
  std::vector<std::string> callerLinks;
  // The door gave the caller's line up itself (the caller read nothing for
  // the stall or drain bound) and hung it up.
  bool lineGivenUp = false;
  // Bytes the caller sent that the door received before their time (keys
  // typed while it waited for the terminal's answer to a question): they
  // come before anything still on the link.
  std::string receivedAhead;
};

// The terminal output's own state: what the caller's terminal takes, and
// the colour in use on each screen.
struct TerminalState {
  bool ansiOn = false;
  bool avatarOn = false;
  uint8_t textAttr = 7;    // of the local screen, and of the text to come
  uint8_t remoteAttr = 7;  // what the caller's terminal was last sent
  // The caller's cursor is beyond the local screen's 80 x 25 (a larger
  // terminal): text goes to the caller alone, and the next move is sent
  // whole, whatever the local cursor's place.
  bool callerCursorAway = false;
};

// AVATAR filter and ANSI emulation of the local screen.
struct LocalScreenState {
  std::string avatarBuffer;  // AVATAR command being collected
  bool avatarInsertMode = false;
  bool ansiEscSeen = false;
  bool ansiBracketSeen = false;  // the ESC was followed by "["
  bool ansiPrivateSeq = false;   // a private or intermediate byte: no effect
  std::array<uint8_t, 101> ansiParams{};  // 1..100
  int ansiParamIndex = 0;
  uint8_t ansiSavedColumn = 1, ansiSavedRow = 1;
  // How many AVATAR repeat patterns are being written out, one inside the
  // other, and how many more bytes the outermost one may still expand to
  // (nested patterns multiply).
  int patternDepth = 0;
  uint32_t patternBudget = 0;
};

// Interpreter of the text device.
struct TextCodeState {
  bool backquoteCodesOn = true;
  bool controlCodesOn = true;
  std::string codeBuffer;
  bool ctrlFPending = false;
  bool ctrlKPending = false;
  std::string hexAttrBuffer;
  std::string langTextBuffer;
  std::string displayNameBuffer;
  std::string shellCommandBuffer;
  // Codes that run a command, open a file, hang up or wait (^W, ^A) are
  // refused while set (text written by other nodes).
  bool untrustedText = false;
  // How deep language texts that codes stand for are being written through
  // the device again (a text may name another text, or itself).
  int languageTextDepth = 0;
};

// Key buffers and abort keys.
struct KeyState {
  std::string localKeys;
  std::string remoteKeys;
  bool remoteExtPending = false;
  bool lastKeyLocal = false;
  std::string abortKeys;
  bool hotkeysEnabled = true;
  uint16_t idleTicks = 0;
  uint16_t idleLastCheck = 0;
  // The caller sent ESC "[" and the byte after it has not come yet; since
  // this tick count.
  bool escBracketPending = false;
  uint32_t escBracketSince = 0;
};

// Session clock.
struct ClockState {
  int32_t lastTickCount = 0;
  uint16_t sessionTicks = 0;
  bool clockFrozen = false;
  // Ticks counted as the call's time since the door opened.
  uint32_t ticksCounted = 0;
};

// File display.
struct DisplayState {
  bool displayActive = false;
  bool displayPaged = false;
  // The files being shown, outermost first (a display file may name
  // another, or itself, with ^K!).
  std::vector<std::string> showing;
  std::string displayAbortKeys = "sS";
  bool displayMorePrompts = true;
};

// Status line refresh memory.
struct StatusState {
  uint16_t shownMinutesLeft = 0;
  bool shownWantChat = false;
  uint32_t lastClockDraw = 0;
};

// Language texts.
struct LanguageState {
  LanguageRecord record;
  std::string languageName;
  std::string languageFilePath;
  uint16_t textCount = 0;
  std::unique_ptr<platform::File> file;
  bool languageWarnings = true;
  bool languageColours = true;
};

// A door that checks its caller before the BBS lets them on: until the
// caller is admitted, every end of the door keeps the caller off the BBS.
struct CallerCheck {
  bool on = false;          // the door checks its caller
  bool admitted = false;    // the caller passed the check
  bool sysopEnded = false;  // the sysop ended the session at the console
  bool turnedAway = false;  // the caller failed the check and is sent away
  // The caller was hung up (or the line held) already because the record
  // could not be written ahead: the end has nothing more to do.
  bool keptOff = false;
  // The caller gets no time from the BBS: the door checks them, and neither
  // did they pass nor did the sysop end the session.
  bool holdsTimeBack() const { return on && !admitted && !sysopEnded; }
  // The door's end must still keep the caller off the BBS.
  bool keepsCallerOff() const { return holdsTimeBack() && !keptOff; }
};

// Why the session is ending, as the door's end action learns it.
enum class EndCause : uint8_t {
  kNone,         // nothing said: the door's own end
  kReturned,     // the door body returned
  kCallerLeft,   // the carrier went, or the caller stopped reading
  kTimeUsedUp,   // the caller's time ran out
  kInactivity,   // no key for the inactivity limit
  kSysop,        // the sysop ended the session at the console
  kTerminated,   // a termination request (SIGTERM, SIGHUP)
};

struct Runtime {
  explicit Runtime(platform::Platform& platform);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  platform::Platform& env;
  DoorSession session;
  DoorHooks hooks;
  LinkState link;
  TerminalState terminal;
  LocalScreenState screen;
  TextCodeState codes;
  KeyState keys;
  ClockState clock;
  DisplayState display;
  StatusState status;
  LanguageState language;
  CallerCheck check;

  // Where the runtime's text goes (core/text_output.h): the door's text
  // device while the door is open; none is the plain local console.
  TextOutput* output = nullptr;
  // What output was before the device took it over, given back at the end.
  TextOutput* outputBeforeDevice = nullptr;

  // The door body's standard streams (terminal/text_device.h). The runtime
  // writes nothing through them; they are attached for the body's
  // convenience. Standard output and input as they were before the door
  // took them over: savedOutput writes straight to the local console.
  std::streambuf* savedOutput = nullptr;
  std::streambuf* savedInput = nullptr;
  // The stream buffers the terminal output installs, owned here through
  // their base: the plain local console (a ConsoleStreamBuf) and the door's
  // text device (a DoorTextDevice, which is also the runtime's output).
  std::unique_ptr<std::streambuf> consoleBuf;
  // The process's own stream buffers, put back when the Runtime goes away.
  std::streambuf* originalOutput = nullptr;
  std::streambuf* originalInput = nullptr;
  std::unique_ptr<std::streambuf> textDevice;
  bool endDoorRunning = false;
  // Why the session ends: the first cause told (see noteEnd).
  EndCause endCause = EndCause::kNone;
  // The fatal end's line is in the runtime log already (see logFatalEnd).
  bool fatalEndLogged = false;
};

// Tells why the session is about to end, right before the end is raised;
// the first cause told stands (the sysop's hang-up is not turned into a
// lost carrier by the tick that sees the line go).
inline void noteEnd(Runtime& rt, EndCause cause) {
  if (rt.endCause == EndCause::kNone) rt.endCause = cause;
}

// Tells whoever runs the door of a problem that ends it (a start-up
// message of the door's own, shown on the console too), on standard error
// and in the system's log, where a node without a console still shows it. The message as the console shows it: its bullet, line
// ends and bells are left out, other bytes outside ASCII become "?".
void reportProblem(Runtime& rt, std::string_view message);

}  // namespace vesk
