#include "platform/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux_process.h"
#include "platform/linux_terminal.h"

namespace vesk::platform {
namespace {

// A pseudo-terminal: the slave plays the sysop's terminal, the test types
// and reads the screen on the master.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slavePath;

  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slavePath = ::ptsname(master);
    slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool ok() const { return master >= 0 && slave >= 0; }

  void type(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program has written to the terminal so far (waits briefly for
  // the first byte).
  std::string screen() const {
    std::string out;
    char buf[8192];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, out.empty() ? 500 : 20) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  termios settings() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
};

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool isRaw(const termios& t) {
  return !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
         !(t.c_iflag & (ICRNL | IXON));
}

std::vector<int> readKeys(Keyboard& kb, size_t n) {
  std::vector<int> keys;
  while (keys.size() < n) keys.push_back(kb.readKey());
  return keys;
}

TEST(LinuxTerminal, RawWhileOpenKeysDecodedSettingsBackAfterwards) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.settings();
  ASSERT_FALSE(isRaw(before));
  {
    std::string error;
    auto term = LinuxTerminal::open(pty.slave, false, &error);
    ASSERT_TRUE(term) << error;
    EXPECT_TRUE(isRaw(pty.settings()));
    EXPECT_TRUE(term->raw());
    EXPECT_FALSE(term->keyWaiting());

    // The real byte sequences of an xterm: a letter, F1, Alt-F1, Up, Alt-Q,
    // and Ctrl-C arriving as a key rather than a signal.
    pty.type("a\x1bOP\x1b[1;3P\x1b[A\x1bq\x03");
    EXPECT_EQ(readKeys(*term, 10), (std::vector<int>{'a', 0, 59, 0, 104, 0, 72, 0, 16, 3}));

    // A lone ESC comes out as ESC once the short wait is over.
    pty.type("\x1b");
    EXPECT_EQ(term->readKey(), 27);
    EXPECT_FALSE(term->keyWaiting());
  }
  EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST(LinuxTerminal, ShowsTheConsoleAndGivesTheTerminalBackForAProgram) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.settings();
  auto term = LinuxTerminal::open(pty.slave, false, nullptr);
  ASSERT_TRUE(term);
  Console console;
  for (char c : std::string("vesk")) console.writeChar(static_cast<uint8_t>(c), 0x0E);
  term->present(console);
  std::string shown = pty.screen();
  EXPECT_NE(shown.find("\x1b[0;1;33;40mvesk"), std::string::npos);

  term->suspend();
  term->suspend();  // nested: only the outermost pair counts
  EXPECT_TRUE(sameSettings(pty.settings(), before));
  EXPECT_NE(pty.screen().find("\x1b[0m"), std::string::npos) << "colours reset for the program";
  term->resume();
  EXPECT_TRUE(sameSettings(pty.settings(), before));
  term->resume();
  EXPECT_TRUE(isRaw(pty.settings()));
  // What the program drew is unknown: everything is painted again.
  term->present(console);
  shown = pty.screen();
  EXPECT_NE(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(shown.find("vesk"), std::string::npos);

  term->restore(&console);
  EXPECT_TRUE(sameSettings(pty.settings(), before));
  EXPECT_NE(pty.screen().find("\x1b[?7h"), std::string::npos) << "wrapping back on";
}

TEST(LinuxTerminal, RefusesWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string error;
  EXPECT_FALSE(LinuxTerminal::open(fds[0], true, &error));  // closes fds[0]
  EXPECT_EQ(error, "not a terminal");
  ::close(fds[1]);
}

TEST(LinuxTerminal, HungUpTerminalGivesNoKeysAndNoSpin) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto term = LinuxTerminal::open(pty.slave, false, nullptr);
  ASSERT_TRUE(term);
  pty.type("x\x1b");
  pollfd p{pty.slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  ASSERT_TRUE(term->keyWaiting());
  ::close(pty.master);
  pty.master = -1;
  // What came before the hang-up is still delivered, the unfinished ESC at
  // once (no more bytes can come).
  EXPECT_TRUE(term->keyWaiting());
  EXPECT_FALSE(term->gone());  // keys are still there to read
  EXPECT_EQ(term->readKey(), 'x');
  EXPECT_EQ(term->readKey(), 27);
  EXPECT_FALSE(term->keyWaiting());
  EXPECT_EQ(term->waitFd(), -1);
  EXPECT_TRUE(term->gone());  // a prompt waiting for the sysop gives up
}

// Waits until what was typed on the pty can be read on the terminal side.
void waitTyped(const Pty& pty) {
  pollfd p{pty.slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
}

// keyWaiting() is asked after every piece of output, so it must not read the
// terminal each time; the clock is the test's, moved by hand.
TEST(LinuxTerminal, KeysAskedForWithoutPauseReadTheTerminalAtMostOnceAMillisecond) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto term = LinuxTerminal::open(pty.slave, false, nullptr);
  ASSERT_TRUE(term);
  int64_t t = 5'000'000'000;
  int64_t step = 0;  // added on every look at the clock
  term->setClock([&] { return t += step; });
  constexpr int64_t kUs = 1000, kMs = 1'000'000;

  EXPECT_FALSE(term->keyWaiting());
  const uint64_t first = term->readCalls();
  EXPECT_GE(first, 1u);
  // Asked every microsecond: a key typed now waits for the next look, which
  // comes a millisecond after the last one.
  pty.type("k");
  waitTyped(pty);
  for (int i = 1; i < 1000; ++i) {
    t += kUs;
    ASSERT_FALSE(term->keyWaiting()) << "looked after " << i << " us";
  }
  EXPECT_EQ(term->readCalls(), first);
  t += kUs;
  EXPECT_TRUE(term->keyWaiting());
  EXPECT_EQ(term->readKey(), 'k');
  EXPECT_FALSE(term->keyWaiting());

  // A caller that has not asked for a while (it waited or was busy) gets a
  // fresh look at once.
  pty.type("q");
  waitTyped(pty);
  t += 10 * kUs;
  EXPECT_FALSE(term->keyWaiting());
  t += 200 * kUs;
  EXPECT_TRUE(term->keyWaiting());
  EXPECT_EQ(term->readKey(), 'q');

  // readKey() looks at once instead of waiting out the interval.
  t += 2 * kMs;
  EXPECT_FALSE(term->keyWaiting());
  pty.type("r");
  waitTyped(pty);
  t += kUs;
  step = kUs;  // a readKey that spun would move the clock on
  const int64_t before = t;
  EXPECT_EQ(term->readKey(), 'r');
  EXPECT_LT(t - before, LinuxTerminal::kLookIntervalNs / 10);
  step = 0;

  // While a sequence is unfinished every call looks: the rest of it is taken
  // at once, and a lone ESC comes out as soon as the escape wait is over.
  t += 2 * kMs;
  pty.type("\x1b");
  waitTyped(pty);
  EXPECT_FALSE(term->keyWaiting());
  pty.type("[A");
  waitTyped(pty);
  t += kUs;
  ASSERT_TRUE(term->keyWaiting());
  EXPECT_EQ(readKeys(*term, 2), (std::vector<int>{0, 72}));

  t += 2 * kMs;
  pty.type("\x1b");
  waitTyped(pty);
  EXPECT_FALSE(term->keyWaiting());
  EXPECT_EQ(term->msUntilEscapeTimeout(), LinuxTerminal::kEscapeWaitMs);
  const uint64_t looks = term->readCalls();
  t += (LinuxTerminal::kEscapeWaitMs - 1) * kMs;
  EXPECT_FALSE(term->keyWaiting());
  EXPECT_EQ(term->msUntilEscapeTimeout(), 1);
  t += kUs;
  EXPECT_FALSE(term->keyWaiting());
  EXPECT_GE(term->readCalls(), looks + 2) << "a pending decode looks on every call";
  t += kMs;
  EXPECT_TRUE(term->keyWaiting());
  EXPECT_EQ(term->readKey(), 27);
  EXPECT_FALSE(term->keyWaiting());
}

// With the real clock: asked for without pause, as during a long display, a
// typed key still comes (the loop is bounded so a fault fails, not hangs).
TEST(LinuxTerminal, KeyTypedWhileAskedForWithoutPauseArrives) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto term = LinuxTerminal::open(pty.slave, false, nullptr);
  ASSERT_TRUE(term);
  EXPECT_FALSE(term->keyWaiting());
  pty.type("z");
  waitTyped(pty);
  bool seen = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!seen && std::chrono::steady_clock::now() < end) seen = term->keyWaiting();
  ASSERT_TRUE(seen);
  EXPECT_EQ(term->readKey(), 'z');
}

TEST(LinuxPlatform, TerminalTerminationSignalsRestoreTheTerminalAndRequestTheEnd) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    // A signal the test runner was started with ignored (nohup, a shell's
    // background job) stays ignored by design; nothing to see then.
    struct sigaction current;
    ::sigaction(sig, nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    Pty pty;
    ASSERT_TRUE(pty.ok());
    termios before = pty.settings();
    auto platform = makeLinuxPlatform(LinuxOptions{pty.slavePath, std::nullopt});
    ASSERT_TRUE(isRaw(pty.settings()));
    EXPECT_FALSE(platform->process().terminationRequested());
    ASSERT_EQ(::raise(sig), 0);  // the program goes on
    EXPECT_TRUE(platform->process().terminationRequested()) << sig;
    EXPECT_TRUE(sameSettings(pty.settings(), before)) << sig;
    // A platform made afterwards starts without a request.
    auto next = makeLinuxPlatform(LinuxOptions{"none", std::nullopt});
    EXPECT_FALSE(next->process().terminationRequested());
  }
}

// A program that crashes or is killed by a fatal signal leaves the
// terminal in its normal mode.
TEST(LinuxPlatform, FatalSignalsRestoreTheTerminal) {
  for (int how : {0, 1, 2}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    termios before = pty.settings();
    pid_t pid = ::fork();
    if (pid == 0) {
      auto platform = makeLinuxPlatform(LinuxOptions{pty.slavePath, std::nullopt});
      if (!isRaw(pty.settings())) ::_exit(91);
      if (how == 0) {
        // A real fault: a store into a read-only page (which no sanitizer
        // intercepts before the hardware does).
        void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) ::_exit(92);
        *static_cast<volatile int*>(page) = 1;
      } else if (how == 1) {
        std::abort();
      } else {
        ::kill(::getpid(), SIGSEGV);  // sent, not a fault
      }
      ::_exit(90);  // survived: wrong
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Killed by the signal (or ended by a sanitizer's report of it).
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 90)
        << "case " << how;
    EXPECT_TRUE(sameSettings(pty.settings(), before)) << "case " << how;
  }
}

// The same signals sent by another process (kill(1), a monitor, an attacker
// on the same account) are no fault of the door's: a request to end like
// SIGTERM, the terminal restored and the program going on to end in order.
TEST(LinuxPlatform, FaultSignalsSentByAnotherProcessRequestTheEnd) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    termios before = pty.settings();
    // In a child of its own: a signal that still kills takes only the child.
    pid_t pid = ::fork();
    if (pid == 0) {
      auto platform = makeLinuxPlatform(LinuxOptions{pty.slavePath, std::nullopt});
      if (!isRaw(pty.settings())) ::_exit(91);
      const pid_t door = ::getpid();
      pid_t sender = ::fork();
      if (sender == 0) _exit(::kill(door, sig) == 0 ? 0 : 1);
      int status = 0;
      // The signal is pending before the sender ends, so it is taken at the
      // latest when waitpid returns.
      while (::waitpid(sender, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(platform->process().terminationRequested() ? 0 : 92);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << sig << ": " << (WIFSIGNALED(status) ? "killed by " + std::to_string(WTERMSIG(status))
                                                : "exit " + std::to_string(WEXITSTATUS(status)));
    EXPECT_TRUE(sameSettings(pty.settings(), before)) << sig;
  }
}

TEST(LinuxPlatform, NamedConsoleTerminalIsUsedAndRestoredAtTheEnd) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.settings();
  {
    std::string warning;
    // A named console wins even when the caller is on standard input/output.
    auto platform = makeLinuxPlatform(LinuxOptions{pty.slavePath, "stdio"}, &warning);
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(isRaw(pty.settings()));
    EXPECT_GE(platform->keyboard().waitFd(), 0);
    pty.type("\x1b[21;3~");  // Alt-F10
    EXPECT_EQ(readKeys(platform->keyboard(), 2), (std::vector<int>{0, 113}));
    platform->console().writeChar('Q', 0x4F);
    platform->present();
    EXPECT_NE(pty.screen().find("\x1b[0;1;37;41mQ"), std::string::npos);
  }
  EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST(LinuxPlatform, HeadlessConsole) {
  std::string warning;
  auto none = makeLinuxPlatform(LinuxOptions{"none", std::nullopt}, &warning);
  EXPECT_EQ(none->keyboard().waitFd(), -1);
  EXPECT_FALSE(none->keyboard().keyWaiting());
  none->console().writeChar('x', 7);
  none->present();  // nothing to show it on; the grid is still the reference
  EXPECT_EQ(none->console().cell(0, 0).ch, 'x');
  EXPECT_FALSE(none->multitaskerPresent());

  auto missing = makeLinuxPlatform(LinuxOptions{"/nonexistent/tty", std::nullopt}, &warning);
  EXPECT_EQ(missing->keyboard().waitFd(), -1);
  EXPECT_NE(warning.find("/nonexistent/tty"), std::string::npos);
}

// In a child process whose controlling terminal is the pty: the default
// console is that terminal, unless the caller's link is standard I/O.
TEST(LinuxPlatform, DefaultConsoleIsTheControllingTerminalUnlessTheCallerIsOnStdio) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto probe = [&](std::optional<std::string> port, const char* env) -> int {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int fd = ::open(pty.slavePath.c_str(), O_RDWR);  // becomes the controlling tty
      if (fd < 0) ::_exit(10);
      if (env) ::setenv("VESK_COM2", env, 1); else ::unsetenv("VESK_COM2");
      auto platform = makeLinuxPlatform(LinuxOptions{"", port});
      bool hasTerminal = platform->keyboard().waitFd() >= 0;
      platform.reset();
      ::_exit(hasTerminal ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(probe(std::nullopt, nullptr), 1) << "the controlling terminal";
  EXPECT_EQ(probe(std::string("stdio"), nullptr), 0) << "--port stdio";
  EXPECT_EQ(probe(std::nullopt, "stdio:utf8"), 0) << "VESK_COM2=stdio:utf8";
  EXPECT_EQ(probe(std::nullopt, "fd:3"), 1) << "an inherited socket leaves the terminal";
}

// A link that only counts what the platform does with it.
class CountingLink : public Link {
 public:
  uint16_t status() override { return dataWaiting ? kStatusDataWaiting | kStatusCarrier : kStatusCarrier; }
  void transmit(const uint8_t*, size_t) override {}
  int receive() override { return -1; }
  void flush() override { ++flushes; }
  void purgeOutput() override {}
  void setBreak(bool) override {}
  void setDtr(bool) override {}
  int waitFd() const override { return fd; }
  void close() override {}
  int flushes = 0;
  bool dataWaiting = false;
  int fd = -1;
};

TEST(LinuxPlatform, TimeSliceReleaseShowsTheScreenAndHandsOnLinkOutput) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto platform = makeLinuxPlatform(LinuxOptions{pty.slavePath, std::nullopt});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  CountingLink link;
  link.fd = fds[0];
  platform->console().writeChar('w', 7);
  ASSERT_EQ(::write(fds[1], "k", 1), 1);  // caller data waiting: no wait at all
  platform->releaseTimeSlice(&link);
  EXPECT_EQ(link.flushes, 1);
  EXPECT_NE(pty.screen().find('w'), std::string::npos);
  platform->releaseTimeSlice(nullptr);  // no link: still fine
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LinuxPlatform, LinkFromThePortSetting) {
  auto none = makeLinuxPlatform(LinuxOptions{"none", std::nullopt});
  ::unsetenv("VESK_COM7");
  EXPECT_EQ(none->openLink(6), nullptr) << "no mapping, no link";

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto platform =
      makeLinuxPlatform(LinuxOptions{"none", "fd:" + std::to_string(sv[0])});
  auto link = platform->openLink(0);
  ASSERT_NE(link, nullptr);
  const uint8_t hello[] = {'h', 'i'};
  link->transmit(hello, 2);
  link->flush();
  char got[2] = {};
  ASSERT_EQ(::read(sv[1], got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  link->close();
  ::close(sv[1]);
}

// With a port named on the command line, the door still knows every other
// socket and terminal it inherited as a link the caller may be on (so a
// failed set-up keeps the caller off those too), and opens each as it is
// written; the controlling terminal, the sysop's own screen, is none.
TEST(LinuxPlatform, ANamedPortIsOneOfTheCallersLinksNotTheOnlyOne) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int port[2], other[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, port) != 0) ::_exit(10);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, other) != 0) ::_exit(10);
    Pty sysops, spare;
    if (!sysops.ok() || !spare.ok()) ::_exit(10);
    // A session whose controlling terminal is `sysops`, on standard input
    // and output; `spare` is a terminal it only holds open.
    ::setsid();
    const int tty = ::open(sysops.slavePath.c_str(), O_RDWR);
    if (tty < 0 || ::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0) ::_exit(11);
    auto platform = makeLinuxPlatform(LinuxOptions{"none", "telnet:" + std::to_string(port[0])});
    const std::vector<std::string> links = platform->callerLinks();
    auto has = [&](const std::string& l) { return std::find(links.begin(), links.end(), l) != links.end(); };
    if (links.empty() || links[0] != "telnet:" + std::to_string(port[0])) ::_exit(12);
    if (has("fd:" + std::to_string(port[0]))) ::_exit(13);  // the port once only
    if (!has("fd:" + std::to_string(other[0])) || !has("fd:" + std::to_string(spare.slave))) ::_exit(14);
    if (has("stdio")) ::_exit(15);
    auto link = platform->openCallerLink("fd:" + std::to_string(other[0]));
    if (!link) ::_exit(16);
    const uint8_t x[] = {'x'};
    link->transmit(x, 1);
    link->flush();
    char got = 0;
    pollfd p{other[1], POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1 || ::read(other[1], &got, 1) != 1 || got != 'x') ::_exit(17);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A caller who reads nothing must not hold up a termination request: the
// link's wait for room ends at once instead of running to the stall bound
// (when the line would be given up), whether the link came from the port
// setting or was handed over by the host.
TEST(LinuxPlatform, TerminationRequestEndsAStalledLinkWaitAtOnce) {
  struct sigaction current;
  ::sigaction(SIGTERM, nullptr, &current);
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) {
    GTEST_SKIP() << "SIGTERM ignored by whoever started the tests";
  }
  for (bool handed : {false, true}) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const std::string setting = "fd:" + std::to_string(sv[0]);
    auto platform = makeLinuxPlatform(
        LinuxOptions{"none", handed ? std::nullopt : std::optional<std::string>(setting)});
    auto link = handed ? platform->openHandedLink(setting) : platform->openLink(0);
    ASSERT_NE(link, nullptr) << handed;
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(platform->process().terminationRequested());
    const std::vector<uint8_t> screen(4u << 20, 'x');  // far more than the socket holds
    link->transmit(screen.data(), screen.size());
    EXPECT_FALSE(link->gaveUp()) << (handed ? "handed-over" : "port") << " link waited out its stall bound";
    link->close();
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

TEST(LinuxPlatform, RandomStaysBelowTheBound) {
  auto platform = makeLinuxPlatform(LinuxOptions{"none", std::nullopt});
  EXPECT_EQ(platform->random(0), 0u);
  EXPECT_EQ(platform->random(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 400; ++i) {
    uint32_t r = platform->random(4);
    ASSERT_LT(r, 4u);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(LinuxClock, TicksAtThePcRateAndLocalTime) {
  LinuxClock clock;
  uint32_t t0 = clock.ticks();
  EXPECT_GE(t0, 1u);
  clock.delayMs(120);  // 2.2 ticks
  uint32_t t1 = clock.ticks();
  EXPECT_GE(t1 - t0, 2u);
  EXPECT_LE(t1 - t0, 60u) << "far more than 18.2 per second";

  std::time_t before = std::time(nullptr);
  DateTime now = clock.now();
  std::tm local{};
  ::localtime_r(&before, &local);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  EXPECT_GE(now.dayOfWeek, 0);
  EXPECT_LE(now.dayOfWeek, 6);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
  int secondsOfDay = now.hour * 3600 + now.minute * 60 + now.second;
  int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_LE((secondsOfDay - expected + 86400) % 86400, 2);
}

class LinuxProcessTest : public ::testing::Test {
 protected:
  int sh(const std::string& script, std::vector<std::string> args = {},
         std::optional<int> keep = std::nullopt,
         std::vector<std::pair<std::string, std::string>> env = {}) {
    RunRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script, "sh"};
    for (auto& a : args) r.arguments.push_back(a);
    r.inheritFd = keep;
    r.environment = std::move(env);
    return process.run(r);
  }
  LinuxProcess process;
};

TEST_F(LinuxProcessTest, ExitStatusOfTheProgram) {
  EXPECT_EQ(process.run(RunRequest{"/bin/true", {}, {}, {}}), 0);
  EXPECT_EQ(process.run(RunRequest{"/bin/false", {}, {}, {}}), 1);
  EXPECT_EQ(sh("exit 42"), 42);
  EXPECT_EQ(sh("kill -TERM $$"), 128 + SIGTERM);
}

TEST_F(LinuxProcessTest, ProgramsThatCannotStartGiveMinusOne) {
  EXPECT_EQ(process.run(RunRequest{"/nonexistent/program", {}, {}, {}}), -1);
  EXPECT_EQ(process.run(RunRequest{"", {}, {}, {}}), -1);
  // No search path: a bare name is a file in the current directory.
  EXPECT_EQ(process.run(RunRequest{"true", {}, {}, {}}), -1);
  // A directory, and a file without execute permission.
  EXPECT_EQ(process.run(RunRequest{"/tmp", {}, {}, {}}), -1);
  EXPECT_EQ(process.run(RunRequest{"/etc/hostname", {}, {}, {}}), -1);
}

TEST_F(LinuxProcessTest, ArgumentsReachTheProgramUnsplitAndUninterpreted) {
  EXPECT_EQ(sh("[ $# -eq 2 ] && [ \"$1\" = 'two words' ] && [ \"$2\" = '$HOME;*' ]",
               {"two words", "$HOME;*"}),
            0);
  EXPECT_EQ(sh("[ \"$VESK_TEST_VAR\" = 'v 1' ] && [ \"$HOME\" = /added ]", {}, std::nullopt,
               {{"VESK_TEST_VAR", "v 1"}, {"HOME", "/added"}}),
            0);
}

TEST_F(LinuxProcessTest, OnlyTheInheritedDescriptorStaysOpen) {
  int keep[2], other[2];
  ASSERT_EQ(::pipe2(keep, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe(other), 0);  // not close-on-exec, yet not for the child
  std::string k = std::to_string(keep[1]), o = std::to_string(other[1]);
  EXPECT_EQ(sh("echo kept >&" + k, {}, keep[1]), 0);
  char buf[16] = {};
  ASSERT_EQ(::read(keep[0], buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "kept\n");
  EXPECT_NE(sh("{ echo leaked >&" + o + "; } 2>/dev/null", {}, keep[1]), 0);
  for (int fd : {keep[0], keep[1], other[0], other[1]}) ::close(fd);
}

TEST(LinuxPlatform, ProgramsRunWithTheTerminalInItsNormalMode) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto platform = makeLinuxPlatform(LinuxOptions{pty.slavePath, std::nullopt});
  ASSERT_TRUE(isRaw(pty.settings()));
  RunRequest r;
  r.program = "/bin/sh";
  // stty reports "icanon" (not "-icanon") only in the normal line mode.
  r.arguments = {"-c", "stty -a < " + pty.slavePath + " | grep -q -- ' icanon'"};
  EXPECT_EQ(platform->process().run(r), 0);
  EXPECT_TRUE(isRaw(pty.settings()));
}

TEST(LinuxPlatform, ProgramPathIsThisExecutable) {
  auto platform = makeLinuxPlatform(LinuxOptions{"none", std::nullopt});
  std::string path = platform->process().programPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ::setenv("VESK_TEST_GETENV", "yes", 1);
  EXPECT_EQ(platform->process().getEnv("VESK_TEST_GETENV"), "yes");
  EXPECT_EQ(platform->process().getEnv("VESK_TEST_UNSET_NAME"), std::nullopt);
}

// Work run apart (a password hash) hands back what it returns, holds none
// of the door's descriptors, and never holds the door up: a time limit or
// a termination request stops it at once.
TEST(LinuxProcessApart, ResultComesBackOrTheWorkIsStopped) {
  using Status = ApartResult::Status;
  const auto forever = [] {
    for (;;) ::pause();
    return std::string();
  };
  const std::string big(1u << 20, 'h');  // more than a pipe holds at once
  ApartResult r = runApart([&] { return big; }, 0, nullptr);
  EXPECT_EQ(r.status, Status::kDone);
  EXPECT_EQ(r.output, big);

  int line[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
  r = runApart([&] { return std::string(::fcntl(line[0], F_GETFD) < 0 ? "closed" : "open"); }, 0,
               nullptr);
  EXPECT_EQ(r.output, "closed");
  ::close(line[0]);
  ::close(line[1]);

  EXPECT_EQ(runApart([]() -> std::string { ::_exit(3); }, 0, nullptr).status, Status::kFailed);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runApart(forever, 100, nullptr).status, Status::kTimedOut);
  int asks = 0;
  EXPECT_EQ(runApart(forever, 0, [&] { return ++asks > 1; }).status, Status::kStopped);
  struct sigaction current;
  ::sigaction(SIGTERM, nullptr, &current);
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
  auto platform = makeLinuxPlatform(LinuxOptions{"none", std::nullopt});
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(platform->process().computeApart(forever).status, Status::kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vesk::platform
