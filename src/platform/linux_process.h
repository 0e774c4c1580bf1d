// The clock and the process services on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vesk::platform {

// Ticks from CLOCK_MONOTONIC at 1193182 / 65536 per second, counted from the
// clock's creation (starting at 1); the date and time from the local clock.
class LinuxClock : public Clock {
 public:
  LinuxClock();
  uint32_t ticks() override;
  uint64_t milliseconds() override;
  // Sleeps; ends early only when the program is asked to terminate, so the
  // orderly end is not held up by a long pause.
  void delayMs(uint32_t ms) override;
  DateTime now() override;

 private:
  uint64_t startNs_;
  uint32_t startTerminations_;
};

// Runs `work` in a child process (fork, no exec) that keeps only the pipe
// its result comes back on and dies with its parent, and waits for the
// result in poll(2), a quarter of a second at a time: `stop` (when given)
// is asked between, and true kills the child (kStopped), as does the end
// of `limitMs` (0: no limit; kTimedOut).
ApartResult runApart(const std::function<std::string()>& work, uint32_t limitMs,
                     const std::function<bool()>& stop);

class LinuxProcess : public Process {
 public:
  LinuxProcess();
  std::string programPath() override;
  std::optional<std::string> getEnv(const std::string& name) override;
  // fork and execve of the program file itself (no shell, no search path),
  // with the added environment, inheritFd kept open and every other
  // descriptor above 2 closed at exec. Waits for the end. Returns the exit
  // status, 128 + the signal number when a signal ended the program, or -1
  // when it could not be started.
  int run(const RunRequest& request) override;
  bool terminationRequested() override;
  // "program: text" on standard error, and the text to syslog(3) (the
  // program's name as its tag, at LOG_ERR).
  void reportProblem(const std::string& text) override;
  // runApart, stopped by a termination request.
  ApartResult computeApart(const std::function<std::string()>& work, uint32_t limitMs) override;

  // Called just before the program starts and right after it ended (the
  // sysop's terminal to normal mode and back).
  std::function<void()> beforeRun, afterRun;

 private:
  uint32_t startTerminations_;
};

}  // namespace vesk::platform
