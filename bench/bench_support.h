// Shared pieces of the benchmarks: a sample BBS with the real door beside
// it, loopback TCP connections for the caller, starting the door as the BBS
// does, reading what the caller receives, the CPU time of a process, and
// the summary rows every benchmark prints (figure, reference measured in the
// same run, ratio, target).
//
// Output of the benchmarks goes to the process's standard output through
// stdio, never through std::cout: while a door is open in-process, std::cout
// is attached to the door's text device for the door body.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "sample/sample_bbs.h"
#include "support/files.h"

namespace bench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

inline double secondsSince(SteadyClock::time_point t0) {
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(2);
}

// ------------------------------------------------------------ reporting --

// An ostream on the process's standard output through stdio.
class StdoutBuf : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) std::fputc(ch, stdout);
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stdout));
  }
  int sync() override { return std::fflush(stdout); }
};

inline std::ostream& reportStream() {
  static StdoutBuf buf;
  static std::ostream out(&buf);
  return out;
}

// One line of the summary: a measured figure, the reference it is compared
// with (measured in the same run), their ratio, and the target.
struct Row {
  std::string row;     // "1", "2", ... as in the benchmark table
  std::string what;    // what was measured
  double figure = 0;
  std::string unit;
  std::string refName;
  double ref = 0;
  std::string refUnit;
  double ratio = 0;    // figure / reference
  std::string target;  // the target, as text
  bool met = false;
  std::string note;    // how it was measured, anything odd seen
};

inline std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

inline void addRow(Row r) { rows().push_back(std::move(r)); }

inline void printRows() {
  std::printf("\n");
  for (const Row& r : rows()) {
    // One line each, to be picked up by scripts/bench: fields separated by '|'.
    std::printf("RESULT|%s|%s|%.4g %s|%s %.4g %s|ratio %.4g|target %s|%s|%s\n", r.row.c_str(),
                r.what.c_str(), r.figure, r.unit.c_str(), r.refName.c_str(), r.ref,
                r.refUnit.c_str(), r.ratio, r.target.c_str(), r.met ? "met" : "MISSED",
                r.note.c_str());
  }
  std::fflush(stdout);
}

// Runs the registered benchmarks with the console reporter on standard
// output, lets `addRows` turn what they measured into summary rows, then
// prints the rows.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& addRows) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&reportStream());
  reporter.SetErrorStream(&reportStream());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reportStream().flush();
  addRows();
  printRows();
  return 0;
}

inline double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  return end && *end == '\0' && d > 0 ? d : fallback;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest-rank percentile, p in (0, 100].
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  rank = std::clamp<size_t>(rank, 1, v.size());
  return v[rank - 1];
}

// ---------------------------------------------------------- temp files --

// A fresh directory under /tmp, removed with all it holds at the end.
class TempDir : public vesk::support::TempDir {
 public:
  TempDir() : vesk::support::TempDir("bench") {}
};

using vesk::support::readBytes;

// --------------------------------------------------------------- sockets --

// Both ends of one loopback TCP connection, as a telnet BBS has them: the
// caller's end (the benchmark plays the caller) and the accepted end the
// door inherits. Both are close-on-exec; startDoor clears it for the
// door's end in the child only.
struct Connection {
  int caller = -1;
  int door = -1;
  void closeBoth() {
    if (caller >= 0) ::close(caller);
    if (door >= 0) ::close(door);
    caller = door = -1;
  }
};

inline Connection loopbackConnection() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail(std::string("listen on loopback: ") + std::strerror(errno));
  }
  Connection c;
  c.caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.caller < 0 || ::connect(c.caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fail(std::string("connect to loopback: ") + std::strerror(errno));
  }
  c.door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c.door < 0) fail(std::string("accept: ") + std::strerror(errno));
  ::close(listener);
  return c;
}

inline void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

inline void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) fail(std::string("send to the door: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads what has arrived on a non-blocking descriptor into `received`
// until `needle` is found after `from` or `timeoutMs` passed. Returns the
// position just after the needle, or nullopt on timeout or end of stream.
inline std::optional<size_t> readUntil(int fd, std::string& received, std::string_view needle,
                                       int timeoutMs, size_t from = 0) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t at = received.find(needle, from);
    if (at != std::string::npos) return at + needle.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - SteadyClock::now())
                          .count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return std::nullopt;
    if (n > 0) {
      // Search only from where the needle could begin.
      const size_t old = received.size();
      received.append(buf, static_cast<size_t>(n));
      if (old >= needle.size()) from = std::max(from, old - needle.size() + 1);
    }
  }
}

// ------------------------------------------------------------- the door --

inline fs::path builtProgram() { return fs::path(VESK_BINARY_DIR) / "tolvarin"; }

// The password field as the door first draws it: ten dots.
inline constexpr std::string_view kFieldDots = "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA";

// A sample RemoteAccess system under `root`/bbs with the gate's files and a
// copy of the program in `root`/door, for a remote caller whose level has a
// gate password.
inline vesk::sample::SampleBbs writeGateSystem(const fs::path& root,
                                               vesk::sample::SampleOptions o = {}) {
  o.gateDir = (root / "door").string();
  if (o.baud == 0) o.baud = 38400;
  o.comPort = 1;
  vesk::sample::SampleBbs bbs = vesk::sample::writeSampleBbs((root / "bbs").string(), o);
  if (bbs.caller.gatePassword.empty()) fail("the sample caller's level has no gate password");
  fs::copy_file(builtProgram(), root / "door" / "tolvarin", fs::copy_options::overwrite_existing);
  return bbs;
}

// Starts the door as the BBS does: in the node's directory, RA set, the
// caller's socket inherited as `form`:N (form "telnet" or "fd"), no
// console (or, with `console` empty, headless in a session of its own,
// offering its console to watchers). Standard input and output are /dev/null, standard error goes to
// `errPath`.
inline pid_t startDoor(const vesk::sample::SampleBbs& bbs, const fs::path& program, int doorFd,
                       const std::string& form, const fs::path& errPath,
                       const std::string& console = "none") {
  const std::string port = form + ":" + std::to_string(doorFd);
  const std::string prog = program.string();
  const std::string err = errPath.string();
  pid_t pid = ::fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (e >= 0) ::dup2(e, 2);
    ::fcntl(doorFd, F_SETFD, 0);  // the one descriptor the door inherits
    if (::chdir(bbs.startDir.c_str()) != 0) ::_exit(120);
    ::setenv("RA", bbs.dir.c_str(), 1);
    if (console.empty()) {
      // Headless as a BBS daemon starts it: no controlling terminal, no
      // --console, so the door offers its console to watchers.
      ::setsid();
      ::execl(prog.c_str(), prog.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
    }
    ::execl(prog.c_str(), prog.c_str(), "--port", port.c_str(), "--console", console.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits for a child to end (up to `limitMs`); returns its wait status and
// fills `usage`, or nullopt after killing a child that did not end.
inline std::optional<int> waitChild(pid_t pid, int limitMs, rusage* usage = nullptr) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
  rusage ru{};
  int status = 0;
  for (;;) {
    pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) {
      if (usage) *usage = ru;
      return status;
    }
    if (SteadyClock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &ru);
      return std::nullopt;
    }
    ::usleep(2000);
  }
}

// Nanoseconds the process (its one thread) has run on a CPU, from the
// scheduler's own account; -1 when it cannot be read.
inline long long cpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (!(in >> ns)) return -1;
  return ns;
}

inline double cpuSecondsOf(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

inline double threadCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_THREAD, &ru);
  return cpuSecondsOf(ru);
}

// What a waiter that polls without blocking costs: a thread calling
// poll(2) with a zero timeout on a socket for `seconds`; the share of one
// core it takes.
inline double busyPollShare(double seconds) {
  Connection c = loopbackConnection();
  const double cpu0 = threadCpuSeconds();
  const auto t0 = SteadyClock::now();
  while (secondsSince(t0) < seconds) {
    pollfd p{c.door, POLLIN, 0};
    ::poll(&p, 1, 0);
  }
  const double share = (threadCpuSeconds() - cpu0) / secondsSince(t0);
  c.closeBoth();
  return share;
}

}  // namespace bench
