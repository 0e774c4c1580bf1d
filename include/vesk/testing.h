// The door test kit: runs a door body against a scripted caller on a small
// BBS of its own, in virtual time, and tells a test what came of it: the
// caller's screen, the bytes sent, the record the BBS gets back, the lines
// logged and the exit code. Link vesk::testing (CMake) or vesk-testing
// (pkg-config); it needs no BBS, no terminal and no test framework:
//
//   #include <vesk/testing.h>
//
//   TEST(HelloDoor, GreetsTheCaller) {
//     vesk::testing::TestCall call;
//     call.whenShown("Press any key").type("x");
//     const vesk::testing::CallResult result = call.run(helloDoor);
//     EXPECT_EQ(result.exitCode, 0);
//     EXPECT_TRUE(result.screen.contains("Hello, " + call.caller().name + "!"));
//     EXPECT_TRUE(result.logged("greeted " + call.caller().name));
//   }
//
// Virtual time. The session's clock moves only while the door waits (for a
// key, a line, a pause, a display file's More prompt), and then it runs on
// without real waiting until something happens: a scripted key, a time
// warning, the inactivity timeout, the end of the caller's time. A call of
// an hour runs in a fraction of a second; nothing in the kit sleeps for
// real. The caller's
// time limit, the time warnings and the inactivity drop happen exactly as
// they would at a BBS, at their virtual moments.
//
// The run is the whole session: the door opens on the BBS's drop files,
// the body runs, and the end is handled as at a BBS (the record written
// back, the node's files tidied). Each TestCall has its own directories
// (removed when it goes); a process runs one call at a time (the run works
// in the node's directory, which it makes the process's current directory
// for its length). Everything here is called on one thread. The caller's
// line takes every byte at once; external programs (Door::runProgram) are
// not started, as programs that cannot be started.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/door.h"

namespace vesk::testing {

// What the caller's terminal understands.
enum class Terminal { Ansi, Avatar, Plain };

// Which drop file describes the caller.
enum class DropFile {
  // A RemoteAccess 2.x system: CONFIG.RA, USERS.BBS, the system log
  // RA.LOG, and EXITINFO.BBS, which the door writes back at its end.
  ExitInfo,
  // DOOR32.SYS, as hosts that hand the door a socket write it (the caller
  // on the host's telnet socket; no BBS directory, no system log), given on
  // the door's command line.
  Door32,
};

// The caller the BBS sends to the door.
struct CallerSetup {
  std::string name = "Ann Caller";  // at most 35 characters
  std::string handle = "Annie";
  int security = 20;
  int minutesLeft = 60;  // of this call, 0 to 65535
  Terminal terminal = Terminal::Ansi;
  // The caller's line speed; 0 for the sysop logged on at the console (a
  // local session: no line, keys from the sysop's keyboard).
  unsigned baud = 38400;
  int node = 1;  // 1 to 250
  DropFile dropFile = DropFile::ExitInfo;
};

// An 80 x 25 text screen as it looks at the end of a run: characters in
// code page 437, each with its PC colour attribute (foreground in bits 0-3,
// background in bits 4-6, blink in bit 7). Columns and rows are 1-based.
struct Screen {
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // Row `row` (1 to 25) as its 80 characters, trailing blanks included.
  std::string row(int row) const;
  // The whole screen, one line per row with trailing blanks taken off,
  // rows ended by "\n" (for a failing test's message).
  std::string text() const;
  // Where `text` starts on the screen (searched row by row from the top, a
  // text never spanning two rows): {column, row}; nullopt when it is not
  // shown.
  std::optional<std::array<int, 2>> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  // The character and the attribute at a cell; a blank in attribute 7 out
  // of range.
  char at(int column, int row) const;
  std::uint8_t attribute(int column, int row) const;
  Color foreground(int column, int row) const;
  Color background(int column, int row) const;

  std::array<char, kColumns * kRows> chars{};
  std::array<std::uint8_t, kColumns * kRows> attributes{};
  int cursorColumn = 1, cursorRow = 1;
};

// The caller's drop file as the BBS finds it after the run: EXITINFO.BBS,
// which the door writes back, or DOOR32.SYS.
struct Record {
  // The door wrote the file (it differs from what the BBS wrote).
  bool written = false;
  int minutesLeft = 0;  // what the BBS gives the caller from now on
  std::string bytes;    // the whole file
};

// What came of a run.
struct CallResult {
  // The code the door ended with (what the program returns to the BBS).
  int exitCode = 0;
  // The caller's screen: the bytes sent, as an 80 x 25 terminal of the
  // caller's kind shows them (in a local session, the sysop's console).
  Screen screen;
  // The sysop's local console as the end of the door left it.
  Screen console;
  // Every byte sent to the caller, in order (code page 437, with the ANSI
  // or AVATAR codes of the caller's terminal).
  std::string sent;
  Record record;
  // The lines written to the BBS's system log during the run, each as it
  // is in the file ("> 21-Dec 14:05:09 RA01 " and the door's text), without
  // the line end (none in a DOOR32.SYS session).
  std::vector<std::string> log;
  // Whether a line of `log` ends with `text`.
  bool logged(std::string_view text) const;
  // Virtual milliseconds from the start of the run to its end.
  std::uint64_t elapsedMs = 0;
  // Every step of the script was carried out; else the condition of the
  // first step that was not, for a failing test's message (as "when shown
  // \"Your line: \"" or "after 5000 ms").
  bool scriptDone = false;
  std::string stepLeft;
  // The door was still running at the run's time bound (see
  // TestCall::setTimeBound) and was ended by a termination request.
  bool timedOut = false;
};

// One call to a door: a small RemoteAccess BBS written into a directory of
// its own, the caller on it, and a script of what the caller (and the
// sysop) do.
//
// The script is a list of steps carried out in order. Each step is a
// condition (whenShown, after; none: at once when the step before it has
// been carried out) and an action (type, sysopPresses, hangUp,
// requestTermination). A condition set applies to the next action (a
// second one before it replaces the first):
//
//   call.whenShown("Your choice: ").type("2")
//       .after(5000).type("\r")           // 5 virtual seconds later
//       .whenShown("Bye").hangUp();
class TestCall {
 public:
  // Writes the BBS and its drop files for `caller`. Throws
  // std::invalid_argument for a setup that cannot be written (a name too
  // long, a node or level out of range) and std::runtime_error when the
  // directories cannot be written.
  explicit TestCall(CallerSetup caller = {});
  ~TestCall();
  TestCall(const TestCall&) = delete;
  TestCall& operator=(const TestCall&) = delete;

  const CallerSetup& caller() const;

  // The directories of the call, each ending with "/", there from the
  // start: a test puts the door's own files (its data, its display files)
  // into programDirectory() before the run and looks at them after it.
  // Door::programDirectory and nodeDirectory give the same, and so does
  // bbsDirectory in a RemoteAccess session (in a DOOR32.SYS one there is no
  // BBS directory: empty).
  std::string programDirectory() const;
  std::string nodeDirectory() const;
  std::string bbsDirectory() const;

  // The arguments the door gets (Door::arguments) and environment variables
  // it sees (Door::environment), for the runs that follow.
  void setArguments(std::vector<std::string> arguments);
  void setEnvironment(const std::string& name, const std::string& value);
  // The local date and time the virtual clock starts at (default
  // 2026-12-21 14:05:09, a Monday).
  void setStartTime(int year, int month, int day, int hour, int minute, int second);
  // The virtual time after which a door still running is ended, as a
  // termination request from the host ends it (default 25 hours, longer
  // than any call can be).
  void setTimeBound(std::uint64_t milliseconds);

  // ---------------------------------------------------------- conditions --
  // The next action waits until the door waits (for a key, a line, a
  // pause) and the caller's screen shows `text` (code page 437, on one
  // row), drawn since the step before was carried out: at least one of its
  // characters was written since. A prompt drawn again counts again, over
  // itself too; a prompt left on the screen from before does not, nor does
  // the echo of its answer beside it. (In a local session the kit sees only
  // which rows were written: a row written to since counts.) Keys typed
  // before that the door has not read yet hold it back.
  TestCall& whenShown(std::string_view text);
  // The next action comes `milliseconds` of virtual time after the step
  // before was carried out (or after the run started).
  TestCall& after(std::uint64_t milliseconds);

  // ------------------------------------------------------------- actions --
  // The caller types `keys`: the bytes the caller's terminal sends ("\r" for
  // Enter, "\b" Backspace, "\x1b[A" the Up key and the other ANSI cursor
  // keys). In a local session the sysop's keyboard types them instead.
  TestCall& type(std::string_view keys);
  // The sysop presses `key` at the console: a code as Door::getKey gives it
  // (see keys.h: 'x', key::alt('H'), key::function(6), key::kUp).
  TestCall& sysopPresses(int key);
  // The caller hangs up: the carrier is lost.
  TestCall& hangUp();
  // The host asks the door to end (SIGTERM), as when the BBS shuts down.
  TestCall& requestTermination();

  // Runs the door: opens it on the BBS as a BBS starts it, runs `body` with
  // the script, and handles the end. Returns when the door has ended, which
  // takes no real time beyond what the body itself spends. The script is
  // used up by the run; another run() is another call of the same caller
  // on the same BBS (the drop files written afresh; the door's own files,
  // the BBS's log and the script steps given since kept), with the steps
  // given since.
  //
  // Failure: an exception from the body ends the door as at a BBS (exit
  // code 255, logged); run() throws std::runtime_error only when the BBS's
  // files cannot be written again or the current directory cannot be set.
  CallResult run(const DoorBody& body, const DoorOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::testing
