// The one interface between the door runtime and the operating system.
// Everything above platform/ reaches the console, the keyboard, the caller's
// link, the clock, files and processes only through these classes. There is a
// Linux implementation (linux_platform.h) and a simulated one for tests
// (sim_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace vesk::platform {

// ---------------------------------------------------------------- keyboard --

// The sysop's keyboard, delivering PC BIOS key codes: an ordinary key as its
// character, an extended key as 0 followed (on the next read) by its scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key (or the second half of an extended key) can be read
  // without waiting. Never blocks.
  virtual bool keyWaiting() = 0;
  // Returns the next key character, waiting for one if needed.
  virtual uint8_t readKey() = 0;
  // Descriptor to wait on for key input, or -1 (simulated keyboards).
  virtual int waitFd() const { return -1; }
  // True when no key can ever come again (the terminal hung up).
  virtual bool gone() const { return false; }
  // Terminal back to its normal mode while an external program runs, and
  // back to raw mode afterwards.
  virtual void suspend() {}
  virtual void resume() {}
};

// -------------------------------------------------------------------- link --

// Status bits of the caller's link, as the serial driver reported them.
inline constexpr uint16_t kStatusCarrier = 0x0080;
inline constexpr uint16_t kStatusDataWaiting = 0x0100;
inline constexpr uint16_t kStatusOutputEmpty = 0x4000;

// The caller's byte channel: what a serial driver offers a door.
class Link {
 public:
  virtual ~Link() = default;
  // Carrier, data-waiting and output-empty bits. Cheap: safe to call for
  // every character sent.
  virtual uint16_t status() = 0;
  // Queues bytes for the caller, waiting for room when the queue is full.
  // Once the carrier is gone the bytes are dropped silently.
  virtual void transmit(const uint8_t* data, size_t n) = 0;
  // The next received byte, or -1 when none is waiting. Never blocks.
  virtual int receive() = 0;
  // Hands everything queued in user space to the operating system without
  // waiting for it to leave the machine.
  virtual void flush() = 0;
  // Throws away output not yet sent.
  virtual void purgeOutput() = 0;
  // Starts or stops a line break.
  virtual void setBreak(bool on) = 0;
  // Raises or lowers DTR; lowering it hangs up.
  virtual void setDtr(bool raise) = 0;
  // Bits per second when known (serial lines), else 0. Bounds output drains.
  virtual uint32_t lineSpeed() const { return 0; }
  // Descriptor to wait on for received data, or -1.
  virtual int waitFd() const { return -1; }
  // True when a lost carrier also ends a wait on waitFd() (the far end of a
  // socket, pipe or pseudo-terminal closing makes it readable), so a wait
  // need not wake to look at the carrier; false for a serial line, whose
  // carrier is read from its modem lines.
  virtual bool carrierWakesWait() const { return false; }
  // The --port form that reaches this link from a child process that
  // inherits it (VESK_PORT), empty when it cannot be inherited.
  virtual std::string inheritForm() const { return {}; }
  // Whether text characters are translated between code page 437 and UTF-8
  // for this caller (when the port's setting asked for UTF-8). The runtime
  // turns it off for AVATAR callers, who always get code page 437.
  virtual void setCodePageTranslation(bool enabled) { (void)enabled; }
  // True for a link set up with ":auto" until the runtime has found out the
  // caller's character set (and set the translation): code page 437 until
  // then.
  virtual bool charsetUnknown() const { return false; }
  // True when lowering DTR really ends the caller's connection: a serial
  // line with modem control, or a socket (shut down). Standard input and
  // output, a pipe or a terminal without modem lines can only be let go,
  // which the BBS may well not notice.
  virtual bool dropsLine() const { return false; }
  // True once the link gave the caller up on its own (output that did not
  // move for its stall bound): the line was hung up and the carrier reads
  // as gone.
  virtual bool gaveUp() const { return false; }
  // While on, output that does not move for the stall bound is thrown away
  // but the line is neither hung up nor given up: for a line the door must
  // keep (a caller it has not admitted, on a line the host relays, which a
  // hang-up would hand back to the host).
  virtual void holdOnStall(bool on) { (void)on; }
  // Releases the port. Later calls do nothing and status() is 0.
  virtual void close() = 0;
};

// ------------------------------------------------------------------- clock --

struct DateTime {
  int year = 1980, month = 1, day = 1;
  int dayOfWeek = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// 1193182 / 65536 ticks per second, so 1092 ticks are one minute.
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
// One clock tick in milliseconds: the usual bound of a wait for input.
inline constexpr uint32_t kTimeSliceMs = 55;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic tick count, about 18.2 per second; does not restart at midnight.
  virtual uint32_t ticks() = 0;
  // Monotonic milliseconds, for waits bounded finer than a tick; by default
  // the tick count scaled.
  virtual uint64_t milliseconds() { return uint64_t{ticks()} * 65536000ull / 1193182ull; }
  // A plain wait: nothing else happens meanwhile.
  virtual void delayMs(uint32_t ms) = 0;
  // Local date and time of day.
  virtual DateTime now() = 0;
};

// ------------------------------------------------------------------- files --

// DOS error numbers used as results and exit codes.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrSharingViolation = 32;  // another holds the file's lock
inline constexpr int kErrReadPastEnd = 100;
inline constexpr int kErrWriteFailed = 101;
inline constexpr int kErrBadNumber = 106;

// Access part of a DOS file mode byte (bits 0-2): 0 read, 1 write, 2 both.
inline constexpr uint8_t kAccessRead = 0;
inline constexpr uint8_t kAccessWrite = 1;
inline constexpr uint8_t kAccessReadWrite = 2;

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the current position; `got` is what was read
  // (0 at the end). Returns 0 or a DOS error number.
  virtual int read(void* buf, size_t n, size_t& got) = 0;
  // Writes all n bytes at the current position as one positioned write.
  // Returns 0, or 101 when the write failed or fell short, or 5.
  virtual int write(const void* buf, size_t n) = 0;
  virtual int seek(uint64_t pos) = 0;
  virtual uint64_t size() = 0;
  // Returns 0 or an error number.
  virtual int close() = 0;
};

// An exclusive lock on a file shared with other processes, held for as long
// as the object lives.
class FileLockHandle {
 public:
  virtual ~FileLockHandle() = default;
};

// Whether open() may use a symbolic link at the last component of a name
// it opens for reading. Links in the directories above the name are always
// followed.
enum class Links : uint8_t {
  // The files the sysop installs (the door's screens and configuration,
  // CONFIG.RA and the like): the sysop may keep them anywhere behind a link.
  kFollow,
  // A file another local account may have put there (the BBS's node and
  // system directories are shared by every node's process): a link at the
  // name is refused, so it can never show the caller a file it points at.
  kRefuse,
};

// Paths may be DOS style ("C:\RA\CONFIG.RA") or Linux paths. Every component
// is matched without regard to case; a drive letter maps to a directory
// through VESK_DRIVE_<letter>; backslashes are separators.
//
// Every file the door opens is a regular file: a FIFO, a device node, a
// socket or a directory at the name is refused with 5 (access denied), and
// no open can block on one. Nothing is ever written through a symbolic link
// at the last component of the name: opening for writing, creating and
// appending refuse a link with 5; replacing replaces the link itself.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file with the access of `fileMode` (DOS mode byte).
  // `links` decides whether a link at the name is used when the file is
  // opened for reading only; opened with write access, a link is refused.
  virtual int open(const std::string& path, uint8_t fileMode, std::unique_ptr<File>& out,
                   Links links) = 0;
  // open() for a file the sysop installs: a link at the name is followed
  // when reading.
  int open(const std::string& path, uint8_t fileMode, std::unique_ptr<File>& out) {
    return open(path, fileMode, out, Links::kFollow);
  }
  // Creates the file (or truncates an existing one) for writing/reading.
  // A new file gets its name as given.
  virtual int create(const std::string& path, std::unique_ptr<File>& out) = 0;
  // Appends `data` with one write, creating the file when missing, so lines
  // of two nodes never interleave.
  virtual int append(const std::string& path, std::string_view data) = 0;
  // Replaces the whole file atomically: readers see the old or the new
  // content, never a partial one. The new content is written to a file
  // created exclusively in the same directory and renamed over the name, so
  // whatever entry was at the name (a link included) is replaced, never
  // written through. The new file keeps the permissions of a regular file it
  // replaces.
  virtual int replace(const std::string& path, std::string_view data) = 0;
  // Renames the entry `from` to `to` in the same file system, replacing a
  // file (or link) at `to`. The entry itself moves: a link is moved, not
  // followed.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Removes the entry (a link is removed, not what it points at).
  virtual int remove(const std::string& path) = 0;
  // Takes the lock of `path` without waiting: an exclusive lock on the file
  // `path` + ".lck" (created when missing, a regular file and never a
  // link, never removed), so the lock outlives a replace() of the file
  // itself. Returns 0 with `out` holding it, 32 while another process (or
  // another lock of this one) holds it, or the error number of the lock
  // file.
  virtual int tryLock(const std::string& path, std::unique_ptr<FileLockHandle>& out) {
    (void)path;
    out.reset();
    return kErrAccessDenied;
  }
  // True when a directory entry of that name exists, of any kind.
  virtual bool exists(const std::string& path) = 0;
  // Marks `path` as a name the host gave (a drop file's path): from now on,
  // where an entry of exactly that spelling exists, every operation on the
  // name takes that entry, even beside entries that differ from it only in
  // case. Names the door spells itself are matched without regard to case.
  virtual void takeAsGiven(const std::string& path) { (void)path; }
  virtual std::string currentDir() = 0;
  virtual int changeDir(const std::string& path) = 0;
  // Absolute form of a relative name, in the style of the name.
  virtual std::string fullPath(const std::string& path) = 0;
  // The Linux path a name resolves to (for running programs); the name
  // mapped as far as it exists, the rest as given.
  virtual std::string hostPath(const std::string& path) = 0;
};

// ----------------------------------------------------------------- process --

// What work run apart from the door came to (Process::computeApart).
struct ApartResult {
  enum class Status {
    kDone,        // `output` is what the work returned
    kStopped,     // a termination request came first: the work was stopped
    kTimedOut,    // the time limit passed first: the work was stopped
    kFailed,      // the work ended without a result (it died)
    kNotStarted,  // the work could not be run apart (nothing ran)
  };
  Status status = Status::kNotStarted;
  std::string output;
};

struct RunRequest {
  std::string program;                 // the program file itself; no search
  std::vector<std::string> arguments;  // one entry per argument, no shell
  std::vector<std::pair<std::string, std::string>> environment;  // added
  std::optional<int> inheritFd;        // a descriptor the child keeps open
};

class Process {
 public:
  virtual ~Process() = default;
  // Full path of the program file as started.
  virtual std::string programPath() = 0;
  virtual std::optional<std::string> getEnv(const std::string& name) = 0;
  // Runs a program and waits for it. Returns its exit status, or -1 when it
  // could not be started.
  virtual int run(const RunRequest& request) = 0;
  // True once SIGTERM or SIGHUP arrived: the door must end now.
  virtual bool terminationRequested() = 0;
  // Runs `work`, a costly computation (a password hash), apart from the
  // door and waits for what it returns, asleep: so that it never holds up a
  // termination request, whose arrival ends the wait within a quarter of a
  // second (kStopped). `limitMs` (0: none) bounds the wait (kTimedOut). On
  // Linux the work runs in a child process, a copy of this one that holds
  // no descriptor but the one its result comes back on, and is killed when
  // it is stopped or the door dies. Here (the simulated platform) it runs
  // in place.
  virtual ApartResult computeApart(const std::function<std::string()>& work,
                                   uint32_t limitMs = 0) {
    (void)limitMs;
    return ApartResult{ApartResult::Status::kDone, work()};
  }
  virtual void speakerOff() {}
  // Tells whoever runs the door of a problem that ends it (one line of
  // plain text): where a node without a console still shows it, standard
  // error and the system's log.
  virtual void reportProblem(const std::string& text) { (void)text; }
};

// ---------------------------------------------------------------- platform --

// What a door tells the platform when it offers its console to watchers.
struct ConsoleOffer {
  unsigned node = 1;
  // "name=value" lines about the session for a listing of watchable nodes.
  std::function<std::string()> describe;
  // Writes a line to the door's log.
  std::function<void(const std::string&)> log;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Console& console() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual Clock& clock() = 0;
  virtual FileSystem& files() = 0;
  virtual Process& process() = 0;
  // Opens the caller's link for the 0-based port number the BBS named.
  // Null when the port has no mapping or cannot be opened.
  virtual std::unique_ptr<Link> openLink(uint16_t comPort) = 0;
  // Opens the link a host handed over in its drop file (a link setting such
  // as "fd:5" or "stdio"); a port named on the command line wins over it.
  // Null when neither gives a link that opens.
  virtual std::unique_ptr<Link> openHandedLink(const std::string& setting) {
    (void)setting;
    return nullptr;
  }
  // What descriptor `fd` of the process is: the handle a drop file names
  // may be closed, a terminal, or the socket it claims to be.
  enum class HandleKind { kClosed, kSocket, kTerminal, kOther };
  virtual HandleKind handleKind(int fd) {
    (void)fd;
    return HandleKind::kClosed;
  }
  // Every link that may carry the caller, as the process was started and
  // before any of the caller's files is read, as settings for
  // openCallerLink: each socket or terminal the process inherited ("stdio"
  // for standard input and output, "fd:N" for any other descriptor); with a
  // link named on the command line, that link first and the inherited ones
  // besides it, but for the controlling terminal (the sysop's screen).
  virtual std::vector<std::string> callerLinks() { return {}; }
  // Opens one of callerLinks() as it is written: unlike openHandedLink, a
  // port named on the command line does not stand in for it.
  virtual std::unique_ptr<Link> openCallerLink(const std::string& setting) {
    return openHandedLink(setting);
  }
  // Whether the command line names the caller's link (--port).
  virtual bool portNamed() const { return false; }
  // Gives the processor away while the door waits: shows the console, hands
  // queued link output to the system, then blocks until a key or caller byte
  // arrives, a signal comes, or `maxWaitMs` (one clock tick unless the
  // caller has nothing to do sooner) has passed.
  virtual void releaseTimeSlice(Link* link, uint32_t maxWaitMs = kTimeSliceMs) = 0;
  // Shows the console on the sysop's screen and flushes pending output.
  virtual void present() = 0;
  // True when nothing can ever type a local key: the door runs with no
  // console at all (--console none).
  virtual bool noLocalKeys() const { return false; }
  // A number from 0 to bound - 1 (line noise).
  virtual uint32_t random(uint32_t bound) = 0;
  // A multitasker that wants time slices given back (never on Linux).
  virtual bool multitaskerPresent() { return false; }
  // Why the sysop's console that was asked for cannot be used (the door
  // then runs without one), for the system log; empty when there is none.
  virtual std::string consoleProblem() const { return {}; }
  // The door is open for the node: the platform lets the sysop watch the
  // console (and type on its keyboard) from another terminal where it
  // can and the door's settings want it. Problems go to `offer.log`.
  virtual void offerConsole(const ConsoleOffer& offer) { (void)offer; }
};

}  // namespace vesk::platform
