// The hidden password read behind --hash, on a pseudo-terminal.
#include "gate/gate_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Runs `body` in a child process and gives its exit code, or -1 when it
// had not ended within five seconds (it is then killed).
template <typename Body>
int inChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A termination request that arrives after the prompt is out but before the
// read has begun must still end the read. The request is made pending before
// the call (blocked, then raised), which is that moment made certain: a read
// that only notices a signal arriving while it sleeps waits for ever.
TEST(HiddenLineTest, ARequestThatComesBeforeTheReadStillEndsIt) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const int code = inChild([sig] {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 10;
      const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
      if (slave < 0) return 11;
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      ::sigprocmask(SIG_BLOCK, &one, nullptr);
      ::raise(sig);
      const std::optional<std::string> line = readHiddenLine(slave, "Password: ");
      if (line) return 12;
      // The terminal echoes again afterwards.
      termios after{};
      if (::tcgetattr(slave, &after) != 0) return 13;
      return (after.c_lflag & ECHO) ? 0 : 14;
    });
    EXPECT_EQ(code, 0) << "signal " << sig;
  }
}

}  // namespace
}  // namespace vesk
