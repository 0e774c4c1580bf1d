// The real program as a process, for the tests that run it against sample
// BBS trees: the caller on one end of a socket pair, the sysop's console on a
// pseudo-terminal, the door in a session and process group of its own, and
// a small script of "when the caller has seen this, do that" steps so that
// many doors can be driven at once from one poll loop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sample/sample_bbs.h"
#include "support/files.h"

namespace vesk::testing {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

using support::imageOf;
using support::readBytes;
using support::writeBytes;

inline size_t countOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The empty password field the gate draws: ten dots of code 250.
inline const std::string kPasswordField(10, '\xFA');

// Offsets of EXITINFO.BBS that a run of the gate may change: minutesLeft,
// writeTime, the user record's minutesUsed and language (which the language
// fallback sets to 0), statusPage.
inline bool exitInfoFieldMayChange(size_t offset) {
  return (offset >= 1293 && offset <= 1294) || (offset >= 1307 && offset <= 1312) ||
         (offset >= 241 + 480 && offset <= 241 + 481) || offset == 241 + 915 || offset == 2263;
}

// Offsets where `after` differs from `before` outside those fields, over
// the bytes both hold; a file that changed size is reported at its end.
inline std::vector<size_t> unexpectedExitInfoChanges(const std::string& before,
                                                     const std::string& after) {
  std::vector<size_t> bad;
  for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] != after[i] && !exitInfoFieldMayChange(i)) bad.push_back(i);
  }
  return bad;
}

// True when the record's writeTime holds a time stamp "HH:MM".
inline bool exitInfoStamped(const std::string& bytes) {
  return bytes.size() > 1312 && static_cast<uint8_t>(bytes[1307]) == 5 && bytes[1310] == ':';
}

inline bool sameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A sample system in `root`: the BBS in root/bbs, the door's directory
// root/door holding the program and the gate's files. The sample passwords
// are longer than the ten-character field, so every level's password is
// replaced by `password`.
struct SampleDoor {
  fs::path root;
  sample::SampleBbs bbs;
  std::string password = "s3same";

  void write(const fs::path& where, sample::SampleOptions options) {
    root = where;
    options.gateDir = (root / "door").string();
    bbs = sample::writeSampleBbs((root / "bbs").string(), options);
    std::string cfg = readBytes(door() / "tolvarin.cfg");
    for (const auto& p : bbs.gatePasswords) {
      const std::string old = "\r\n" + p.password + "\r\n";
      if (size_t at = cfg.find(old); at != std::string::npos) {
        cfg.replace(at, old.size(), "\r\n" + password + "\r\n");
      }
    }
    writeBytes(door() / "tolvarin.cfg", cfg);
    const fs::path program = fs::path(VESK_BINARY_DIR) / "tolvarin";
    std::error_code ec;
    fs::create_hard_link(program, door() / "tolvarin", ec);
    if (ec) fs::copy_file(program, door() / "tolvarin", fs::copy_options::overwrite_existing);
  }
  fs::path door() const { return root / "door"; }
  fs::path startDir() const { return bbs.startDir; }
  fs::path exitInfo() const { return startDir() / "EXITINFO.BBS"; }
  fs::path intruderLog() const { return door() / "tolvarin.log"; }
  fs::path systemLog() const { return fs::path(bbs.dir) / "RA.LOG"; }
};

// A remote caller (COM2, 19200 bit/s) whose level has a gate password:
// Bert Okafor, level 100.
inline sample::SampleOptions remoteCaller() {
  sample::SampleOptions o;
  o.baud = 19200;
  o.comPort = 1;
  o.callerIndex = 1;
  return o;
}

struct DoorOptions {
  fs::path program;
  fs::path workDir;
  std::string ra;           // the RA variable; empty leaves it unset
  // "fd", "telnet", "stdio" (the caller on standard input and output), or
  // empty for no caller link
  std::string port = "fd";
  bool console = true;      // the sysop's console on a pseudo-terminal, else none
  bool callerGoneAtStart = false;  // the caller's end is closed before the door starts
  bool callerReads = true;         // false: the caller never reads what the door sends
  // The host keeps its own copy of the door's end of the link open, as a
  // BBS that hands a socket to the door does: the caller then sees the end
  // of the connection only if the door shuts it down.
  bool hostKeepsLink = false;
  std::optional<uid_t> user;       // run as this user (needs root)
  fs::path errors;                 // the door's standard error
  std::string consoleArg;          // when set, --console gets this, not a pseudo-terminal
  bool consoleOption = true;       // false: no --console at all (the door's default)
  std::vector<std::string> arguments;  // added to the command line after the options
  std::function<void()> inChild;       // runs in the child just before exec
};

inline DoorOptions doorOptionsFor(const SampleDoor& s, std::string port = "fd") {
  DoorOptions o;
  o.program = s.door() / "tolvarin";
  o.workDir = s.startDir();
  o.ra = s.bbs.dir;
  o.port = std::move(port);
  o.errors = s.root / "stderr.txt";
  return o;
}

class DoorProcess {
 public:
  // One step of a script: once the caller has received `waitFor` (after
  // what the previous step waited for), the action runs.
  struct Step {
    enum Action { kType, kHangUp, kSignal, kSampleConsole, kRun, kConsoleKeys };
    std::string waitFor;
    Action action = kType;
    std::string keys;
    int signal = 0;
    std::function<void()> run;  // kRun: something the test does to the system
    std::function<bool()> ready;  // when set, the step also waits until it is true
  };

  explicit DoorProcess(DoorOptions options) : o_(std::move(options)) {}
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;
  ~DoorProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    closeFd(caller_);
    closeFd(hostLink_);
    closeFd(consoleMaster_);
    closeFd(consoleSlave_);
  }

  // Starts the door; false (with the reason) when the process could not be
  // set up.
  bool start(std::string* why = nullptr) {
    auto fail = [&](const char* what) {
      if (why) *why = std::string(what) + ": " + std::strerror(errno);
      return false;
    };
    int sv[2] = {-1, -1};
    if (!o_.port.empty() && ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return fail("socketpair");
    }
    std::string consolePath = "none";
    if (o_.console) {
      consoleMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (consoleMaster_ < 0 || ::grantpt(consoleMaster_) != 0 || ::unlockpt(consoleMaster_) != 0) {
        return fail("pseudo-terminal");
      }
      consolePath = ::ptsname(consoleMaster_);
      consoleSlave_ = ::open(consolePath.c_str(), O_RDWR | O_NOCTTY);
      if (consoleSlave_ < 0 || ::tcgetattr(consoleSlave_, &consoleBefore_) != 0) {
        return fail("console terminal");
      }
      if (o_.user) ::chown(consolePath.c_str(), *o_.user, static_cast<gid_t>(-1));
    }
    started_ = SteadyClock::now();
    pid_ = ::fork();
    if (pid_ < 0) return fail("fork");
    if (pid_ == 0) {
      ::setsid();  // its own session and process group, no controlling terminal
      if (sv[0] >= 0) ::close(sv[0]);
      if (consoleMaster_ >= 0) ::close(consoleMaster_);
      if (consoleSlave_ >= 0) ::close(consoleSlave_);
      int null = ::open("/dev/null", O_RDWR);
      const bool stdio = o_.port == "stdio";
      ::dup2(stdio ? sv[1] : null, 0);
      ::dup2(stdio ? sv[1] : null, 1);
      int err = ::open(o_.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (err >= 0) ::dup2(err, 2);
      if (::chdir(o_.workDir.c_str()) != 0) ::_exit(120);
      if (o_.ra.empty()) {
        ::unsetenv("RA");
      } else {
        ::setenv("RA", o_.ra.c_str(), 1);
      }
      if (o_.user && (::setgid(*o_.user) != 0 || ::setuid(*o_.user) != 0)) ::_exit(121);
      if (!o_.consoleArg.empty()) consolePath = o_.consoleArg;
      std::vector<std::string> args = {o_.program.string()};
      if (o_.consoleOption) {
        args.push_back("--console");
        args.push_back(consolePath);
      }
      if (stdio) {
        args.push_back("--port");
        args.push_back("stdio");
      } else if (!o_.port.empty()) {
        args.push_back("--port");
        args.push_back(o_.port + ":" + std::to_string(sv[1]));
      }
      args.insert(args.end(), o_.arguments.begin(), o_.arguments.end());
      if (o_.inChild) o_.inChild();
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (sv[1] >= 0) {
      if (o_.hostKeepsLink) {
        hostLink_ = sv[1];
      } else {
        ::close(sv[1]);
      }
    }
    caller_ = sv[0];
    if (caller_ >= 0) {
      ::fcntl(caller_, F_SETFL, ::fcntl(caller_, F_GETFL) | O_NONBLOCK);
      if (o_.callerGoneAtStart) closeFd(caller_);
    }
    if (consoleMaster_ >= 0) {
      ::fcntl(consoleMaster_, F_SETFL, ::fcntl(consoleMaster_, F_GETFL) | O_NONBLOCK);
    }
    return true;
  }

  void script(std::vector<Step> steps) {
    steps_ = std::move(steps);
    step_ = 0;
  }
  bool scriptDone() const { return step_ >= steps_.size(); }
  size_t stepsDone() const { return step_; }

  // Reads what is waiting on the caller's and the console's side, runs the
  // script's due steps and reaps the door once it has ended.
  void service() {
    if (o_.callerReads && !readAll(caller_, fromDoor_)) callerOpen_ = false;
    readAll(consoleMaster_, console_);
    while (step_ < steps_.size()) {
      const Step& s = steps_[step_];
      if (s.ready && !s.ready()) break;
      size_t at = fromDoor_.find(s.waitFor, scanFrom_);
      if (at == std::string::npos) break;
      scanFrom_ = at + s.waitFor.size();
      act(s);
      ++step_;
    }
    reap();
  }

  // The descriptors to wait on.
  void addPollFds(std::vector<pollfd>& fds) const {
    if (caller_ >= 0 && callerOpen_ && o_.callerReads) fds.push_back(pollfd{caller_, POLLIN, 0});
    if (consoleMaster_ >= 0) fds.push_back(pollfd{consoleMaster_, POLLIN, 0});
  }

  bool ended() const { return status_.has_value(); }
  // The exit code, 128 + the signal for a death by signal, -1 while running.
  int exitCode() const {
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  double secondsToEnd() const { return secondsToEnd_; }
  // Seconds from a script step's action to the door's end.
  double secondsSinceLastAction() const {
    return std::chrono::duration<double>(endedAt_ - lastAction_).count();
  }

  // True when no process of the door's group is left (it made none that
  // outlived it).
  bool groupGone() const { return groupPid_ > 0 && ::kill(-groupPid_, 0) != 0 && errno == ESRCH; }

  // The console terminal's settings now, and whether they are back to what
  // they were before the door started.
  bool consoleRestored() const {
    termios now{};
    return consoleSlave_ >= 0 && ::tcgetattr(consoleSlave_, &now) == 0 &&
           sameTermios(now, consoleBefore_);
  }
  // Whether the console was in raw mode when a kSampleConsole step ran.
  std::optional<bool> consoleWasRaw() const { return consoleRaw_; }

  const std::string& fromDoor() const { return fromDoor_; }
  const std::string& console() const { return console_; }
  pid_t pid() const { return groupPid_; }

  void hangUp() { closeFd(caller_); }
  // The caller stops reading from now on (what the door sends stays in
  // the socket until it is full).
  void stopReading() { o_.callerReads = false; }

  // Whether the caller, reading now, finds the connection ended (after what
  // was still on its way).
  bool callerSeesEnd() {
    std::string rest;
    return caller_ >= 0 && !readAll(caller_, rest);
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Reads what is waiting; false once the other side has closed (its end
  // of file), after which the descriptor is not waited on any more.
  static bool readAll(int fd, std::string& into) {
    if (fd < 0) return false;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        continue;
      }
      return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
    }
  }

  void act(const Step& s) {
    lastAction_ = SteadyClock::now();
    switch (s.action) {
      case Step::kType:
        if (caller_ >= 0) {
          // MSG_NOSIGNAL: a door that already ended must fail the test, not
          // kill it with SIGPIPE.
          ::send(caller_, s.keys.data(), s.keys.size(), MSG_NOSIGNAL);
        }
        break;
      case Step::kHangUp:
        closeFd(caller_);
        break;
      case Step::kSignal:
        if (pid_ > 0) ::kill(pid_, s.signal);
        break;
      case Step::kRun:
        if (s.run) s.run();
        break;
      case Step::kConsoleKeys:
        // The sysop types on the console terminal.
        if (consoleMaster_ >= 0) {
          [[maybe_unused]] ssize_t n = ::write(consoleMaster_, s.keys.data(), s.keys.size());
        }
        break;
      case Step::kSampleConsole: {
        termios now{};
        if (consoleSlave_ >= 0 && ::tcgetattr(consoleSlave_, &now) == 0) {
          consoleRaw_ = (now.c_lflag & (ICANON | ECHO)) == 0;
        }
        break;
      }
    }
  }

  void reap() {
    if (pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      endedAt_ = SteadyClock::now();
      secondsToEnd_ = std::chrono::duration<double>(endedAt_ - started_).count();
      groupPid_ = pid_;
      pid_ = -1;
      // What the door sent before it ended.
      if (o_.callerReads) readAll(caller_, fromDoor_);
      readAll(consoleMaster_, console_);
    } else {
      groupPid_ = pid_;
    }
  }

  DoorOptions o_;
  pid_t pid_ = -1, groupPid_ = -1;
  int caller_ = -1, hostLink_ = -1, consoleMaster_ = -1, consoleSlave_ = -1;
  bool callerOpen_ = true;
  termios consoleBefore_{};
  std::optional<bool> consoleRaw_;
  std::string fromDoor_, console_;
  std::vector<Step> steps_;
  size_t step_ = 0, scanFrom_ = 0;
  std::optional<int> status_;
  SteadyClock::time_point started_, endedAt_, lastAction_;
  double secondsToEnd_ = 0;
};

// Services every door until all have ended or `limitSeconds` passed,
// waiting in poll between rounds. Returns true when all ended.
inline bool runDoors(const std::vector<DoorProcess*>& doors, double limitSeconds) {
  const auto deadline =
      SteadyClock::now() + std::chrono::milliseconds(static_cast<int64_t>(limitSeconds * 1000));
  for (;;) {
    bool all = true;
    std::vector<pollfd> fds;
    for (DoorProcess* d : doors) {
      d->service();
      if (!d->ended()) {
        all = false;
        d->addPollFds(fds);
      }
    }
    if (all) return true;
    if (SteadyClock::now() >= deadline) return false;
    // A short bound: a door's end is noticed by waitpid, not by a descriptor.
    ::poll(fds.data(), fds.size(), 20);
  }
}

}  // namespace vesk::testing
