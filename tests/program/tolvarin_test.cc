// The real program, run as the BBS runs it: a sample RemoteAccess system in a
// temporary directory, the door's own files beside a copy of the program, the
// caller on one end of a socket pair and the door on the other.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sample/sample_bbs.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vesk::support::readBytes;
using vesk::support::writeBytes;

// Offsets of EXITINFO.BBS that a run of the gate may change: minutesLeft,
// writeTime, the user record's minutesUsed, statusPage.
bool intendedChange(size_t offset) {
  return (offset >= 1293 && offset <= 1294) || (offset >= 1307 && offset <= 1312) ||
         (offset >= 241 + 480 && offset <= 241 + 481) || offset == 2263;
}

class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void writeSystem(vesk::sample::SampleOptions options = {}) {
    options.gateDir = (root / "door").string();
    bbs = vesk::sample::writeSampleBbs((root / "bbs").string(), options);
    // The field takes ten characters; a longer password could never be given,
    // so the caller's level gets a password that fits.
    const fs::path cfg = root / "door" / "tolvarin.cfg";
    std::string text = readBytes(cfg);
    const std::string old = "\r\n" + bbs.caller.gatePassword + "\r\n";
    if (size_t at = text.find(old); !bbs.caller.gatePassword.empty() && at != std::string::npos) {
      text.replace(at, old.size(), "\r\n" + password + "\r\n");
      writeBytes(cfg, text);
    }
    fs::copy_file(fs::path(VESK_BINARY_DIR) / "tolvarin", root / "door" / "tolvarin");
    exitInfoBefore = readBytes(exitInfoPath());
  }
  fs::path exitInfoPath() const { return fs::path(bbs.startDir) / "EXITINFO.BBS"; }
  fs::path intruderLog() const { return root / "door" / "tolvarin.log"; }

  // Starts the door for a remote caller; `form` is "fd" or "telnet".
  void start(const std::string& form) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(sv[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      int err = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      if (chdir(bbs.startDir.c_str()) != 0) _exit(120);
      setenv("RA", bbs.dir.c_str(), 1);
      const std::string program = (root / "door" / "tolvarin").string();
      const std::string port = form + ":" + std::to_string(sv[1]);
      execl(program.c_str(), program.c_str(), "--port", port.c_str(), "--console", "none",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    fd = sv[0];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  void type(const std::string& keys) {
    // MSG_NOSIGNAL: a door that has already ended must fail the test, not
    // kill it with SIGPIPE.
    ASSERT_EQ(send(fd, keys.data(), keys.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keys.size()))
        << "the door is gone";
  }

  // Reads what the door sends for up to `ms` or until `until` has been seen.
  void receive(int ms, const std::string& until = {}) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      if (!until.empty() && received.find(until) != std::string::npos) return;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) received.append(buf, static_cast<size_t>(n));
        if (n == 0) return;
      }
    }
  }

  // Waits for the door to end (reading what it sends meanwhile) and
  // returns its exit code; -1 when it did not end within the limit.
  int finish(int limitSeconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        if (fd >= 0) receive(100);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (fd >= 0) {
        receive(100);
      } else {
        usleep(50 * 1000);
      }
    }
    return -1;
  }

  // EXITINFO.BBS after the run differs from before only where intended, and
  // was written back (its time stamp set).
  void expectExitInfoWrittenBack() {
    const std::string after = readBytes(exitInfoPath());
    ASSERT_EQ(after.size(), exitInfoBefore.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (!intendedChange(i)) {
        EXPECT_EQ(after[i], exitInfoBefore[i]) << "EXITINFO.BBS offset " << i;
      }
    }
    EXPECT_EQ(static_cast<uint8_t>(after[1307]), 5) << "no time stamp written";
    EXPECT_EQ(after[1310], ':');
  }

  vesk::support::TempDir temp_{"prog"};
  const fs::path root = temp_.path();
  vesk::sample::SampleBbs bbs;
  std::string exitInfoBefore;
  const std::string password = "s3same";
  std::string received;
  pid_t pid = -1;
  int fd = -1;
};

vesk::sample::SampleOptions remoteCaller() {
  vesk::sample::SampleOptions o;
  o.baud = 19200;
  o.comPort = 1;
  o.callerIndex = 1;  // a level with a gate password
  return o;
}

TEST_F(ProgramTest, RightPasswordIsGranted) {
  writeSystem(remoteCaller());
  ASSERT_FALSE(bbs.caller.gatePassword.empty());
  ASSERT_NE(readBytes(root / "door" / "tolvarin.cfg").find("\r\n" + password + "\r\n"),
            std::string::npos);
  start("fd");
  receive(10000, "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA");
  type(password + "\r");
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(received.find("granted :)"), std::string::npos);
  EXPECT_EQ(received.find(password), std::string::npos);
  expectExitInfoWrittenBack();
  EXPECT_EQ(readBytes(intruderLog()), "");
}

TEST_F(ProgramTest, ThreeWrongPasswordsMakeAnIntruder) {
  writeSystem(remoteCaller());
  start("fd");
  receive(10000, "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA");
  type("wrong\rworse\rworst\r");
  EXPECT_EQ(finish(), 0);
  const std::string log = readBytes(intruderLog());
  EXPECT_NE(log.find(" : " + bbs.caller.name + " alias " + bbs.caller.handle +
                     " tries to login but failed!\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(received.find("granted :)"), std::string::npos);
  EXPECT_NE(received.find("eh? wrong!"), std::string::npos);
  // The farewell screen reached the caller: its longest text line.
  std::string bye = readBytes(root / "door" / "bye.ans"), longest, line;
  for (char c : bye) {
    if (c == '\r' || c == '\n' || c == '\x1b') {
      if (line.size() > longest.size()) longest = line;
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  ASSERT_GE(longest.size(), 8u);
  const std::string piece = longest.substr(longest.size() - 8);
  EXPECT_NE(received.find(piece), std::string::npos) << piece;
  expectExitInfoWrittenBack();
  EXPECT_NE(readBytes(fs::path(bbs.dir) / "RA.LOG").find("Carrier lost."), std::string::npos);
}

TEST_F(ProgramTest, CallerWhoDisconnectsWhileTypingEndsTheDoorCleanly) {
  writeSystem(remoteCaller());
  start("fd");
  receive(10000, "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA");
  type("op");
  receive(300);
  close(fd);
  fd = -1;
  EXPECT_EQ(finish(20), 0);
  expectExitInfoWrittenBack();
  EXPECT_EQ(readBytes(intruderLog()), "");
}

TEST_F(ProgramTest, TelnetCallerIsGranted) {
  writeSystem(remoteCaller());
  start("telnet");
  receive(10000, "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA");
  type(password + std::string("\r\0", 2));
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(received.find("granted :)"), std::string::npos);
  expectExitInfoWrittenBack();
}

TEST_F(ProgramTest, CommandLine) {
  // Bounded: a program that hangs is killed after 10 s and the checks fail.
  const std::string program = "timeout -s KILL 10 " + std::string(VESK_BINARY_DIR) + "/tolvarin";
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --help >/dev/null").c_str())), 0);
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --bogus 2>/dev/null").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --port 2>/dev/null").c_str())), 1);
}

}  // namespace
