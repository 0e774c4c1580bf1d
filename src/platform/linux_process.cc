#include "platform/linux_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux_signals.h"
#include "platform/monotonic_clock.h"

extern char** environ;

namespace vesk::platform {

namespace {

// Marks every descriptor from `from` up to and including `to` close-on-exec.
// Runs in the child between fork and exec: system calls only.
void cloexecRange(int from, int to) {
  if (from > to) return;
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to),
                    CLOSE_RANGE_CLOEXEC) == 0) {
    return;
  }
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  int last = to < max ? to : static_cast<int>(max) - 1;
  for (int fd = from; fd <= last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Every descriptor but `keep` closed: the child of runApart must not hold
// the caller's line (or anything else) open after the door let it go.
void closeAllBut(int keep) {
  if (keep > 0) ::close_range(0, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
}

constexpr int kApartPollMs = 250;

}  // namespace

ApartResult runApart(const std::function<std::string()>& work, uint32_t limitMs,
                     const std::function<bool()>& stop) {
  using Status = ApartResult::Status;
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return {};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(result[0]);
    ::close(result[1]);
    return {};
  }
  if (pid == 0) {
    // The child: default signal handling (a termination signal ends it), no
    // life of its own after the door's, nothing open but the result pipe.
    linux_signals::resetForChild();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    closeAllBut(result[1]);
    const std::string out = work();
    for (size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::write(result[1], out.data() + sent, out.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      sent += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  ApartResult r;
  r.status = Status::kDone;
  const uint64_t start = monotonicNs();
  for (;;) {
    if (stop && stop()) {
      r.status = Status::kStopped;
      break;
    }
    int wait = kApartPollMs;
    if (limitMs > 0) {
      const uint64_t spentMs = (monotonicNs() - start) / 1000000ull;
      if (spentMs >= limitMs) {
        r.status = Status::kTimedOut;
        break;
      }
      wait = static_cast<int>(std::min<uint64_t>(wait, limitMs - spentMs));
    }
    pollfd p{result[0], POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) continue;  // a signal, or the time slice
    char buf[4096];
    const ssize_t n = ::read(result[0], buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // the end of the result (or a pipe that failed)
    }
  }
  ::close(result[0]);
  if (r.status != Status::kDone) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (r.status == Status::kDone && (w != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    r.status = Status::kFailed;
    r.output.clear();
  }
  return r;
}

ApartResult LinuxProcess::computeApart(const std::function<std::string()>& work,
                                       uint32_t limitMs) {
  return runApart(work, limitMs, [this] { return terminationRequested(); });
}

LinuxClock::LinuxClock()
    : startNs_(monotonicNs()), startTerminations_(linux_signals::terminationCount()) {}

uint32_t LinuxClock::ticks() {
  uint64_t ns = monotonicNs() - startNs_;
  uint64_t sec = ns / 1000000000ull, rest = ns % 1000000000ull;
  // 1193182 / 65536 ticks per second, without overflow for centuries.
  uint64_t scaled = sec * 1193182ull + rest * 1193182ull / 1000000000ull;
  return static_cast<uint32_t>(scaled / 65536ull) + 1;
}

uint64_t LinuxClock::milliseconds() { return (monotonicNs() - startNs_) / 1000000ull; }

void LinuxClock::delayMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (linux_signals::terminationCount() != startTerminations_) return;
  }
}

DateTime LinuxClock::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  DateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.dayOfWeek = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000L);
  return t;
}

LinuxProcess::LinuxProcess() : startTerminations_(linux_signals::terminationCount()) {}

std::string LinuxProcess::programPath() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> LinuxProcess::getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void LinuxProcess::reportProblem(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
  std::fflush(stderr);
  ::syslog(LOG_USER | LOG_ERR, "%s", text.c_str());
}

bool LinuxProcess::terminationRequested() {
  return linux_signals::terminationCount() != startTerminations_;
}

int LinuxProcess::run(const RunRequest& request) {
  if (request.program.empty()) return -1;

  // Everything the child needs is built before fork.
  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : request.environment) replaced = replaced || k == name;
    if (!replaced) envStrings.emplace_back(entry);
  }
  for (const auto& [k, v] : request.environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings;
  argStrings.push_back(request.program);
  for (const auto& a : request.arguments) argStrings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it without a word.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;

  const int keep = request.inheritFd.value_or(-1);
  if (beforeRun) beforeRun();
  linux_signals::ignoreInterrupts(true);

  pid_t pid = ::fork();
  if (pid == 0) {
    linux_signals::resetForChild();
    if (keep >= 0) {
      int flags = ::fcntl(keep, F_GETFD);
      if (flags >= 0) ::fcntl(keep, F_SETFD, flags & ~FD_CLOEXEC);
    }
    if (keep > 3) {
      cloexecRange(3, keep - 1);
      cloexecRange(keep + 1, INT_MAX);
    } else {
      cloexecRange(keep == 3 ? 4 : 3, INT_MAX);
    }
    ::execve(argv[0], argv.data(), envp.data());
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }

  ::close(report[1]);
  int result = -1;
  if (pid > 0) {
    int err = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    bool started = got == 0;

    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (started && w == pid) {
      if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        result = 128 + WTERMSIG(status);
      }
    }
  }
  ::close(report[0]);
  linux_signals::ignoreInterrupts(false);
  if (afterRun) afterRun();
  return result;
}

}  // namespace vesk::platform
