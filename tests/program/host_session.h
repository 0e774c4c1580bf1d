// The real program started the way the BBS packages that write drop files
// start a door: on a pseudo-terminal of the host's (cooked, echoing, LF
// turned into CR LF), on a socket the host relays, on the caller's own
// telnet socket, or told to connect back to a listener the host opened. The
// test plays the caller on the host's end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testing {

enum class HostStyle {
  kPty,          // stdio on a pseudo-terminal, the door its session leader
  kPassthru,     // a loopback socket the host relays, its number in the drop file
  kTelnet,       // the caller's own telnet socket, --port telnet:N
  kConnectBack,  // the door connects to the host's listener, --port connect:HOST:PORT
};

struct HostStart {
  std::filesystem::path program, workDir, errors;
  HostStyle style = HostStyle::kPty;
  // The descriptor number the door gets its socket on (the drop file names
  // it for the passthru host).
  int socketFd = 7;
  bool portOption = false;  // pass --port for the passthru host (DOOR.SYS, DORINFO)
  std::string portSuffix;   // added to the --port setting (":auto")
  std::vector<std::string> arguments;
  // Set for the door (name, value), after RA and VESK_COM1 are cleared: a
  // RemoteAccess-style host (EleBBS) names its system directory this way.
  std::vector<std::pair<std::string, std::string>> environment;
};

class HostSession {
 public:
  using SteadyClock = std::chrono::steady_clock;

  explicit HostSession(HostStart s) : s_(std::move(s)) {}
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;
  ~HostSession() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {caller_, slave_, listener_, hostCopy_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool start(std::string* why) {
    auto fail = [&](const char* what) {
      *why = std::string(what) + ": " + std::strerror(errno);
      return false;
    };
    int doorEnd = -1;
    std::string slavePath;
    std::vector<std::string> args = {s_.program.string()};
    switch (s_.style) {
      case HostStyle::kPty: {
        caller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (caller_ < 0 || ::grantpt(caller_) != 0 || ::unlockpt(caller_) != 0) return fail("pty");
        slavePath = ::ptsname(caller_);
        // The host's own copy of the terminal, to see its settings after.
        slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0 || ::tcgetattr(slave_, &cooked_) != 0) return fail("pty slave");
        cooked_.c_lflag |= ICANON | ECHO | ISIG;
        cooked_.c_oflag |= OPOST | ONLCR;
        cooked_.c_iflag |= ICRNL;
        ::tcsetattr(slave_, TCSANOW, &cooked_);
        break;
      }
      case HostStyle::kPassthru:
      case HostStyle::kTelnet: {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return fail("socketpair");
        caller_ = sv[0];
        doorEnd = sv[1];
        if (s_.style == HostStyle::kTelnet) {
          args.insert(args.end(),
                      {"--port", "telnet:" + std::to_string(s_.socketFd) + s_.portSuffix});
        } else if (s_.portOption) {
          args.insert(args.end(), {"--port", "fd:" + std::to_string(s_.socketFd)});
        }
        break;
      }
      case HostStyle::kConnectBack: {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
          return fail("listener");
        }
        args.insert(args.end(),
                    {"--port", "connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
        break;
      }
    }
    args.insert(args.end(), s_.arguments.begin(), s_.arguments.end());

    pid_ = ::fork();
    if (pid_ < 0) return fail("fork");
    if (pid_ == 0) {
      ::setsid();
      // The host's own ends stay with the host.
      for (int fd : {caller_, slave_, listener_}) {
        if (fd >= 0) ::close(fd);
      }
      int err = ::open(s_.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (s_.style == HostStyle::kPty) {
        // Opened after setsid: the host's terminal becomes the door's
        // controlling terminal, as a host that runs doors on one makes it.
        int t = ::open(slavePath.c_str(), O_RDWR);
        ::dup2(t, 0);
        ::dup2(t, 1);
        if (t > 1) ::close(t);
      } else {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (doorEnd >= 0 && doorEnd != s_.socketFd) {
          ::dup2(doorEnd, s_.socketFd);
          ::close(doorEnd);
        }
      }
      if (err >= 0) ::dup2(err, 2);
      if (::chdir(s_.workDir.c_str()) != 0) ::_exit(120);
      ::unsetenv("RA");
      ::unsetenv("VESK_COM1");
      for (const auto& [name, value] : s_.environment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // A relaying host keeps its own end of the door's socket open.
    if (doorEnd >= 0) {
      if (s_.style == HostStyle::kPassthru) {
        hostCopy_ = doorEnd;
      } else {
        ::close(doorEnd);
      }
    }
    if (s_.style == HostStyle::kConnectBack) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return fail("the door did not connect");
      caller_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (caller_ < 0) return fail("accept");
    }
    ::fcntl(caller_, F_SETFL, ::fcntl(caller_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // Waits until the caller has received `text` after what earlier waits
  // found; false after `seconds`.
  bool waitFor(const std::string& text, double seconds = 10) {
    const auto until = deadline(seconds);
    for (;;) {
      if (size_t at = seen_.find(text, scan_); at != std::string::npos) {
        scan_ = at + text.size();
        return true;
      }
      if (!readOnce(until)) return false;
    }
  }

  void type(const std::string& keys) {
    if (caller_ >= 0) {
      [[maybe_unused]] ssize_t n = ::write(caller_, keys.data(), keys.size());
    }
  }

  // The caller hangs up: the host closes its end (for the pseudo-terminal,
  // the kernel then hangs the door's terminal up).
  void hangUp() {
    if (caller_ >= 0) ::close(caller_);
    caller_ = -1;
    if (hostCopy_ >= 0) ::close(hostCopy_);
    hostCopy_ = -1;
  }

  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits up to `seconds` for the door to end; its exit code (128 + the
  // signal when one killed it), or -1 while it still runs.
  int waitEnd(double seconds) {
    const auto until = deadline(seconds);
    for (;;) {
      if (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
      }
      if (pid_ < 0) return code_;
      if (SteadyClock::now() >= until) return -1;
      if (!readOnce(std::min(until, SteadyClock::now() + std::chrono::milliseconds(20)))) {
        ::poll(nullptr, 0, 20);
      }
    }
  }

  // Whether the caller's end shows the connection closed within `seconds`.
  bool callerSeesEnd(double seconds) {
    const auto until = deadline(seconds);
    while (!callerClosed_ && readOnce(until)) {
    }
    return callerClosed_;
  }

  // Processor time the door has used so far, in clock ticks.
  long cpuTicks() const {
    std::string path = "/proc/" + std::to_string(pid_) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[1024] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string stat(buf, n);
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return -1;
    // Fields after the name: state is the 3rd; utime and stime the 14th and 15th.
    std::vector<std::string> fields;
    size_t i = p + 2;
    while (i < stat.size()) {
      size_t j = stat.find(' ', i);
      if (j == std::string::npos) j = stat.size();
      fields.push_back(stat.substr(i, j - i));
      i = j + 1;
    }
    if (fields.size() < 13) return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
  }

  bool running() const { return pid_ > 0; }
  const std::string& seen() const { return seen_; }
  // The host's terminal now, and its settings before the door.
  std::optional<termios> terminalNow() const {
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return std::nullopt;
    return t;
  }
  const termios& terminalBefore() const { return cooked_; }

 private:
  SteadyClock::time_point deadline(double seconds) const {
    return SteadyClock::now() +
           std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  }

  // Reads what arrives before `until`; false when nothing more can come by
  // then (the time is up, or the caller's end is closed).
  bool readOnce(SteadyClock::time_point until) {
    if (caller_ < 0 || callerClosed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - SteadyClock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{caller_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return SteadyClock::now() < until;
    char buf[4096];
    ssize_t n = ::read(caller_, buf, sizeof buf);
    if (n > 0) {
      seen_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) callerClosed_ = true;
    return !callerClosed_;
  }

  HostStart s_;
  pid_t pid_ = -1;
  int code_ = -1;
  int caller_ = -1, slave_ = -1, listener_ = -1, hostCopy_ = -1;
  bool callerClosed_ = false;
  termios cooked_{};
  std::string seen_;
  size_t scan_ = 0;
};

}  // namespace vesk::testing
