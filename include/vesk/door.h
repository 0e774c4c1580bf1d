// The door: one caller's session, opened from the command line and
// environment the BBS started the program with.
//
// A door program hands its work to runDoor and returns what it returns:
//
//   int main(int argc, char** argv) {
//     return vesk::runDoor(argc, argv, [](vesk::Door& door) {
//       door.writeLine("Hello, " + door.caller().name + "!");
//     });
//   }
//
// While the body runs, standard output (std::cout) is the door's text
// device: what is written there reaches the caller and the sysop's local
// console, with the BBS's text codes interpreted, as Door::write does; a
// line feed there that follows no carriage return (std::endl, "\n") goes
// out as CR LF, so it ends the line on the caller's screen. Standard input (std::cin) reads lines the caller edits, as
// Door::readLine does. Every function that waits (for a key, a line, a
// pause, a file display) keeps the session alive meanwhile: the caller's
// time is counted, the carrier is watched, the sysop's hotkeys work, the
// inactivity timeout runs and a termination request (SIGTERM, SIGHUP) is
// honoured. Each such wait sleeps in the operating system; none of them
// spins.
//
// Ending. The door ends when the body returns (exit code 0), when it calls
// Door::end, or when the session decides: the caller hangs up, the time is
// used up, the caller was idle too long, the sysop pressed a hotkey, or a
// fatal file error happened. In every case the end unwinds the body by an
// exception of an unspecified type, and runDoor writes the caller's record
// back for the BBS, tidies the node's files, restores the terminal and
// returns the exit code. Let that exception pass: a `catch (...)` in the
// body must rethrow it. Destructors of the body's objects run as usual.
// Any other exception that leaves the body ends the door as an internal
// error (exit code 255, 203 for std::bad_alloc, logged in the BBS's system
// log) with the same end-of-session handling. Do not end the program with
// std::exit or std::abort from the body: the end-of-session handling would
// not run, so the BBS would get the caller's record back unchanged (the
// time used not counted) and the node's files would not be tidied.
//
// All of Door's functions must be called on the thread that runs the body,
// and only while runDoor runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "vesk/caller.h"
#include "vesk/keys.h"

namespace vesk {

class Door;

// The door program's own work, run with the door open.
using DoorBody = std::function<void(Door&)>;

// Opens the door, runs `body` and ends the door; returns the exit code the
// program should end with (0 on a normal end; the table of codes is in the
// README). Blocks for the whole session.
//
// The command line may hold the runtime's own options, which runDoor takes
// out: --port WHERE (the caller's link: a serial device, fd:N, telnet:N,
// stdio and the other forms the README lists), --console PATH|none (the
// sysop's terminal) and --dropfile PATH (the caller's drop file: DOOR32.SYS,
// DOOR.SYS, DORINFOn.DEF, CHAIN.TXT). Every other argument is left for the door in
// Door::arguments (the runtime also takes a drop file named among them).
// Without --port, the environment variable VESK_COM<n> names the link of the
// COM port the BBS's drop files give. On a RemoteAccess system, RA names the
// BBS's system directory; the current directory is the node's directory
// with its drop files.
//
// Failure: a command line whose runtime options lack their value, or a
// platform that cannot be set up, is reported on standard error and gives
// 1 or 255 without running the body. A BBS that cannot be found ends the
// door with 0 (after a message on the local console) without running the
// body; the BBS's own files that cannot be read end it with their error
// number.
int runDoor(int argc, char** argv, const DoorBody& body);

// What kind of door runs.
struct DoorOptions {
  // The door checks the caller before the BBS lets them on (a password
  // gate, a caller verification). Until the body calls Door::admitCaller,
  // every end of the door (an error of the BBS's files while it opens, a
  // lost carrier, the time or the inactivity limit, a termination request,
  // an exception, Door::end, Door::fail) leaves the caller unable to use the
  // BBS: the caller's record goes back with no time left (the BBS then ends
  // the call), the line is hung up where the door holds the real line of a
  // host that reads no record back, and where neither works the door holds
  // the line until the caller or the host ends it. The sysop's own ends at
  // the console keep their outcome: quit (Alt-Q), lock-out (Alt-L), and
  // hang-up (Alt-H) where it really dropped the line (a line a host relays
  // for a drop-file session is held instead, as for any other end, also
  // after the lock-out's message).
  // Meanwhile such a relayed line is never let go: at the inactivity
  // timeout, Door::hangUp or a caller who stops reading, it is held.
  bool checksCaller = false;
  // Where the runtime keeps its own log (VESK.LOG) when the BBS names no
  // system log of its own (a host's drop file, a CONFIG.RA without one),
  // ending with a separator. Empty: the program's directory.
  std::string logDirectory;
};

// runDoor for a door of the kind `options` tells.
int runDoor(int argc, char** argv, const DoorBody& body, const DoorOptions& options);

// Why the session ended, as Door::endReason tells it in the end action.
enum class EndReason {
  Returned,    // the body returned
  Ended,       // the door ended itself (Door::end, hangUp, turnAway, no time
               // left set), or the runtime ended it on a problem it reports
  CallerLeft,  // the caller hung up (the carrier went) or stopped reading
  TimeUsedUp,  // the caller's time ran out
  Inactive,    // the caller typed nothing for the inactivity limit
  Sysop,       // the sysop ended the session at the console (quit, hang-up,
               // lock-out)
  Terminated,  // a termination request (SIGTERM, SIGHUP)
  Error,       // a fatal error: a file the door needed (Door::fail included),
               // or an exception that left the body
};

// How a display file was shown by Door::showFile.
enum class ShowResult {
  Shown,     // the whole file was shown
  NotFound,  // no file of that name (with any of the display extensions)
  Stopped,   // the caller or the sysop stopped it with an abort key
};

// The caller's screen size (Door::screenSize).
struct ScreenSize {
  int columns = 80;
  int rows = 25;
};

// What Door::showFile did, and the key that ended the display; it reads as
// its ShowResult (`door.showFile(name) == ShowResult::Stopped`).
struct Shown {
  ShowResult result = ShowResult::Shown;
  // The stop key that stopped the display (taken: no later read gets it),
  // or, with no stop keys, the first key typed while the file was shown
  // (taken as well); 0 when none was, and for a display the caller stopped
  // at a More prompt.
  int key = 0;
  operator ShowResult() const { return result; }
};

// A field for Door::editLine: where it is, what it starts with and holds.
struct LineField {
  std::string text;             // the starting text (cut to maxLength)
  std::size_t maxLength = 126;  // 1 to 4096 characters
  // The columns the field takes from the cursor, at most to column 79; 0:
  // as many as the text may need, to column 79. A longer text scrolls
  // sideways in it.
  int width = 0;
  // The field's colour; none: the colour in use.
  std::optional<Color> foreground, background;
  unsigned timeoutMs = 0;  // how long the editing may take; 0: no bound
};

// How Door::editLine ended.
enum class LineEnd {
  Entered,    // the caller pressed Enter
  Cancelled,  // the caller pressed Esc: the starting text is given back
  TimedOut,   // the field's time ran out: the text as edited so far
};

struct EditedLine {
  std::string text;
  LineEnd end = LineEnd::Entered;
};

// A lock of Door::lockFile; move-only, held while it lives (or until its
// release()).
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();
  // Whether the lock is held.
  explicit operator bool() const;
  void release();

  struct Held;  // the runtime's own

 private:
  friend class Door;
  std::shared_ptr<Held> held_;
};

class Door {
 public:
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // ------------------------------------------------------------ output --
  // Writes text to the caller and the local console. The BBS's text codes
  // in it are interpreted (backquote codes, ^F and ^K codes, AVATAR codes);
  // write "``" for one backquote. Returns when the text has been handed to
  // the link; it may wait for a slow caller.
  void write(std::string_view text);
  // write(text), then CR LF.
  void writeLine(std::string_view text = {});
  // Writes text exactly as it reads, for text that other callers typed (a
  // shared wall, a message): no text code in it is interpreted (a backquote
  // shows as a backquote) and every control character shows as "?".
  void writeLiteral(std::string_view text);
  // Formatted output with {fmt} (fmt::format's format strings: "{}",
  // "{:>6}", "{:.1f}", ...). The format string's own text is written as
  // write writes it, the BBS's text codes in it interpreted, so
  // `door.print("`A14:{:<20}`A7:{:>6}", name, score)` shows a yellow name
  // and a grey score; the values are written as writeLiteral writes text
  // (a caller's name or typed text shows as it reads: no code in it acts).
  // With C++20 a format string that does not fit its values is refused
  // when compiling; otherwise (C++17) the call throws fmt::format_error (a
  // std::runtime_error) before it has written anything,
  // which, unless caught, ends the door as an internal error.
  template <typename... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    writeFormatted(fmt::string_view(format), fmt::make_format_args(args...));
  }
  // print, then CR LF.
  template <typename... Args>
  void printLine(fmt::format_string<Args...> format, Args&&... args) {
    writeFormatted(fmt::string_view(format), fmt::make_format_args(args...));
    writeLine();
  }
  // What print calls: `format` with its values as fmt::vformat takes them.
  void writeFormatted(fmt::string_view format, fmt::format_args args);
  // The colour of what is written next, on both screens (sent to the caller
  // as AVATAR or ANSI codes as the terminal takes them; nothing for plain
  // terminals).
  void setColor(Color foreground);
  void setColor(Color foreground, Color background);
  // Moves the cursor: column 1-80, row 1-25 (rows 24 and 25 belong to the
  // sysop's status line while it is shown). Values outside are clamped,
  // except for an ANSI or AVATAR caller whose screen (screenSize) is larger
  // and has the place: the caller's cursor goes there, and what is written
  // until the next move inside 80 by 25 (or clearScreen) goes to the caller
  // alone (the sysop's console shows 80 by 25). Text codes that move the
  // cursor relative to where it is count from the console's cursor.
  void moveCursor(int column, int row);
  // Clears the screen and puts the cursor at the top left. On a BBS with
  // several lines, the messages other nodes left for this one are then
  // shown (and deleted), followed by a clear screen again. The colour is
  // reset: what is written next is cyan on black (set a colour after it).
  void clearScreen();
  void clearToEndOfLine();
  // The caller's screen: its columns and rows. The first call for an ANSI
  // caller on a line asks the caller's terminal (its cursor sent to the far
  // corner and back, which leaves nothing on the screen) and waits up to a
  // second for the answer; keys typed meanwhile are kept for the next read.
  // Later calls give that answer again. Without one (a plain or AVATAR
  // caller, a local log-on, a terminal that does not answer): 80 columns and
  // the caller's screen length from the BBS (25 when it gives none). The
  // door's own screen stays 80 by 25 (moveCursor's bounds) whatever the
  // caller's terminal is.
  ScreenSize screenSize();
  // Clears the whole row the cursor is on and puts the cursor in its first
  // column.
  void clearLine();
  // Remembers where the cursor is and the colour in use; restoreCursor puts
  // both back (one place is kept: a second save replaces the first). For
  // text written elsewhere on the screen in the middle of a layout, as a
  // time-warning handler does. A plain terminal, which cannot move its
  // cursor up, is moved back along its row only.
  void saveCursor();
  void restoreCursor();

  // ------------------------------------------------------------- input --
  // Waits for the next key from the caller or the sysop (see keys.h for the
  // codes). Blocks until a key comes or the session ends.
  int getKey();
  // Whether a key is waiting, without waiting for one. Keeps the session
  // alive like a wait does.
  bool keyWaiting();
  // Waits at most `milliseconds` for the next key and returns it; nullopt
  // when none came in that time. Keeps the session alive as getKey does,
  // and ends the door as any wait does (a termination request within a
  // second).
  std::optional<int> getKeyWithin(unsigned milliseconds);
  // Waits for one of the characters of `choices` and returns it as
  // `choices` lists it; other keys are ignored. Compared as typed, or with
  // `ignoreCase` without regard to the case of letters (a typed "q" then
  // returns "Q" when `choices` lists that). Blocks until one comes or the
  // session ends.
  int waitForKey(std::string_view choices, bool ignoreCase = false);
  // Reads a line the caller edits with Backspace and ends with Enter,
  // echoing what is typed; at most `maxLength` characters (1 to 126; further
  // keys are ignored until Enter). Returns the line without its end.
  // Control characters (below 32) and extended keys are ignored; for a
  // line that edits (cursor keys, a field, a timeout) see editLine.
  std::string readLine(std::size_t maxLength = 126);
  // Edits a field at the cursor: the caller types over or into the text
  // (Insert switches between the two; inserting at first), moves with
  // Left, Right, Home and End, deletes with Backspace and Delete, and ends
  // with Enter or Esc. Only the field changes on the screen (it is drawn
  // in its colour, and each key sends the caller only what it changed);
  // the cursor stays in it, and the colour in use before is in use again
  // afterwards. Control characters and other extended keys are ignored,
  // and no text code the caller types is interpreted. Blocks until Enter,
  // Esc, the field's timeout or the end of the session.
  EditedLine editLine(const LineField& field = {});
  // readLine for a secret: each typed character is echoed as `mask` (none
  // when it is '\0'), and what was typed is not kept anywhere else.
  std::string readSecret(std::size_t maxLength, char mask = '*');
  // Runs `work`, a costly computation (a password hash, say), apart from
  // the door and returns what it returns. Meanwhile the door sleeps in
  // poll(2) with the caller's screen as it is (keys typed wait for the next
  // read); a termination request ends the door within a second, as in any
  // other wait, and the work is stopped. On Linux `work` runs in a child
  // process, a copy of this one: it must not call the Door, and only what
  // it returns comes back. Where no such process can be made it runs here,
  // in the door. Returns nullopt when the work died without a result.
  std::optional<std::string> computeApart(const std::function<std::string()>& work);
  // Pauses for `milliseconds` (up to 65535) with the session alive.
  void pause(unsigned milliseconds);
  // Pauses for `milliseconds` without looking at keys or the line: what was
  // written is handed to the link and the console shown first, keys typed
  // meanwhile wait for the next read, and a termination request ends the
  // door within a second, as it does in every wait. For a short pause where a hotkey must not act (a message
  // that must stay on the screen for its time).
  void pauseWithoutKeys(unsigned milliseconds);

  // ------------------------------------------------------------- files --
  // Shows a display file. A name with a directory or an extension is opened
  // as given (relative to the node's directory). A bare name is looked for
  // with the display extensions (.VSK; .AVT for AVATAR callers, .ANS for
  // ANSI callers; .ASC) in the caller's language text directory, the
  // program's directory, the node's directory and the BBS's text directory.
  // With `paged` the caller gets a More prompt each screenful. The caller or
  // the sysop may stop it with one of `stopKeys` (none: it cannot be
  // stopped). Keys typed meanwhile are discarded. Blocks until the file has
  // been shown.
  Shown showFile(std::string_view name, bool paged = true, std::string_view stopKeys = "sS");
  // A hotkey menu: shows the screen `name` (found as showFile finds it,
  // not paged) and returns the key the caller chose, one of `choices`, as
  // `choices` lists it; letters are taken in either case unless
  // `ignoreCase` is false. A choice typed while the screen is being shown
  // stops it at once; other keys are ignored. Blocks until a choice is
  // typed. Returns 0 at once when no screen of that name is found (or
  // `choices` is empty, after showing it).
  int menu(std::string_view name, std::string_view choices, bool ignoreCase = true);

  // Files. Paths may be Linux paths or DOS paths as the BBS writes them
  // (mapped as the README tells). Only regular files are used: a FIFO, a
  // device or a directory at the name is refused, and no call blocks on one.
  // Every call below tells a failure the same way: its result says that it
  // failed (false, nullopt, a lock not held), and `error`, when given, gets
  // 0 or the error number (see fileError).
  //
  // Appends `data` to a file shared with the other nodes, creating it when
  // missing: in one write, so lines of two nodes never interleave. A
  // symbolic link at the name is refused. Returns false when it could not
  // be written.
  // `error`, when given, gets 0 or the error number (see fileError).
  bool appendToFile(const std::string& path, std::string_view data, int* error = nullptr);
  // The whole content of a file of at most `maxBytes` bytes (a file the
  // sysop installs: a configuration, a record; a link at the name is
  // followed); nullopt when it is missing, cannot be read, or is larger
  // than that (it is then not read).
  // `error`, when given, gets 0 or the error number (see fileError; 100
  // for a file larger than `maxBytes`).
  std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes,
                                      int* error = nullptr);
  // The last `maxBytes` bytes of a file the nodes write (the whole file
  // when it is shorter); nullopt when it is missing, a symbolic link, or
  // cannot be read. Reads at most `maxBytes`, however large the file has
  // grown.
  std::optional<std::string> readFileTail(const std::string& path, std::size_t maxBytes,
                                          int* error = nullptr);
  // Replaces a file's whole content atomically (a file created exclusively
  // beside it, renamed over it): readers see the old or the new content,
  // never part of one, and a link at the name is replaced, not written
  // through. Returns false when it could not be written.
  bool replaceFile(const std::string& path, std::string_view data, int* error = nullptr);
  // Whether a file opens for reading: 0 when it does, else the DOS error
  // number it fails with, the numbers the BBS's own tools use: 2 no such
  // file, 3 no such directory, 5 access denied (also for a FIFO, a device
  // or a directory at the name), 100 read past the end of a file. A link at
  // the name is followed.
  int fileError(const std::string& path);
  // The size of a file the nodes write; nullopt when it is missing, a
  // symbolic link, or not a regular file.
  std::optional<std::uint64_t> fileSize(const std::string& path, int* error = nullptr);
  // Takes a file the nodes write away from its name and returns what it
  // held: the file is renamed to a name of this door's own first (so what
  // the other nodes write meanwhile goes to a new file at the name, never
  // lost), then its last `maxBytes` bytes are read and it is deleted.
  // nullopt when it is missing, a symbolic link, or could not be taken.
  std::optional<std::string> takeFile(const std::string& path, std::size_t maxBytes,
                                      int* error = nullptr);
  // Locks a file the nodes share for a read-modify-write (a high-score
  // table: lock, readFile, change, replaceFile, let go). The lock is the
  // door's own convention: it keeps out another door (or node) that locks
  // the same name, not a plain reader or writer. It is an exclusive lock on
  // the file `path` + ".lck" beside it (created when missing, never a
  // link, left in place), so replaceFile under the lock keeps it. Waits up
  // to `waitMs` milliseconds (at most 60000) while another holds it, the
  // session alive meanwhile (the clock, the carrier, a termination request
  // end the wait as any wait). The lock is let go when the returned object
  // goes (or its release()), and in any case when the door ends, after the
  // end action (atEnd), however the door ends. A lock not got reads false;
  // `error` then gets 32 when another still held it after the wait, or the
  // lock file's error number.
  FileLock lockFile(const std::string& path, unsigned waitMs = 5000, int* error = nullptr);

  // ----------------------------------------------- the BBS's own files --
  // A RemoteAccess system's configuration (CONFIG.RA) read from `path`:
  // the directories it names, as the file holds them (DOS paths, ending
  // with a "\"; every file function here maps them). Returns 0 or the
  // error number (see fileError; 100 when the file is cut short).
  int readBbsConfig(const std::string& path, BbsConfig& config);
  // Looks `name` up (exactly, case and all) in the user file USERS.BBS at
  // `path`. Only whole records are read: a partial last one is a user the
  // BBS is adding at that moment. `found` is left empty when no record has
  // the name. Returns 0 or the error number (see fileError; 100 when the
  // file holds no whole record).
  int findUser(const std::string& path, std::string_view name, std::optional<UserEntry>& found);
  // Whether the caller came with a RemoteAccess system's records
  // (EXITINFO.BBS); false for a session opened from another host's drop
  // file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT).
  bool remoteAccessSession() const;

  // --------------------------------------------------- caller and time --
  const CallerInfo& caller() const;
  // Minutes the caller has left of this call.
  int minutesLeft() const;
  // Seconds the caller has left of this call: the whole minutes left less
  // what of the current minute has passed (0 once the time is used up).
  int secondsLeft() const;
  // Seconds of the caller's time this door has used since it opened, as
  // the time left counts it (time in runProgram is not counted).
  int secondsUsed() const;
  // The name of the BBS and of its sysop, as the BBS's node file
  // (DORINFO1.DEF, or the DORINFOn.DEF the door was given) names them;
  // empty when the BBS gave none.
  std::string bbsName() const;
  std::string sysopName() const;
  // Replaces what the caller is shown as the time runs out. `handler` is
  // called with the minutes left when a minute has been counted and 3, 2
  // or 1 are left, and with 0 when the time is used up; unless it gave the
  // caller time (addMinutes), the door then ends with exit code 0
  // (EndReason::TimeUsedUp). It runs inside whatever wait or output of the
  // body counted the minute: it may write (saveCursor and restoreCursor keep
  // a layout intact), and an end of the door in it (a lost carrier) ends
  // the door as anywhere. An empty handler brings the default back: the
  // line "WARNING -- Time remaining: 2 minutes!" (the BBS's language texts)
  // where the cursor is, and the time-exceeded line at 0.
  void onTimeWarning(std::function<void(Door&, int minutesLeft)> handler);
  // The inactivity limits: after `warnMinutes` without a key the caller is
  // warned, after `endMinutes` the door ends with exit code 0
  // (EndReason::Inactive), each with the BBS's texts. 0 turns that step
  // off, so (0, 0) turns the limit off; values are at most 59. The default
  // is a warning at 3 minutes and the end at 4.
  void setInactivityLimits(int warnMinutes, int endMinutes);
  // Gives the caller more time (positive) or takes some away (negative).
  void addMinutes(int minutes);
  // Sets the minutes the caller has left (0 to 65535). With 0 (or less) the
  // door ends at once with exit code 0 (see "Ending"), and the BBS gets the
  // caller back with no time; called from the end action (atEnd) it only
  // sets the time.
  void setMinutesLeft(int minutes);
  // The program's directory (where its own files live) and the node's
  // directory (where the door was started), each ending with a "/".
  std::string programDirectory() const;
  std::string nodeDirectory() const;
  // The BBS's system directory (where CONFIG.RA lives) as a Linux path
  // ending with a "/" (a DOS path in CONFIG.RA is mapped as every path is).
  std::string bbsDirectory() const;
  // The arguments the runtime did not take, in order (argv[0] excluded).
  const std::vector<std::string>& arguments() const;
  // The value of an environment variable; nullopt when it is not set.
  std::optional<std::string> environment(const std::string& name) const;
  // The local date and time now (one reading of the clock).
  DateTime now() const;
  // Text number `number` of the caller's language file (the BBS's prompts),
  // or the built-in text; empty when there is none.
  std::string languageText(int number);

  // The two lines the sysop's status page F6 shows, centred: the door's name
  // and whose it is (at most 80 characters each; longer text is cut).
  void setStatusCredits(std::string_view line1, std::string_view line2);
  // The two lines of the status page of the sysop's keys (F9) (at most 80
  // characters each; longer text is cut): the door's own list of the keys
  // it leaves working.
  void setStatusHelp(std::string_view line1, std::string_view line2);
  // Shows status page `page`: 1 the caller, 2 the caller's history, 3 the
  // transfers, 4 the system, 5 the messages, 6 the credits, 7 the EMSI data,
  // 8 an empty line, 9 the sysop's keys, 10 no status line (the door's text
  // then has all 25 rows). With `locked`, the sysop's F1-F10 no longer
  // change it. Other values do nothing.
  void showStatusPage(int page, bool locked = false);
  // Turns one of the sysop's hotkeys off for the rest of the session: `key`
  // is its code as getKey gives it (key::alt('C') for Alt-C, key::function(3)
  // for F3); the key then reaches the door as any other key.
  void disableSysopKey(int key);

  // ------------------------------------------------- log and programs --
  // Appends a line to the BBS's system log, stamped with date, time and
  // node. A log that cannot be written loses the line and nothing else.
  void log(std::string_view text);
  // Tells whoever runs the door of a problem that ends it (a set-up error
  // the door shows on the screen), where a node without a console still
  // shows it: one line on standard error and in the system's log
  // (syslog). Neither the caller nor the BBS's system log gets it.
  void reportProblem(std::string_view text);
  // Runs an external program with the caller's time frozen and the local
  // console given to it, and waits for it. `commandLine` is the program and
  // its arguments separated by blanks; the BBS's star codes in it are
  // replaced (*N the node, *P the port, *B the speed, *F and *L the caller's
  // first and last name, ...). The caller's record is written back for the
  // program and read again afterwards.
  void runProgram(std::string_view commandLine);

  // ------------------------------------------------- checking a caller --
  // For a door run with DoorOptions::checksCaller; holdCallerBack,
  // turnAway and keepCallerOff work in any door.
  //
  // Before the check asks the caller anything: the caller's record goes
  // back to the BBS now with no time left, so that an end the door cannot
  // handle itself (a crash, SIGKILL, a failed last write) still leaves the
  // BBS a caller with no time; the time goes back only when the caller has
  // been admitted. Where that write fails, the caller is kept off (hung up,
  // or the line held) and the door ends with exit code 0 (or the error
  // number, when the write back at the end fails as well). Nothing is
  // written for a session from another host's drop file.
  void holdCallerBack();
  // The caller passed the check: from now on the door's end gives the BBS
  // the caller back with their time, however it comes. Called from the end
  // action (atEnd) it does nothing: the end has been judged by then.
  void admitCaller();
  // Sends a caller who failed the check away, and ends the door with exit
  // code 0: no time back, the line dropped (a socket shut down; DTR lowered
  // until the carrier goes, within a bound), or held where the door cannot
  // drop it. A local log-on just ends.
  [[noreturn]] void turnAway();
  // Sends a caller who failed the check away now, as turnAway does, without
  // ending the door (which the next wait then ends as on a lost carrier):
  // for a door that still has to end its own way, e.g. with Door::fail.
  void keepCallerOff();
  // Whether the end under way is the sysop's own at the console (quit,
  // lock-out, a hang-up that dropped the line): for the end action and for
  // a body's `catch (...)` that looks at the end before it rethrows.
  bool sysopEnded() const;

  // --------------------------------------------------------------- end --
  // Ends the door with an exit code for the BBS (see "Ending" above).
  [[noreturn]] void end(int exitCode = 0);
  // Ends the door on an error of a file it needs, as the runtime's own file
  // errors end it: the error number (see fileError) is the exit code, and
  // the sysop's console and the system log tell it with the place it came
  // from (the caller's file and line, which the defaults fill in).
  [[noreturn]] void fail(int errorNumber, const char* file = __builtin_FILE(),
                         unsigned line = __builtin_LINE());
  // Runs `action` once when the door ends, whichever way it ends, with the
  // exit code it ends with, before the caller's record is written back for
  // the BBS: the place to settle what the BBS gets back (setMinutesLeft) or
  // to save the door's own state. The caller may be gone by then, so
  // writing and reading keys are of no use; an exception from the action
  // is ignored. A later call replaces the action. In a door that checks its
  // caller (DoorOptions::checksCaller), a caller not admitted goes back with
  // no time whatever time the action sets.
  void atEnd(std::function<void(Door&, int exitCode)> action);
  // Hangs up on the caller and ends the door with exit code 0, as a lost
  // carrier ends it. What was written reaches the caller first (for as long
  // as the line's speed needs). The line is dropped by lowering DTR (a
  // socket is shut down), and the door waits up to three seconds for the
  // carrier to go before it ends and lets go of the port. For a local
  // log-on it just ends the door. In a door that checks its caller, a
  // caller not yet admitted is sent away as turnAway does (a line the host
  // relays is held, not let go).
  [[noreturn]] void hangUp();
  // Why the session is ending: for the end action (atEnd) and for a body's
  // `catch (...)` that looks at the end before it rethrows. While the body
  // runs and nothing ends it, Ended.
  EndReason endReason() const;

 private:
  struct State;
  friend struct DoorAccess;
  explicit Door(State& state);
  ~Door();
  State& state_;
};

}  // namespace vesk
