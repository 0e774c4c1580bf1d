// vesk-watch, the client, against a door that has stopped reading what the
// watcher types (it runs an external program, say): the watcher's keys pile
// up until the socket takes no more, and a termination signal must still
// end vesk-watch at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const fs::path kWatchProgram = fs::path(VESK_BINARY_DIR) / "vesk-watch";

// Milliseconds left until `until`, at least 0.
int msLeft(SteadyClock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

TEST(WatchClientTest, ASignalEndsItWhileTheDoorTakesNoKeys) {
  support::TempDir temp("watch-client");  // mode 0700, as the doors want it
  const std::string socketPath = (temp.path() / "node1").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
    if (fd < 0) ::_exit(120);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("VESK_WATCH_DIR", temp.path().c_str(), 1);
    ::execl(kWatchProgram.c_str(), kWatchProgram.c_str(), "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string shown;
  auto drain = [&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
      shown.append(buf, static_cast<size_t>(n));
    }
  };

  // The "door" takes the connection and then reads nothing at all.
  pollfd lp{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&lp, 1, 5000), 1) << "vesk-watch did not connect";
  const int door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(door, 0);

  // Keys until vesk-watch takes no more from its terminal: the socket to the
  // door is full and the terminal's input queue behind it too.
  const std::string keys(4096, 'a');
  const auto typingDeadline = SteadyClock::now() + std::chrono::seconds(20);
  auto refusedSince = SteadyClock::now();
  bool full = false;
  while (!full && msLeft(typingDeadline) > 0) {
    drain();
    if (::write(master, keys.data(), keys.size()) > 0) {
      refusedSince = SteadyClock::now();
      continue;
    }
    full = SteadyClock::now() - refusedSince >= std::chrono::milliseconds(300);
    pollfd mp{master, POLLOUT, 0};
    ::poll(&mp, 1, 20);
  }
  ASSERT_TRUE(full) << "vesk-watch kept taking keys from its terminal";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  bool ended = false;
  const auto endDeadline = SteadyClock::now() + std::chrono::seconds(5);
  while (!ended && msLeft(endDeadline) > 0) {
    drain();
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) {
      pollfd mp{master, POLLIN, 0};
      ::poll(&mp, 1, 20);
    }
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  drain();
  ::close(door);
  ::close(listener);
  ::close(master);
  ASSERT_TRUE(ended) << "vesk-watch went on waiting for the door after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(shown.find("ended by a signal; the door runs on."), std::string::npos) << shown;
}

}  // namespace
}  // namespace vesk::testing
