// The sysop's commands of the real program: --version, --hash, --check.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "gate/gate_commands.h"
#include "gate/password_hash.h"
#include "program/door_process.h"
#include "support/drop_file_texts.h"

namespace vesk::testing {
namespace {

constexpr int kWaitMs = 10000;

// Reaps `pid`, waiting in poll until `deadline`; a process still running
// then is killed. Its wait status.
int reapBy(pid_t pid, SteadyClock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::poll(nullptr, 0, 20);
  }
  return status;
}

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs build/tolvarin with `args` in `dir`, the environment cleared but for
// `env`, `input` on standard input; waits at most kWaitMs.
Result run(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& input, const fs::path& dir = fs::current_path()) {
  Result r;
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return r;
  const std::string program = std::string(VESK_BINARY_DIR) + "/tolvarin";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::setsid();  // no controlling terminal
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (::write(in[1], input.data(), input.size()) < 0) { /* the program may not read it */ }
  ::close(in[1]);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0 && SteadyClock::now() < deadline) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  const int status = reapBy(pid, deadline);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(GateCommandsTest, VersionIsTheProjectsVersion) {
  const Result r = run({"--version"}, {}, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("tolvarin ") + gateVersion() + "\n");
  EXPECT_TRUE(std::regex_match(gateVersion(), std::regex(R"(\d+\.\d+\.\d+)"))) << gateVersion();
}

TEST(GateCommandsTest, CommandsStandAloneOrWithTheDoorsCommandLine) {
  for (const char* command : {"--version", "--hash"}) {
    const Result r = run({command, "--port", "stdio"}, {}, "");
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("takes no further arguments"), std::string::npos) << r.err;
  }
  const Result bogus = run({"--check", "--prot", "stdio"}, {}, "");
  EXPECT_EQ(bogus.code, 1);
  EXPECT_NE(bogus.err.find("not --prot"), std::string::npos) << bogus.err;
  EXPECT_EQ(bogus.out, "");
}

TEST(GateCommandsTest, HashFromStandardInputMakesALineTheGateAccepts) {
  const Result r = run({"--hash"}, {}, "open sesam\n");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const std::string line = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(line.rfind("$y$", 0), 0u) << line;
  EXPECT_TRUE(isPasswordHash(line));
  EXPECT_TRUE(passwordMatches("open sesam", line));
  EXPECT_FALSE(passwordMatches("open sesame", line));
}

TEST(GateCommandsTest, HashRefusesPasswordsNobodyCouldType) {
  for (const std::string input : {"", "\n", "eleven char\n", "tab\there\n"}) {
    const Result r = run({"--hash"}, {}, input);
    EXPECT_EQ(r.code, 1) << input;
    EXPECT_EQ(r.out, "") << input;
    EXPECT_FALSE(r.err.empty());
  }
}

// --hash at a terminal: a pseudo-terminal is its standard input, output
// and error, and the test answers its prompts.
struct TerminalRun {
  int code = -1;
  std::string seen;  // everything the terminal showed
  bool echoAfter = false;  // the terminal echoes again once the program ended
};

// Answers the prompts in turn; with `interrupt`, sends SIGINT at the
// prompt after the last answer instead.
TerminalRun hashAtTerminal(const std::vector<std::string>& answers, bool interrupt = false) {
  TerminalRun r;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
  const std::string slaveName = ::ptsname(master);
  const std::string program = std::string(VESK_BINARY_DIR) + "/tolvarin";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(127);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--hash"), nullptr};
    char* envp[] = {nullptr};
    ::execve(program.c_str(), argv, envp);
    _exit(127);
  }
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
  size_t answered = 0;
  const char* prompts[] = {"Password: ", "The same again: "};
  for (;;) {
    if (SteadyClock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (answered < 2 && r.seen.find(prompts[answered]) != std::string::npos) {
      if (answered < answers.size()) {
        const std::string& a = answers[answered++];
        if (::write(master, a.data(), a.size()) < 0) break;
        continue;
      }
      if (interrupt) {
        ::kill(pid, SIGINT);
        interrupt = false;
      }
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    r.seen.append(buf, static_cast<size_t>(n));
  }
  const int status = reapBy(pid, deadline);
  const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  termios after {};
  if (slave >= 0 && ::tcgetattr(slave, &after) == 0) r.echoAfter = (after.c_lflag & ECHO) != 0;
  if (slave >= 0) ::close(slave);
  ::close(master);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(GateCommandsTest, AnInterruptedHashGivesTheTerminalItsEchoBack) {
  const TerminalRun r = hashAtTerminal({"open sesam\n"}, true);
  EXPECT_EQ(r.code, 130) << r.seen;
  EXPECT_TRUE(r.echoAfter);
  EXPECT_EQ(r.seen.find("$y$"), std::string::npos) << r.seen;
}

TEST(GateCommandsTest, HashAtATerminalAsksTwiceWithoutEcho) {
  const TerminalRun same = hashAtTerminal({"open sesam\n", "open sesam\n"});
  EXPECT_EQ(same.code, 0) << same.seen;
  EXPECT_EQ(same.seen.find("open sesam"), std::string::npos) << "echoed: " << same.seen;
  const size_t at = same.seen.find("$y$");
  ASSERT_NE(at, std::string::npos) << same.seen;
  std::string line = same.seen.substr(at);
  line = line.substr(0, line.find_first_of("\r\n"));
  EXPECT_TRUE(passwordMatches("open sesam", line)) << line;

  const TerminalRun differ = hashAtTerminal({"open sesam\n", "open sesan\n"});
  EXPECT_EQ(differ.code, 1) << differ.seen;
  EXPECT_NE(differ.seen.find("the two passwords differ"), std::string::npos) << differ.seen;
  EXPECT_EQ(differ.seen.find("$y$"), std::string::npos) << differ.seen;
}

TEST(GateCommandsTest, CheckOnAGoodAndABrokenInstallation) {
  support::TempDir tmp("check-program");
  SampleDoor sample;
  sample.write(tmp.path(), {});
  fs::permissions(sample.door() / "tolvarin.cfg", fs::perms::owner_read | fs::perms::owner_write);
  const std::string home = "VESK_HOME=" + sample.door().string();

  // The program started from the door's directory finds its files there;
  // installed elsewhere, VESK_HOME names the directory.
  const Result good = run({"--check"}, {"RA=" + sample.bbs.dir, home}, "", sample.startDir());
  EXPECT_EQ(good.code, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("0 errors, 0 warnings: the door would work"), std::string::npos)
      << good.out;
  EXPECT_NE(good.out.find("door directory   " + sample.door().string() + "/"), std::string::npos)
      << good.out;

  writeBytes(sample.door() / "tolvarin.cfg",
             "ON\r\n*\r\n30\r\n12\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n10\r\nmuch too long\r\n");
  const Result broken = run({"--check"}, {home}, "", sample.startDir());
  EXPECT_EQ(broken.code, 1) << broken.out;
  EXPECT_NE(broken.out.find("ERROR   RA: not set"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("ERROR   tolvarin.cfg line 17 (level 10)"), std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("the door would NOT work"), std::string::npos) << broken.out;
}

// EleBBS names its system directory in ELEBBS and reads RA only without it:
// the check's heading shows which of the two the door uses.
TEST(GateCommandsTest, CheckNamesTheSystemDirectoryTheDoorUses) {
  support::TempDir tmp("check-elebbs");
  SampleDoor sample;
  sample.write(tmp.path(), {});
  fs::permissions(sample.door() / "tolvarin.cfg", fs::perms::owner_read | fs::perms::owner_write);
  const std::string dir = sample.bbs.dir;
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> lines;  // of the heading
  };
  const Case cases[] = {
      {{"ELEBBS=" + dir},
       {"  ELEBBS           " + dir + " (used: EleBBS's system directory)\n",
        "  RA               (not set)\n"}},
      {{"ELEBBS=" + dir, "RA=/nowhere"},
       {"  ELEBBS           " + dir + " (used: EleBBS's system directory)\n",
        "  RA               /nowhere (not used while ELEBBS is set)\n"}},
      {{"RA=" + dir}, {"  RA               " + dir + "\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("VESK_HOME=" + sample.door().string());
    const Result r = run({"--check"}, env, "", sample.startDir());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    if (c.env.size() == 1 && c.env[0].rfind("RA=", 0) == 0) {
      EXPECT_EQ(r.out.find("ELEBBS"), std::string::npos) << r.out;
    }
  }
}

TEST(GateCommandsTest, CheckTakesTheDoorsCommandLineWithItsDropFile) {
  support::TempDir tmp("check-drop");
  SampleDoor sample;
  sample.write(tmp.path(), {});
  fs::permissions(sample.door() / "tolvarin.cfg", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path drop = tmp.path() / "DOOR32.SYS";
  writeBytes(drop, support::joinLines(support::door32Lines()));
  // As the host would start the door: its drop file and the link on the
  // command line, no RA.
  const Result r = run({"--check", "--port", "stdio", "--dropfile", drop.string(), "3"},
                       {"VESK_HOME=" + sample.door().string()}, "", sample.startDir());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("the caller in it is \"Ann Caller\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vesk::testing
