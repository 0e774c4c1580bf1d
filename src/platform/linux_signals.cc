#include "platform/linux_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesk::platform::linux_signals {

namespace {

// Everything a signal handler touches is plain static data or lock-free
// atomics, so the handlers stay async-signal-safe.
constexpr int kSlots = 4;

struct TerminalSlot {
  std::atomic<int> fd{-1};
  std::atomic<bool> raw{false};
  termios saved{};
};

TerminalSlot g_slots[kSlots];
std::atomic<uint32_t> g_terminations{0};
std::atomic<bool> g_installed{false};
// A pipe whose read end turns readable when a termination signal arrives,
// so a wait in poll(2) ends even when the signal came just before it began.
int g_wake[2] = {-1, -1};

// What gives a terminal back its usual look: default colours, wrapping on,
// cursor shown.
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";

// Every signal whose default action would end the process, other than the
// faults and the program's own abort, is a request to end: a door killed
// outright leaves the console raw and the caller's record not written back
// (and, before the caller passed, the caller with their time). The real-time
// signals are added at install time (their range is known only then).
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,
                                       SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
                                       SIGPWR,
#endif
#ifdef SIGSTKFLT
                                       SIGSTKFLT,
#endif
                                       SIGXCPU};
// Faults re-run the failing instruction after the handler returns, so
// restoring the former action and returning lets it (or a sanitizer) act.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFatalSignals[] = {SIGABRT, SIGTRAP, SIGSYS};
// A write past the file-size limit (a log grown to `ulimit -f`) fails with
// EFBIG as an ordinary write error when this signal is ignored.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

template <class F>
void forEachTerminationSignal(F&& f) {
  for (int sig : kTerminationSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

struct sigaction g_former[NSIG];

void restoreAll() {
  for (auto& slot : g_slots) {
    int fd = slot.fd.load();
    if (fd < 0 || !slot.raw.exchange(false)) continue;
    int saved = errno;
    ::tcsetattr(fd, TCSANOW, &slot.saved);
    ssize_t ignored = ::write(fd, kLeave, sizeof kLeave - 1);
    (void)ignored;
    errno = saved;
  }
}

void onTermination(int) {
  restoreAll();
  g_terminations.fetch_add(1);
  if (g_wake[1] >= 0) {
    int saved = errno;
    const char b = 1;
    ssize_t ignored = ::write(g_wake[1], &b, 1);  // a full pipe is readable already
    (void)ignored;
    errno = saved;
  }
}

// Whether the signal was sent by another process with kill(2), sigqueue(3)
// or tgkill(2), rather than raised by a fault or by this process itself.
bool sentByAnotherProcess(const siginfo_t* info) {
  if (info == nullptr) return false;
  const bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE ||
                    info->si_code == SI_TKILL;
  return sent && info->si_pid != ::getpid();
}

// A fault or fatal signal another process sends is no fault of the door's:
// it is a request to end like SIGTERM, so the door still ends in good order
// (and, before the caller passed, fails closed) rather than dying with the
// caller's time intact. A real fault, or the program's own abort(), puts
// the terminal back and takes its usual course: a fault re-runs the failing
// instruction once the former action is back, anything else is raised again.
void onFaultOrFatal(int sig, siginfo_t* info, bool reruns) {
  if (sentByAnotherProcess(info)) {
    onTermination(sig);
    return;
  }
  restoreAll();
  ::sigaction(sig, &g_former[sig], nullptr);
  if (!reruns || !info || info->si_code <= 0) ::raise(sig);
}

void onFault(int sig, siginfo_t* info, void*) { onFaultOrFatal(sig, info, true); }

void onFatal(int sig, siginfo_t* info, void*) { onFaultOrFatal(sig, info, false); }

void atExit() { restoreAll(); }

// A termination or interrupt signal ignored when the program started (nohup,
// a background job) stays ignored.
bool ignoredAtStart(int sig) {
  struct sigaction current;
  return ::sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

void setAction(int sig, void (*action)(int, siginfo_t*, void*), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags | SA_SIGINFO;
  ::sigaction(sig, &sa, &g_former[sig]);
}

void setHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, &g_former[sig]);
}

}  // namespace

void install() {
  if (g_installed.exchange(true)) return;
  static_assert(std::atomic<int>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);
  static_assert(std::atomic<uint32_t>::is_always_lock_free);
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  // No SA_RESTART: a blocking wait returns early so the request is seen.
  forEachTerminationSignal([](int sig) {
    if (!ignoredAtStart(sig)) setHandler(sig, onTermination, 0);
  });
  for (int sig : kFaultSignals) setAction(sig, onFault, SA_NODEFER);
  for (int sig : kFatalSignals) {
    if (!ignoredAtStart(sig)) setAction(sig, onFatal, SA_NODEFER);
  }
  for (int sig : kIgnoredSignals) ::signal(sig, SIG_IGN);
  std::atexit(atExit);
}

uint32_t terminationCount() { return g_terminations.load(); }

int terminationWakeFd() { return g_wake[0]; }

void drainTerminationWake() {
  char buf[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void ignoreInterrupts(bool ignore) {
  static struct sigaction savedInt, savedQuit;
  static bool ignoring = false;
  if (ignore == ignoring) return;
  ignoring = ignore;
  if (ignore) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &savedInt);
    ::sigaction(SIGQUIT, &sa, &savedQuit);
  } else {
    ::sigaction(SIGINT, &savedInt, nullptr);
    ::sigaction(SIGQUIT, &savedQuit, nullptr);
  }
}

void resetForChild() {
  forEachTerminationSignal([](int sig) { ::signal(sig, SIG_DFL); });
  for (int sig : kFaultSignals) ::signal(sig, SIG_DFL);
  for (int sig : kFatalSignals) ::signal(sig, SIG_DFL);
  for (int sig : kIgnoredSignals) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int registerTerminal(int fd, const termios& saved) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].fd.load() >= 0) continue;
    g_slots[i].raw.store(false);
    g_slots[i].saved = saved;
    g_slots[i].fd.store(fd);
    return i;
  }
  return -1;
}

void setTerminalRaw(int slot, bool raw) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].raw.store(raw);
}

bool terminalRaw(int slot) { return slot >= 0 && slot < kSlots && g_slots[slot].raw.load(); }

void unregisterTerminal(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].raw.store(false);
  g_slots[slot].fd.store(-1);
}

void restoreTerminals() { restoreAll(); }

}  // namespace vesk::platform::linux_signals
