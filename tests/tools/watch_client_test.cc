// vesk-watch, the client, when the other side stops taking what it sends: a
// door that reads no keys (it runs an external program, say), a terminal
// that shows nothing more. A termination signal must still end it at once.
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
#include <functional>
#include <string>

#include "platform/watch_protocol.h"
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

// vesk-watch attached to node 1 of a watch directory of the test's, on a
// pseudo-terminal of its own; the "door" is the test, which takes the
// connection and does with it only what a test says.
class WatchClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string socketPath = (temp_.path() / "node1").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);

    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    const std::string slave = ::ptsname(master_);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setsid();
      const int fd = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
      if (fd < 0) ::_exit(120);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("VESK_WATCH_DIR", temp_.path().c_str(), 1);
      ::execl(kWatchProgram.c_str(), kWatchProgram.c_str(), "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    pollfd lp{listener_, POLLIN, 0};
    ASSERT_EQ(::poll(&lp, 1, 5000), 1) << "vesk-watch did not connect";
    door_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(door_, 0);
  }
  void TearDown() override {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {door_, listener_, master_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // What vesk-watch wrote on its terminal, taken into `shown_`.
  void drain() {
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) {
      shown_.append(buf, static_cast<size_t>(n));
    }
  }

  // Calls `offer` (true when it got rid of something) until it has got rid
  // of nothing for a while: whatever takes it is full.
  static bool untilFull(const std::function<bool()>& offer, int fd, short events) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    auto tookSince = SteadyClock::now();
    while (msLeft(deadline) > 0) {
      if (offer()) {
        tookSince = SteadyClock::now();
        continue;
      }
      if (SteadyClock::now() - tookSince >= std::chrono::milliseconds(300)) return true;
      pollfd p{fd, events, 0};
      ::poll(&p, 1, 20);
    }
    return false;
  }

  // Sends SIGTERM and waits (reading the terminal meanwhile when `reading`)
  // for vesk-watch to end; true when it did.
  bool endsOnSigterm(bool reading) {
    if (::kill(pid_, SIGTERM) != 0) return false;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!ended_ && msLeft(deadline) > 0) {
      if (reading) drain();
      ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
      if (!ended_) {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 20);
      }
    }
    drain();
    return ended_;
  }

  support::TempDir temp_{"watch-client"};  // mode 0700, as the doors want it
  int listener_ = -1, master_ = -1, door_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string shown_;
};

// The door reads nothing of what the watcher types: the keys fill the
// socket, then the terminal's input queue behind it.
TEST_F(WatchClientTest, ASignalEndsItWhileTheDoorTakesNoKeys) {
  const std::string keys(4096, 'a');
  ASSERT_TRUE(untilFull(
      [&] {
        drain();
        return ::write(master_, keys.data(), keys.size()) > 0;
      },
      master_, POLLOUT))
      << "vesk-watch kept taking keys from its terminal";
  ASSERT_TRUE(endsOnSigterm(true)) << "vesk-watch went on waiting for the door after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0);
  EXPECT_NE(shown_.find("ended by a signal; the door runs on."), std::string::npos) << shown_;
}

// The sysop's terminal takes nothing more (its window frozen): the screen
// the door sends fills it, then the socket behind it.
TEST_F(WatchClientTest, ASignalEndsItWhileTheTerminalTakesNoOutput) {
  const std::string frame =
      platform::watch::encode(platform::watch::kScreen, std::string(16000, 'x'));
  size_t sent = 0;
  ASSERT_TRUE(untilFull(
      [&] {
        const ssize_t n = ::send(door_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent = (sent + static_cast<size_t>(n)) % frame.size();
        return true;
      },
      door_, POLLOUT))
      << "vesk-watch kept writing the screen to a terminal nobody reads";
  ASSERT_TRUE(endsOnSigterm(false)) << "vesk-watch went on writing after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0);
}

}  // namespace
}  // namespace vesk::testing
