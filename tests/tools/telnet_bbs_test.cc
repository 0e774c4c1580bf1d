// vesk-telnet-bbs, the demo BBS: for a host that relays the call, what it
// reports of the door's end is the door's own exit code.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// A loopback port nobody listens on just now.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return -1;
  }
  ::close(s);
  return ntohs(a.sin_port);
}

int connectTo(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

// Reads `fd` into `into` until it holds `text` or `seconds` passed.
bool readUntil(int fd, std::string& into, const std::string& text, int seconds) {
  const auto until = SteadyClock::now() + std::chrono::seconds(seconds);
  while (into.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// vesk-telnet-bbs started on a fresh port with a door of the test's; the
// caller's side is left to the test.
struct DemoBbs {
  pid_t pid = -1;
  int out = -1;  // what the demo prints
  int port = -1;
  std::string seen;

  DemoBbs(const std::string& dir, const fs::path& door, const char* style) {
    port = freePort();
    int p[2];
    if (port <= 0 || ::pipe(p) != 0) return;
    const std::string program = std::string(VESK_BINARY_DIR) + "/vesk-telnet-bbs";
    const std::string portText = std::to_string(port);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::close(p[0]);
      ::close(p[1]);
      ::execl(program.c_str(), program.c_str(), portText.c_str(), dir.c_str(), "--door",
              door.c_str(), "--host", style, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    out = p[0];
  }
  ~DemoBbs() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

TEST(TelnetBbsTest, ARelayingHostReportsTheDoorsOwnExitCode) {
  support::TempDir tmp{"telnetbbs"};
  const fs::path door = tmp.path() / "door.sh";
  support::writeBytes(door, "#!/bin/sh\nexit 3\n");
  fs::permissions(door, fs::perms::owner_all);
  for (const char* style : {"passthru", "pty"}) {
    SCOPED_TRACE(style);
    DemoBbs demo((tmp.path() / style).string(), door, style);
    ASSERT_GT(demo.pid, 0);
    EXPECT_TRUE(readUntil(demo.out, demo.seen, "Stop with Ctrl-C.", 10)) << demo.seen;
    const int caller = connectTo(demo.port);
    EXPECT_GE(caller, 0);
    EXPECT_TRUE(readUntil(demo.out, demo.seen, "door ended with exit code", 15)) << demo.seen;
    EXPECT_TRUE(readUntil(demo.out, demo.seen, "call 1: door ended with exit code 3\n", 1))
        << demo.seen;
    if (caller >= 0) ::close(caller);
  }
}

// Every host style starts the door so that it finds out whether the
// caller's terminal speaks UTF-8; the gate's files the sysop has in the
// door directory are used as they are, and a run starts with no wrong
// tries on record.
TEST(TelnetBbsTest, EveryHostStyleFindsTheCharsetOutAndTheSysopsFilesAreKept) {
  support::TempDir tmp{"telnetbbs"};
  const fs::path door = tmp.path() / "door.sh";
  const fs::path args = tmp.path() / "args";
  support::writeBytes(door, "#!/bin/sh\necho \"$*\" > " + args.string() + "\nexit 3\n");
  fs::permissions(door, fs::perms::owner_all);
  // connect is left out: its door would have to connect back.
  for (const char* style : {"ra", "telnet", "passthru", "pty"}) {
    SCOPED_TRACE(style);
    const fs::path dir = tmp.path() / style;
    fs::create_directories(dir / "door");
    support::writeBytes(dir / "door" / "tolvarin.cfg", "edited by the sysop\r\n");
    support::writeBytes(dir / "door" / "tolvarin.try", "1 - Bert Okafor\r\n");
    fs::remove(args);
    DemoBbs demo(dir.string(), door, style);
    ASSERT_GT(demo.pid, 0);
    EXPECT_TRUE(readUntil(demo.out, demo.seen, "Stop with Ctrl-C.", 10)) << demo.seen;
    const int caller = connectTo(demo.port);
    EXPECT_GE(caller, 0);
    EXPECT_TRUE(readUntil(demo.out, demo.seen, "door ended with exit code", 15)) << demo.seen;
    if (caller >= 0) ::close(caller);
    EXPECT_NE(support::readBytes(args).find(":auto"), std::string::npos)
        << support::readBytes(args);
    EXPECT_EQ(support::readBytes(dir / "door" / "tolvarin.cfg"), "edited by the sysop\r\n");
    EXPECT_FALSE(fs::exists(dir / "door" / "tolvarin.try"));
  }
}

}  // namespace
}  // namespace vesk::testing
