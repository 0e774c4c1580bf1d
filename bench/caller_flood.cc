// Callers who misbehave, with the real door on loopback TCP (telnet:N):
//
//   flood         a caller who sends without pause and never presses Enter,
//                 writing as fast as the socket takes it for
//                 VESK_BENCH_FLOOD_SECONDS (default 60) and reading whatever
//                 the door answers. The figure is the door's resident size
//                 at the end (VmRSS; the peak VmHWM in the note, both from
//                 /proc/PID/status); the reference is the same door's
//                 resident size at the prompt just before the flood. What
//                 the door cannot take stays in the kernel, so the resident
//                 size must not grow with the flood.
//   stalled       a caller who stops reading in the middle of a screen far
//                 larger than the socket holds; two seconds into the stall
//                 the door gets SIGTERM. The figure is the time from the
//                 signal to the door's end; the reference is the same with
//                 SIGTERM at the idle password prompt.
#include "bench_support.h"

namespace {

using bench::SteadyClock;
namespace fs = bench::fs;

struct Figures {
  double seconds = 0;
  double rssBeforeKb = 0, rssAfterKb = 0, peakKb = 0;
  double sentBytes = 0;
  bool stillRunning = false;
  double stalledEndMs = -1, idleEndMs = -1;
  int stalledExit = -1, idleExit = -1;
} fig;

// A "Vm..." line of /proc/PID/status in KiB, or -1.
double statusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr);
  }
  return -1;
}

void BM_CallerFlood(benchmark::State& state) {
  vesk::support::TempDir tmp("bench-flood");
  const vesk::sample::SampleBbs bbs = bench::writeGateSystem(tmp.path());
  const double window = bench::envNumber("VESK_BENCH_FLOOD_SECONDS", 60);
  for (auto _ : state) {
    bench::Connection conn = bench::loopbackConnection();
    const pid_t pid = bench::startDoor(bbs, tmp.path() / "door" / "tolvarin", conn.door,
                                       "telnet", tmp.path() / "stderr.txt");
    ::close(conn.door);
    conn.door = -1;
    bench::setNonBlocking(conn.caller);
    std::string received;
    if (!bench::readUntil(conn.caller, received, bench::kFieldDots, 10'000)) {
      bench::fail("the door did not draw the password field");
    }
    fig.rssBeforeKb = statusKb(pid, "VmRSS");
    const std::string block(65536, 'x');
    const auto t0 = SteadyClock::now();
    while (bench::secondsSince(t0) < window) {
      ssize_t n = ::send(conn.caller, block.data(), block.size(), MSG_NOSIGNAL);
      if (n > 0) fig.sentBytes += static_cast<double>(n);
      char buf[16384];
      while (::read(conn.caller, buf, sizeof buf) > 0) {
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{conn.caller, POLLOUT | POLLIN, 0};
        ::poll(&p, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        break;  // the door ended the call
      }
    }
    fig.seconds = bench::secondsSince(t0);
    fig.rssAfterKb = statusKb(pid, "VmRSS");
    fig.peakKb = statusKb(pid, "VmHWM");
    fig.stillRunning = ::kill(pid, 0) == 0 && fig.rssAfterKb > 0;
    ::kill(pid, SIGTERM);
    bench::waitChild(pid, 10'000);
    conn.closeBoth();
    state.SetIterationTime(fig.seconds);
  }
  state.counters["rss_before_KiB"] = fig.rssBeforeKb;
  state.counters["rss_after_KiB"] = fig.rssAfterKb;
  state.counters["peak_KiB"] = fig.peakKb;
  state.counters["sent_MiB"] = fig.sentBytes / (1 << 20);
}

// Milliseconds from SIGTERM to the door's end, and its exit code: the door
// shows `screen` first; the caller reads up to `marker`, then (when
// `stopReading`) nothing more.
double endAfterTerm(const fs::path& root, const vesk::sample::SampleBbs& bbs,
                    const std::string& marker, bool stopReading, int& exitCode) {
  bench::Connection conn = bench::loopbackConnection();
  const pid_t pid =
      bench::startDoor(bbs, root / "door" / "tolvarin", conn.door, "telnet", root / "stderr.txt");
  ::close(conn.door);
  conn.door = -1;
  bench::setNonBlocking(conn.caller);
  std::string received;
  if (!bench::readUntil(conn.caller, received, marker, 10'000)) {
    bench::fail("the door did not send " + marker);
  }
  const auto waitUntil = SteadyClock::now() + std::chrono::seconds(2);
  while (SteadyClock::now() < waitUntil) {
    if (stopReading) {
      ::poll(nullptr, 0, 50);
    } else {
      bench::readUntil(conn.caller, received, "\x01never", 50);
    }
  }
  const auto t0 = SteadyClock::now();
  ::kill(pid, SIGTERM);
  auto status = bench::waitChild(pid, 120'000);
  const double ms = bench::secondsSince(t0) * 1000;
  exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  conn.closeBoth();
  return ms;
}

void BM_StalledReaderTerminated(benchmark::State& state) {
  vesk::support::TempDir tmp("bench-stalled");
  const vesk::sample::SampleBbs bbs = bench::writeGateSystem(tmp.path());
  for (auto _ : state) {
    fig.idleEndMs = endAfterTerm(tmp.path(), bbs, std::string(bench::kFieldDots), false,
                                 fig.idleExit);
    std::string screen = "\x1b[0mhuge screen\r\n";
    while (screen.size() < (8u << 20)) screen += std::string(78, 'x') + "\r\n";
    vesk::support::writeBytes(tmp.path() / "door" / "tolvarin.ans", screen);
    fig.stalledEndMs = endAfterTerm(tmp.path(), bbs, "huge screen", true, fig.stalledExit);
    state.SetIterationTime(fig.stalledEndMs / 1000);
  }
  state.counters["stalled_end_ms"] = fig.stalledEndMs;
  state.counters["idle_end_ms"] = fig.idleEndMs;
}

BENCHMARK(BM_CallerFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StalledReaderTerminated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void addRows() {
  if (fig.stalledEndMs >= 0 && fig.idleEndMs > 0) {
    bench::addRow({"10", "end after SIGTERM while the caller does not read", fig.stalledEndMs, "ms",
                   "SIGTERM at the idle prompt", fig.idleEndMs, "ms",
                   fig.stalledEndMs / fig.idleEndMs, "< 1000 ms",
                   fig.stalledEndMs < 1000 && fig.stalledExit == 0,
                   "8 MiB first screen, 2 s into the stall; exit " +
                       std::to_string(fig.stalledExit)});
  }
  if (fig.rssAfterKb <= 0 || fig.rssBeforeKb <= 0) return;
  const double after = fig.rssAfterKb / 1024, before = fig.rssBeforeKb / 1024;
  char note[200];
  std::snprintf(note, sizeof note, "%.0f s of flood, %.1f MiB sent, peak %.2f MiB%s", fig.seconds,
                fig.sentBytes / (1 << 20), fig.peakKb / 1024,
                fig.stillRunning ? "" : ", THE DOOR HAD ENDED");
  bench::addRow({"9", "resident size after a caller's flood without Enter", after, "MiB",
                 "the door at the prompt before it", before, "MiB", after / before,
                 "< 4 MiB and < 1.2", fig.stillRunning && after < 4 && after / before < 1.2, note});
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return bench::runBenchmarks(argc, argv, addRows);
}
