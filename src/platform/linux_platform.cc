// The Linux platform: the console grid mirrored on the sysop's terminal,
// whose keys are the local keyboard; the monotonic tick clock; the host file
// system with DOS path mapping; processes; and the caller's link from the
// port's setting.
#include "platform/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/host_files.h"
#include "platform/host_link.h"
#include "platform/link_sockets.h"
#include "platform/linux_process.h"
#include "platform/linux_signals.h"
#include "platform/linux_terminal.h"

extern char** environ;

namespace vesk::platform {

namespace {

// The sysop's keyboard when there is no terminal: no key ever comes.
class NoKeyboard : public Keyboard {
 public:
  bool keyWaiting() override { return false; }
  uint8_t readKey() override {
    for (;;) ::poll(nullptr, 0, static_cast<int>(kTimeSliceMs) * 10);
  }
};

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// True when the caller's link is standard input and output: then the
// terminal (if any) belongs to the caller, not to the sysop.
bool callerOnStdio(const LinuxOptions& options) {
  if (options.port) return startsWith(*options.port, "stdio");
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (!startsWith(entry, "VESK_COM")) continue;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 8) continue;
    bool digits = true;
    for (size_t i = 8; i < eq; ++i) digits = digits && entry[i] >= '0' && entry[i] <= '9';
    if (digits && startsWith(entry.substr(eq + 1), "stdio")) return true;
  }
  return false;
}

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform(const LinuxOptions& options, std::string* warning)
      : options_(options),
        rng_(std::random_device{}()) {
    linux_signals::install();
    files_ = makeHostFileSystem([this](const std::string& n) { return process_.getEnv(n); });
    openConsole(warning);
    if (terminal_) {
      process_.beforeRun = [this] { terminal_->suspend(); };
      process_.afterRun = [this] { terminal_->resume(); };
    }
  }

  ~LinuxPlatform() override {
    if (terminal_) terminal_->restore(&console_);
  }

  Console& console() override { return console_; }
  Keyboard& keyboard() override {
    if (terminal_) return *terminal_;
    return noKeyboard_;
  }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return *files_; }
  Process& process() override { return process_; }

  std::unique_ptr<Link> openLink(uint16_t comPort) override {
    auto setting =
        linkSetting(comPort, options_.port, [this](const std::string& n) { return process_.getEnv(n); });
    if (!setting) return nullptr;
    return openHostLink(*setting, nullptr, linkOptions());
  }

  std::unique_ptr<Link> openHandedLink(const std::string& setting) override {
    const std::string chosen = options_.port && !options_.port->empty() ? *options_.port : setting;
    if (chosen.empty()) return nullptr;
    if (startsWith(chosen, "stdio")) leaveCallersTerminal();
    return openHostLink(chosen, nullptr, linkOptions());
  }

  HandleKind handleKind(int fd) override { return descriptorKind(fd); }

  void releaseTimeSlice(Link* link, uint32_t maxWaitMs = kTimeSliceMs) override {
    present();
    if (link) link->flush();
    // Drained before the request is looked at: a request that comes after
    // the look still finds the wake-up in the pipe and ends the wait. (One
    // left from before this platform was made must not end every wait.)
    linux_signals::drainTerminationWake();
    if (process_.terminationRequested()) return;
    if (keyboard().keyWaiting()) return;
    if (link && (link->status() & kStatusDataWaiting)) return;

    pollfd fds[3];
    nfds_t n = 0;
    int wait = static_cast<int>(maxWaitMs > 60000 ? 60000 : maxWaitMs);
    if (terminal_) {
      if (terminal_->waitFd() >= 0) fds[n++] = pollfd{terminal_->waitFd(), POLLIN, 0};
      int esc = terminal_->msUntilEscapeTimeout();
      if (esc >= 0 && esc < wait) wait = esc;
    }
    if (link && link->waitFd() >= 0) fds[n++] = pollfd{link->waitFd(), POLLIN, 0};
    // A termination signal ends the wait even when it came just before it.
    if (int wake = linux_signals::terminationWakeFd(); wake >= 0) fds[n++] = pollfd{wake, POLLIN, 0};
    ::poll(n ? fds : nullptr, n, wait);  // a signal ends it early too
  }

  void present() override {
    if (terminal_) terminal_->present(console_);
  }

  uint32_t random(uint32_t bound) override {
    if (bound == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng_);
  }

  bool headless() const { return !terminal_; }
  bool noLocalKeys() const override { return !terminal_ && options_.console == "none"; }
  std::string consoleProblem() const override { return consoleProblem_; }

 private:
  // Every link the door opens: output stalled by a caller who does not read
  // must not hold up a termination request.
  HostLinkOptions linkOptions() {
    HostLinkOptions options;
    options.stopWaiting = [this] { return process_.terminationRequested(); };
    return options;
  }

  // A host that runs the door on a pseudo-terminal of its own makes it the
  // door's controlling terminal: when the caller's link turns out to be
  // that terminal on standard input, the sysop's console must not draw on
  // it too.
  void leaveCallersTerminal() {
    struct stat in;
    if (!terminal_ || ::fstat(0, &in) != 0 || !S_ISCHR(in.st_mode) || in.st_rdev != consoleDevice_) {
      return;
    }
    terminal_->restore(&console_);
    terminal_.reset();
    process_.beforeRun = nullptr;
    process_.afterRun = nullptr;
  }

  void openConsole(std::string* warning) {
    const std::string& where = options_.console;
    if (where == "none") return;
    if (where.empty() && callerOnStdio(options_)) return;
    const std::string path = where.empty() ? "/dev/tty" : where;
    std::string why;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      why = std::strerror(errno);
    } else {
      struct stat st;
      if (::fstat(fd, &st) == 0) consoleDevice_ = st.st_rdev;
      terminal_ = LinuxTerminal::open(fd, true, &why);
    }
    // No controlling terminal is the ordinary headless case; a terminal
    // the sysop named and we cannot use is told on standard error at once
    // and kept for the system log.
    if (terminal_ || where.empty()) return;
    if (warning) *warning = path + ": " + why;
    consoleProblem_ = "Console " + path + " cannot be used (" + why + "), running without one.";
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, consoleProblem_.c_str());
  }

  LinuxOptions options_;
  Console console_;  // declared before the terminal, which shows it
  LinuxClock clock_;
  LinuxProcess process_;
  std::unique_ptr<FileSystem> files_;
  std::mt19937 rng_;
  NoKeyboard noKeyboard_;
  std::unique_ptr<LinuxTerminal> terminal_;
  dev_t consoleDevice_ = 0;
  std::string consoleProblem_;
};

}  // namespace

std::unique_ptr<Platform> makeLinuxPlatform(const LinuxOptions& options, std::string* warning) {
  return std::make_unique<LinuxPlatform>(options, warning);
}

}  // namespace vesk::platform
