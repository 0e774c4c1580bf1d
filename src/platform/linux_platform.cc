// The Linux platform: the console grid mirrored on the sysop's terminal,
// whose keys are the local keyboard; the monotonic tick clock; the host file
// system with DOS path mapping; processes; and the caller's link from the
// port's setting.
#include "platform/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/host_files.h"
#include "platform/host_link.h"
#include "platform/link_sockets.h"
#include "platform/linux_process.h"
#include "platform/linux_signals.h"
#include "platform/linux_terminal.h"
#include "platform/monotonic_clock.h"
#include "platform/watch_dir.h"
#include "platform/watch_server.h"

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

// The sysop's keyboard while watchers may attach: the terminal's keys (if
// there is a terminal) and every watcher's, merged. An extended key's two
// characters always come from the same source.
class SysopKeys : public Keyboard {
 public:
  // Watchers' sockets are looked at this often while the door asks for keys
  // without waiting (writing output).
  static constexpr int64_t kLookIntervalNs = 1'000'000;

  SysopKeys(std::unique_ptr<LinuxTerminal>& terminal, WatchServer& server)
      : terminal_(terminal), server_(server) {}

  bool keyWaiting() override {
    if (pair_ != Source::kNone) return true;
    if (terminal_ && terminal_->keyWaiting()) return true;
    const int64_t at = monotonicNs();
    if (at - lastLook_ >= kLookIntervalNs) {
      lastLook_ = at;
      server_.service();
    }
    return server_.keyWaiting();
  }

  uint8_t readKey() override {
    for (;;) {
      if (pair_ == Source::kTerminal && terminal_) {
        pair_ = Source::kNone;
        return terminal_->readKey();
      }
      if (pair_ == Source::kWatcher) {
        pair_ = Source::kNone;
        return server_.readKey();
      }
      pair_ = Source::kNone;
      if (terminal_ && terminal_->keyWaiting()) return take(terminal_->readKey(), Source::kTerminal);
      server_.service();
      if (server_.keyWaiting()) return take(server_.readKey(), Source::kWatcher);
      std::vector<pollfd> fds;
      int wait = static_cast<int>(kTimeSliceMs);
      if (terminal_ && terminal_->waitFd() >= 0) {
        fds.push_back(pollfd{terminal_->waitFd(), POLLIN, 0});
        const int esc = terminal_->msUntilEscapeTimeout();
        if (esc >= 0 && esc < wait) wait = esc;
      }
      server_.addPollFds(fds);
      const int due = server_.msUntilDue();
      if (due >= 0 && due < wait) wait = due;
      ::poll(fds.data(), fds.size(), wait);
    }
  }

  int waitFd() const override { return terminal_ ? terminal_->waitFd() : -1; }
  void suspend() override {
    if (terminal_) terminal_->suspend();
  }
  void resume() override {
    if (terminal_) terminal_->resume();
  }

 private:
  enum class Source { kNone, kTerminal, kWatcher };

  uint8_t take(uint8_t ch, Source from) {
    if (ch == 0) pair_ = from;
    return ch;
  }

  std::unique_ptr<LinuxTerminal>& terminal_;
  WatchServer& server_;
  Source pair_ = Source::kNone;
  int64_t lastLook_ = 0;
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

// Whether descriptors a and b are the same open file (or terminal).
bool sameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

bool socketOrTerminal(int fd) {
  const Platform::HandleKind k = descriptorKind(fd);
  return k == Platform::HandleKind::kSocket || k == Platform::HandleKind::kTerminal;
}

// The sockets and terminals among the descriptors the process was started
// with: "stdio" when standard input or output is one, "fd:N" for each
// other (standard error only when it is not the same as those).
std::vector<std::string> inheritedCallerLinks() {
  std::vector<std::string> links;
  if (socketOrTerminal(0) || socketOrTerminal(1)) links.emplace_back("stdio");
  if (socketOrTerminal(2) && !sameFile(2, 0) && !sameFile(2, 1)) links.emplace_back("fd:2");
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || fd < 3 || fd == own) continue;
      fds.push_back(static_cast<int>(fd));
    }
    ::closedir(d);
  } else {
    for (int fd = 3; fd < 1024; ++fd) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) {
    if (socketOrTerminal(fd)) links.push_back("fd:" + std::to_string(fd));
  }
  return links;
}

// The descriptor a port setting names ("stdio" for 0, "fd:N" and
// "telnet:N" for N, with or without a character-set suffix); -1 for the
// rest (a serial device, a listener to connect to).
int portDescriptor(const std::string& port) {
  if (startsWith(port, "stdio")) return 0;
  for (const char* prefix : {"fd:", "telnet:"}) {
    if (!startsWith(port, prefix)) continue;
    const char* digits = port.c_str() + std::strlen(prefix);
    char* end = nullptr;
    const long fd = std::strtol(digits, &end, 10);
    if (end == digits || (*end != '\0' && *end != ':') || fd < 0 || fd > INT32_MAX) return -1;
    return static_cast<int>(fd);
  }
  return -1;
}

// With a port named on the command line: that port first, then every other
// inherited socket, and every other inherited terminal but the controlling
// one, where the sysop's console is drawn. A host may still have put the
// caller on one of those; the sysop's own screen is not a caller's link.
std::vector<std::string> withNamedPort(const std::string& port, const std::vector<std::string>& inherited) {
  std::vector<std::string> links{port};
  const int portFd = portDescriptor(port);
  for (const std::string& link : inherited) {
    const int fd = link == "stdio" ? 0 : std::atoi(link.c_str() + 3);
    if (link == "stdio" ? portFd == 0 || portFd == 1 : fd == portFd) continue;
    auto sysopsScreen = [](int d) {
      return descriptorKind(d) == Platform::HandleKind::kTerminal && ::tcgetsid(d) >= 0;
    };
    if (link == "stdio" ? sysopsScreen(0) || sysopsScreen(1) : sysopsScreen(fd)) continue;
    links.push_back(link);
  }
  return links;
}

// The --console value that asks for watchers.
constexpr const char* kWatch = "watch";

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform(const LinuxOptions& options, std::string* warning)
      : options_(options),
        rng_(std::random_device{}()) {
    // Before the platform opens anything of its own (the console, the
    // signals' wake-up): what is open now came from the host.
    callerLinks_ = inheritedCallerLinks();
    if (options_.port && !options_.port->empty()) callerLinks_ = withNamedPort(*options_.port, callerLinks_);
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
    if (sysopKeys_) return *sysopKeys_;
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

  std::unique_ptr<Link> openCallerLink(const std::string& setting) override {
    if (setting.empty()) return nullptr;
    if (startsWith(setting, "stdio")) leaveCallersTerminal();
    return openHostLink(setting, nullptr, linkOptions());
  }

  HandleKind handleKind(int fd) override { return descriptorKind(fd); }
  std::vector<std::string> callerLinks() override { return callerLinks_; }
  bool portNamed() const override { return options_.port && !options_.port->empty(); }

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

    std::vector<pollfd>& fds = pollFds_;
    fds.clear();
    int wait = static_cast<int>(maxWaitMs > 60000 ? 60000 : maxWaitMs);
    if (terminal_) {
      if (terminal_->waitFd() >= 0) fds.push_back(pollfd{terminal_->waitFd(), POLLIN, 0});
      int esc = terminal_->msUntilEscapeTimeout();
      if (esc >= 0 && esc < wait) wait = esc;
    }
    if (link && link->waitFd() >= 0) fds.push_back(pollfd{link->waitFd(), POLLIN, 0});
    // A termination signal ends the wait even when it came just before it.
    if (int wake = linux_signals::terminationWakeFd(); wake >= 0) {
      fds.push_back(pollfd{wake, POLLIN, 0});
    }
    if (server_) {
      server_->addPollFds(fds);
      const int due = server_->msUntilDue();
      if (due >= 0 && due < wait) wait = due;
    }
    ::poll(fds.data(), fds.size(), wait);  // a signal ends it early too
    if (server_) server_->service();
  }

  void present() override {
    if (terminal_) terminal_->present(console_);
    if (server_) server_->present();
  }

  void offerConsole(const ConsoleOffer& offer) override {
    if (server_) return;
    // Offered when asked for, and by default whenever the sysop has no
    // terminal of the door's (headless, or the terminal is the caller's).
    const bool wanted = options_.console == kWatch || (options_.console.empty() && !terminal_);
    if (!wanted) return;
    auto log = [&](const std::string& line) {
      if (offer.log) offer.log(line);
    };
    const uid_t uid = ::geteuid();
    const std::string dir =
        watch_dir::location([this](const std::string& n) { return process_.getEnv(n); }, uid);
    if (std::string why = watch_dir::problem(dir, uid, true); !why.empty()) {
      log("Node " + std::to_string(offer.node) + " cannot be watched: watch directory " + dir +
          " refused (" + why + ").");
      return;
    }
    WatchServer::Options o;
    o.dir = dir;
    o.node = offer.node;
    o.console = &console_;
    o.describe = offer.describe;
    o.log = offer.log;
    std::string problem;
    server_ = WatchServer::open(std::move(o), &problem);
    if (!server_) {
      log("Node " + std::to_string(offer.node) + " cannot be watched: " + problem + ".");
      return;
    }
    sysopKeys_ = std::make_unique<SysopKeys>(terminal_, *server_);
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
    // "watch" asks for watchers on top of the usual console.
    const std::string where = options_.console == kWatch ? std::string() : options_.console;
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
  // Declared after the console and the terminal: gone before them.
  std::unique_ptr<WatchServer> server_;
  std::unique_ptr<SysopKeys> sysopKeys_;
  std::vector<pollfd> pollFds_;
  dev_t consoleDevice_ = 0;
  std::string consoleProblem_;
  std::vector<std::string> callerLinks_;
};

}  // namespace

std::unique_ptr<Platform> makeLinuxPlatform(const LinuxOptions& options, std::string* warning) {
  return std::make_unique<LinuxPlatform>(options, warning);
}

}  // namespace vesk::platform
