// The sysop's commands: --version, --hash, --check.
#include "gate/gate_commands.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string_view>
#include <vector>

#include "gate/install_check.h"
#include "gate/password_hash.h"

#include "vesk/version.h"

namespace vesk {
namespace {

constexpr size_t kLineMax = 255;

// The exit code of a command cut short by a signal, as a shell reports it.
constexpr int kInterrupted = 130;

volatile sig_atomic_t interrupted = 0;
void noteSignal(int) { interrupted = 1; }

constexpr int kRequests[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT without restarting system
// calls for the object's lifetime, so the terminal's settings can be put
// back before the program ends.
class SignalsInterruptReads {
 public:
  SignalsInterruptReads() {
    interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART
    for (size_t i = 0; i < kCount; ++i) sigaction(kRequests[i], &sa, &old_[i]);
  }
  ~SignalsInterruptReads() {
    for (size_t i = 0; i < kCount; ++i) sigaction(kRequests[i], &old_[i], nullptr);
  }
  SignalsInterruptReads(const SignalsInterruptReads&) = delete;
  SignalsInterruptReads& operator=(const SignalsInterruptReads&) = delete;

 private:
  static constexpr size_t kCount = std::size(kRequests);
  struct sigaction old_[kCount];
};

// Sleeps until `fd` has input, its end or an error; false once a request has
// come. The requests are held back from the check to the sleep and let in
// only by ppoll, so one that comes in between ends the sleep at once instead
// of being missed.
bool waitForInput(int fd) {
  sigset_t ours;
  sigemptyset(&ours);
  for (const int sig : kRequests) sigaddset(&ours, sig);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ours, &before);
  sigset_t during = before;
  for (const int sig : kRequests) sigdelset(&during, sig);
  int r = 0;
  while (!interrupted) {
    pollfd p{fd, POLLIN, 0};
    r = ::ppoll(&p, 1, nullptr, &during);
    if (r > 0 || (r < 0 && errno != EINTR)) break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return r > 0 && !interrupted;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// One line from `fd`, byte by byte so nothing past its end is taken; the
// line end is dropped and at most kLineMax characters kept. Nothing at the
// end of the input before any line end, or on a read error or request.
std::optional<std::string> readLineFrom(int fd) {
  std::string line;
  for (;;) {
    if (!waitForInput(fd)) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR && !interrupted) continue;
    if (n < 0 || interrupted) return std::nullopt;
    if (n == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    if (line.size() < kLineMax) line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

const char* gateVersion() { return VESK_VERSION_STRING; }

std::optional<std::string> readHiddenLine(int fd, const std::string& prompt) {
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
  struct termios quiet = saved;
  // No echo of the characters, but the line end still shows.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  quiet.c_lflag |= ICANON | ECHONL;
  SignalsInterruptReads signals;
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return std::nullopt;
  writeAll(fd, prompt);
  std::optional<std::string> line = readLineFrom(fd);
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  if (interrupted) {
    writeAll(fd, "\n");
    if (line) wipe(*line);
    return std::nullopt;
  }
  return line;
}

int runHashCommand() {
  std::string password;
  if (::isatty(STDIN_FILENO)) {
    std::optional<std::string> first = readHiddenLine(STDIN_FILENO, "Password: ");
    if (!first) {
      std::fputs("tolvarin: no password read\n", stderr);
      return interrupted ? kInterrupted : 1;
    }
    std::optional<std::string> again = readHiddenLine(STDIN_FILENO, "The same again: ");
    if (!again) {
      wipe(*first);
      std::fputs("tolvarin: no password read\n", stderr);
      return interrupted ? kInterrupted : 1;
    }
    const bool same = *first == *again;
    wipe(*again);
    if (!same) {
      wipe(*first);
      std::fputs("tolvarin: the two passwords differ; nothing was made\n", stderr);
      return 1;
    }
    password = std::move(*first);
  } else {
    SignalsInterruptReads signals;
    std::optional<std::string> line = readLineFrom(STDIN_FILENO);
    if (!line) {
      std::fputs("tolvarin: no password on standard input\n", stderr);
      return interrupted ? kInterrupted : 1;
    }
    password = std::move(*line);
  }

  if (std::optional<std::string> problem = passwordTextProblem(password)) {
    wipe(password);
    std::fprintf(stderr, "tolvarin: %s; nothing was made\n", problem->c_str());
    return 1;
  }
  const std::string hash = hashPassword(password);
  wipe(password);
  if (hash.empty()) {
    std::fputs("tolvarin: the system's libcrypt made no hash\n", stderr);
    return 1;
  }
  std::fputs("tolvarin: put this line in tolvarin.cfg as the level's password line:\n", stderr);
  std::printf("%s\n", hash.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

std::optional<int> runGateCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view command = argv[1];
  if (command != "--version" && command != "--hash" && command != "--check") {
    return std::nullopt;
  }
  if (command == "--check") {
    // The door's own command line may follow: the drop file it names is
    // the one checked.
    std::string dropFile;
    std::vector<std::string> arguments;
    for (int i = 2; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--dropfile" && i + 1 < argc) {
        dropFile = argv[++i];
      } else if (arg.substr(0, 11) == "--dropfile=") {
        dropFile = std::string(arg.substr(11));
      } else if ((arg == "--port" || arg == "--console") && i + 1 < argc) {
        ++i;  // the link and the console play no part without a caller
      } else if (arg.substr(0, 7) == "--port=" || arg.substr(0, 10) == "--console=") {
      } else if (arg.substr(0, 2) == "--") {
        std::fprintf(stderr, "tolvarin: --check takes the door's command line (--dropfile "
                             "PATH, --port, --console, arguments), not %s\n", argv[i]);
        return 1;
      } else {
        arguments.emplace_back(arg);
      }
    }
    return runInstallCheck(std::cout, dropFile, arguments);
  }
  if (argc > 2) {
    std::fprintf(stderr, "tolvarin: %s takes no further arguments\n", argv[1]);
    return 1;
  }
  if (command == "--version") {
    std::printf("tolvarin %s\n", gateVersion());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return runHashCommand();
}

}  // namespace vesk
