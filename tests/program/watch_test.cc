// The sysop watching a headless door: the real gate (or an example door)
// with its caller on a socket, and the real vesk-watch on a pseudo-terminal
// of its own, as a sysop runs it from any terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/watch_protocol.h"
#include "program/door_process.h"
#include "support/screen_grid.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;
using support::ScreenGrid;

const fs::path kWatchProgram = fs::path(VESK_BINARY_DIR) / "vesk-watch";

// A program on a pseudo-terminal of its own (its controlling terminal), of
// the size given, with what it writes kept and fed to a grid.
class PtyProgram {
 public:
  PtyProgram(std::vector<std::string> args, int cols = 80, int rows = 25) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (fd < 0) ::_exit(120);
      ::ioctl(fd, TIOCSWINSZ, &ws);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  void service() {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
      grid.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    int status = 0;
    if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }
  // The terminal's size changes, as when its window is resized.
  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  void type(const std::string& keys) {
    [[maybe_unused]] ssize_t n = ::write(master_, keys.data(), keys.size());
  }
  bool ended() const { return status_.has_value(); }
  int exitCode() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
  const std::string& output() const { return output_; }
  int fd() const { return master_; }

  ScreenGrid grid;

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
};

// Runs a program to its end with its output captured (no terminal).
struct Captured {
  int code = -1;
  std::string out;
};
Captured runCaptured(std::vector<std::string> args) {
  int p[2];
  if (::pipe(p) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::dup2(p[1], 2);
    ::close(p[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(p[1]);
  Captured c;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) c.out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

// Connects to `path` as the unprivileged uid `uid` (file access still as
// root, so the private directory does not stop it first: the door's own
// check of the peer must), asks to attach and returns what the door said.
std::string attachAsOtherUid(const fs::path& path, uid_t uid) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (::setresuid(uid, uid, 0) != 0) ::_exit(1);
    ::setfsuid(0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    const std::string hello = platform::watch::encode(platform::watch::kAttach, {"\x01\x00", 2});
    [[maybe_unused]] ssize_t w = ::write(fd, hello.data(), hello.size());
    char buf[4096];
    pollfd pf{fd, POLLIN, 0};
    while (::poll(&pf, 1, 3000) > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      w = ::write(p[1], buf, static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  platform::watch::FrameDecoder frames;
  frames.feed(got);
  std::string said;
  while (auto f = frames.next()) said += std::string(1, f->type) + ":" + f->payload + "\n";
  return said;
}

// Root may watch every account's doors: vesk-watch run as root takes a
// watch directory another account owns, as long as it is private; one open
// to others it refuses, as it does for the door's own account.
TEST(WatchAsRootTest, RootUsesAnotherAccountsPrivateDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  support::TempDir temp{"watchroot"};
  const fs::path dir = temp.path() / "vesk-65534";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  auto listing = [&] {
    return runCaptured({"/usr/bin/env", "VESK_WATCH_DIR=" + dir.string(), kWatchProgram.string()});
  };
  const Captured ok = listing();
  EXPECT_EQ(ok.code, 0) << ok.out;
  EXPECT_NE(ok.out.find("No doors to watch"), std::string::npos) << ok.out;
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const Captured open = listing();
  EXPECT_EQ(open.code, 1) << open.out;
  EXPECT_NE(open.out.find("open to others"), std::string::npos) << open.out;
}

// The sysop's own terminal for a door started with --console watch: a
// pseudo-terminal the door's child makes its controlling terminal (in
// DoorOptions::inChild), and what the door draws on it, as a grid.
struct LocalConsole {
  LocalConsole() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    path = ::ptsname(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~LocalConsole() {
    if (master >= 0) ::close(master);
  }
  void use(DoorOptions& o) const {
    o.console = false;
    o.consoleArg = "watch";
    o.inChild = [p = path] {
      if (::open(p.c_str(), O_RDWR) < 0) ::_exit(122);  // the controlling terminal
    };
  }
  void read() {
    char buf[8192];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
      grid.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  int master = -1;
  std::string path;
  ScreenGrid grid;
};

class WatchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* was = std::getenv("VESK_WATCH_DIR")) before = was;
    // The doors make the directory themselves, private to the account.
    ::setenv("VESK_WATCH_DIR", watchDir.c_str(), 1);
  }
  void TearDown() override {
    door.reset();
    // The test process's own directory (support/watch_env.cc) again.
    if (before) {
      ::setenv("VESK_WATCH_DIR", before->c_str(), 1);
    } else {
      ::unsetenv("VESK_WATCH_DIR");
    }
  }
  std::optional<std::string> before;

  // Services the door and the programs until `done` or `seconds` passed.
  bool until(const std::function<bool()>& done, double seconds,
             std::vector<PtyProgram*> programs = {}) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      if (door) door->service();
      for (PtyProgram* p : programs) p->service();
      if (done()) return true;
      if (SteadyClock::now() >= deadline) return false;
      std::vector<pollfd> fds;
      if (door) door->addPollFds(fds);
      for (PtyProgram* p : programs) fds.push_back(pollfd{p->fd(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
    }
  }

  std::string diagnostics() {
    return "\nstandard error: " + readBytes(root / "stderr.txt") +
           "\nsystem log: " + readBytes(system.systemLog());
  }

  support::TempDir temp_{"watch"};
  const fs::path root = temp_.path();
  const fs::path watchDir = root / "watch";
  SampleDoor system;
  std::unique_ptr<DoorProcess> door;
};

// The gate offers its console beside the sysop's own terminal (--console
// watch); the watcher sees exactly the console's screen, the listing names
// the caller, another account is refused, and after Ctrl-] the caller
// passes as if nobody had watched.
TEST_F(WatchProgramTest, AWatcherSeesTheConsoleDetachesAndTheCallerPasses) {
  system.write(root, remoteCaller());
  LocalConsole local;
  ASSERT_GE(local.master, 0);
  DoorOptions o = doorOptionsFor(system);
  local.use(o);
  bool detached = false;
  door = std::make_unique<DoorProcess>(o);
  Step answer{"", Step::kType, system.password + "\r"};
  answer.ready = [&] { return detached; };
  door->script({Step{kPasswordField, Step::kRun, ""}, answer});
  std::string why;
  ASSERT_TRUE(door->start(&why)) << why;
  ASSERT_TRUE(until([&] { return door->stepsDone() >= 1; }, 20)) << diagnostics();

  // The listing: the node, the caller, what the gate is doing. A socket
  // left by a door that crashed is removed, not listed.
  {
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string stale = (watchDir / "node7").string();
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);
  }
  const Captured listing = runCaptured({kWatchProgram.string()});
  EXPECT_EQ(listing.code, 0) << listing.out;
  EXPECT_NE(listing.out.find("   1  Bert Okafor"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("at the password prompt"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("   7  "), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("node 7: its door is gone; the socket left behind was removed"),
            std::string::npos)
      << listing.out;
  EXPECT_FALSE(fs::exists(watchDir / "node7"));

  PtyProgram watcher({kWatchProgram.string(), "1"});
  // The same screen, cell for cell, colours and cursor included.
  const bool same = until(
      [&] {
        local.read();
        return watcher.grid.text().find(kPasswordField) != std::string::npos &&
               watcher.grid.sameScreen(local.grid);
      },
      10, {&watcher});
  EXPECT_TRUE(same) << "watcher:\n" << watcher.grid.text() << "console:\n" << local.grid.text()
                    << diagnostics();

  if (::geteuid() == 0) {
    const std::string said = attachAsOtherUid(watchDir / "node1", 65534);
    EXPECT_NE(said.find("E:Refused: only the door's own account"), std::string::npos) << said;
    EXPECT_EQ(said.find("S:"), std::string::npos) << "a screen went to a stranger: " << said;
    attachAsOtherUid(watchDir / "node1", 65534);
  }

  watcher.type("\x1d");  // Ctrl-]
  ASSERT_TRUE(until([&] { return watcher.ended(); }, 10, {&watcher})) << watcher.output();
  EXPECT_EQ(watcher.exitCode(), 0);
  EXPECT_NE(watcher.output().find("detached from node 1; the door runs on."), std::string::npos)
      << watcher.output();

  detached = true;
  ASSERT_TRUE(until([&] { return door->ended(); }, 20)) << diagnostics();
  EXPECT_EQ(door->exitCode(), 0);
  EXPECT_NE(door->fromDoor().find("granted :)"), std::string::npos);
  const std::string log = readBytes(system.systemLog());
  if (::geteuid() == 0) {
    EXPECT_EQ(countOf(log, "Watcher of uid 65534 refused"), 1u) << log;
  }
  EXPECT_FALSE(fs::exists(watchDir / "node1")) << "the socket outlived its door";
}

// Headless by default: Alt-H typed in vesk-watch hangs the caller up as the
// console's Alt-H does, and the watcher is told the door ended.
TEST_F(WatchProgramTest, AltHFromAWatcherHangsTheCallerUp) {
  system.write(root, remoteCaller());
  DoorOptions o = doorOptionsFor(system);
  o.console = false;
  o.consoleOption = false;
  door = std::make_unique<DoorProcess>(o);
  door->script({Step{kPasswordField, Step::kRun, ""}});
  std::string why;
  ASSERT_TRUE(door->start(&why)) << why;
  ASSERT_TRUE(until([&] { return door->stepsDone() >= 1; }, 20)) << diagnostics();

  PtyProgram watcher({kWatchProgram.string(), "1"});
  ASSERT_TRUE(until([&] { return watcher.grid.text().find(kPasswordField) != std::string::npos; },
                    10, {&watcher}))
      << watcher.grid.text() << diagnostics();
  watcher.type("\x1bh");  // Alt-H as a terminal sends it
  ASSERT_TRUE(until([&] { return door->ended() && watcher.ended(); }, 20, {&watcher}))
      << diagnostics();
  EXPECT_EQ(door->exitCode(), 0);
  EXPECT_TRUE(door->callerSeesEnd());
  EXPECT_NE(readBytes(system.systemLog()).find("Carrier lost."), std::string::npos);
  EXPECT_EQ(door->fromDoor().find("granted"), std::string::npos);
  EXPECT_NE(watcher.output().find("The door on node 1 has ended."), std::string::npos)
      << watcher.output();
}

// A door built on the library offers its console through runDoor too: the
// status line with the caller's name (the same screen as the sysop's own
// terminal, cell for cell), its pages on F1-F10, and a key from the
// watcher reaching the door as the local keyboard's. A terminal too small
// is told so.
TEST_F(WatchProgramTest, ADoorOnTheLibraryShowsItsStatusLineToAWatcher) {
  sample::SampleOptions so = remoteCaller();
  so.gateDir = (root / "door").string();
  system.root = root;
  system.bbs = sample::writeSampleBbs((root / "bbs").string(), so);
  fs::create_directories(root / "door");
  fs::copy_file(fs::path(VESK_BINARY_DIR) / "examples" / "hello", root / "door" / "hello");
  DoorOptions o = doorOptionsFor(system);
  o.program = root / "door" / "hello";
  LocalConsole local;
  ASSERT_GE(local.master, 0);
  local.use(o);
  door = std::make_unique<DoorProcess>(o);
  std::string why;
  ASSERT_TRUE(door->start(&why)) << why;

  PtyProgram small({kWatchProgram.string(), "1"}, 80, 24);
  ASSERT_TRUE(until([&] { return small.ended(); }, 10, {&small}));
  EXPECT_EQ(small.exitCode(), 1);
  EXPECT_NE(small.output().find("this terminal is 80x24; the door's console needs 80x25"),
            std::string::npos)
      << small.output();

  ASSERT_TRUE(until([&] { return fs::exists(watchDir / "node1"); }, 10)) << diagnostics();
  PtyProgram watcher({kWatchProgram.string(), "1"});
  ASSERT_TRUE(until(
      [&] {
        local.read();
        return watcher.grid.row(23).find("Bert Okafor") == 0 &&
               watcher.grid.sameScreen(local.grid);
      },
      10, {&watcher}))
      << "watcher:\n" << watcher.grid.text() << "console:\n" << local.grid.text() << diagnostics();
  watcher.type("\x1bOQ");  // F2: the caller's history
  ASSERT_TRUE(until([&] { return watcher.grid.row(23).find("Voice#:") == 0; }, 10, {&watcher}))
      << watcher.grid.text();
  // Made too small while attached: told so instead of a garbled screen;
  // large enough again: the screen comes back whole.
  watcher.resize(60, 20);
  ASSERT_TRUE(until(
      [&] { return watcher.grid.row(0).find("this terminal is 60x20") != std::string::npos; }, 10,
      {&watcher}))
      << watcher.grid.text();
  watcher.resize(80, 25);
  ASSERT_TRUE(until([&] { return watcher.grid.row(23).find("Voice#:") == 0; }, 10, {&watcher}))
      << watcher.grid.text();
  watcher.type("x");
  ASSERT_TRUE(until([&] { return door->ended() && watcher.ended(); }, 20, {&watcher}))
      << watcher.grid.text() << diagnostics();
  EXPECT_EQ(door->exitCode(), 0);
}

}  // namespace
}  // namespace vesk::testing
