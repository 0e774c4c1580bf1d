// The real door on a sample BBS, started as the BBS starts it: tolvarin in
// its program directory, the node directory as the current directory, RA
// set, the caller on a loopback TCP connection inherited as telnet:N, no
// local console. The benchmark plays the caller.
//
//   start-up      process start (just before fork) until the caller has the
//                 password field (its ten dots); reference: the same program
//                 started with --help until it has ended.
//   key echo      one key sent, until its mask character is back; a
//                 backspace (not timed) between keys keeps the field from
//                 filling. Reference: one byte echoed by a thread that reads
//                 and writes a loopback TCP socket.
//   idle cost     the door waiting at the password prompt without a key for
//                 VESK_BENCH_IDLE_SECONDS (default 15), CPU from the
//                 scheduler's account (/proc/PID/schedstat); reference: a
//                 waiter that busy-polls, as a share of one core.
//   memory        peak resident size (wait4 ru_maxrss) of a whole session:
//                 start, prompt, password, "granted :)", end; reference: the
//                 program run with --help.
#include <atomic>
#include <thread>

#include "bench_support.h"

namespace {

using bench::SteadyClock;
namespace fs = bench::fs;

constexpr int kStartRuns = 20;
constexpr int kKeys = 1000;

// One door session with its caller.
class Session {
 public:
  Session(const fs::path& root, const vesk::sample::SampleBbs& bbs) : root_(root), bbs_(bbs) {}
  ~Session() { end(); }

  // Starts the door; returns the seconds until the field was drawn.
  double start() {
    conn_ = bench::loopbackConnection();
    const auto t0 = SteadyClock::now();
    pid_ = bench::startDoor(bbs_, root_ / "door" / "tolvarin", conn_.door, "telnet",
                            root_ / "stderr.txt");
    ::close(conn_.door);
    conn_.door = -1;
    bench::setNonBlocking(conn_.caller);
    auto at = bench::readUntil(conn_.caller, received_, bench::kFieldDots, 10'000);
    if (!at) bench::fail("the door did not draw the password field: " + stderrText());
    const double seconds = bench::secondsSince(t0);
    fieldEnd_ = *at;
    return seconds;
  }

  void type(std::string_view keys) { bench::sendAll(conn_.caller, keys); }
  std::optional<size_t> waitFor(std::string_view text, int ms, size_t from) {
    return bench::readUntil(conn_.caller, received_, text, ms, from);
  }
  std::string& received() { return received_; }
  size_t fieldEnd() const { return fieldEnd_; }
  pid_t pid() const { return pid_; }

  // Ends the door with SIGTERM (the BBS's way) unless it has ended.
  std::optional<int> end(rusage* usage = nullptr, bool terminate = true) {
    std::optional<int> status;
    if (pid_ > 0) {
      if (terminate) ::kill(pid_, SIGTERM);
      status = bench::waitChild(pid_, 20'000, usage);
      pid_ = -1;
    }
    conn_.closeBoth();
    return status;
  }

  std::string stderrText() const { return bench::readBytes(root_ / "stderr.txt"); }

 private:
  fs::path root_;
  vesk::sample::SampleBbs bbs_;
  bench::Connection conn_;
  pid_t pid_ = -1;
  std::string received_;
  size_t fieldEnd_ = 0;
};

struct System {
  bench::TempDir tmp;
  vesk::sample::SampleBbs bbs = bench::writeGateSystem(tmp.path());
};

System& sampleSystem() {
  static System s;
  return s;
}

struct Figures {
  std::vector<double> startMs, referenceStartMs;
  double startMaxRssKb = 0, referenceRssKb = 0, sessionRssKb = 0;
  std::vector<double> echoUs, referenceEchoUs;
  double idleShare = -1, idleSeconds = 0, busyShare = 0;
  bool sessionGranted = false;
  int sessionExit = -1;
};
Figures fig;

void BM_StartUp(benchmark::State& state) {
  System& sys = sampleSystem();
  for (auto _ : state) {
    Session s(sys.tmp.path(), sys.bbs);
    const double seconds = s.start();
    state.SetIterationTime(seconds);
    fig.startMs.push_back(seconds * 1000);
    rusage ru{};
    s.end(&ru);
    fig.startMaxRssKb = std::max(fig.startMaxRssKb, static_cast<double>(ru.ru_maxrss));
  }
  state.counters["median_ms"] = bench::median(fig.startMs);
}

// The same program, started and ended without a session.
void BM_ProgramStartReference(benchmark::State& state) {
  const fs::path program = sampleSystem().tmp.path() / "door" / "tolvarin";
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::execl(program.c_str(), program.c_str(), "--help", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    rusage ru{};
    auto status = bench::waitChild(pid, 10'000, &ru);
    const double seconds = bench::secondsSince(t0);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      bench::fail("tolvarin --help failed");
    }
    state.SetIterationTime(seconds);
    fig.referenceStartMs.push_back(seconds * 1000);
    fig.referenceRssKb = std::max(fig.referenceRssKb, static_cast<double>(ru.ru_maxrss));
  }
  state.counters["median_ms"] = bench::median(fig.referenceStartMs);
}

void BM_KeyEcho(benchmark::State& state) {
  System& sys = sampleSystem();
  Session s(sys.tmp.path(), sys.bbs);
  s.start();
  // Let the rest of the field's drawing arrive.
  s.waitFor("\x01never", 100, s.fieldEnd());
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      size_t from = s.received().size();
      const auto t0 = SteadyClock::now();
      s.type("x");
      if (!s.waitFor("*", 5000, from)) bench::fail("no mask character came back");
      fig.echoUs.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      from = s.received().size();
      s.type("\b");
      if (!s.waitFor("\xFA", 5000, from)) bench::fail("the backspace was not echoed");
    }
    state.SetIterationTime(std::accumulate(fig.echoUs.begin(), fig.echoUs.end(), 0.0) / 1e6);
  }
  s.end();
  state.counters["median_us"] = bench::median(fig.echoUs);
  state.counters["p99_us"] = bench::percentile(fig.echoUs, 99);
}

// One byte there and back through a thread that echoes it.
void BM_EchoReference(benchmark::State& state) {
  bench::Connection c = bench::loopbackConnection();
  std::thread echo([fd = c.door] {
    char b;
    for (;;) {
      ssize_t n = ::read(fd, &b, 1);
      if (n <= 0) return;
      if (::write(fd, &b, 1) != 1) return;
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      const auto t0 = SteadyClock::now();
      char b = 'x';
      if (::write(c.caller, &b, 1) != 1 || ::read(c.caller, &b, 1) != 1) {
        bench::fail("echo reference failed");
      }
      fig.referenceEchoUs.push_back(
          std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
    }
    state.SetIterationTime(
        std::accumulate(fig.referenceEchoUs.begin(), fig.referenceEchoUs.end(), 0.0) / 1e6);
  }
  ::shutdown(c.caller, SHUT_RDWR);
  echo.join();
  c.closeBoth();
  state.counters["median_us"] = bench::median(fig.referenceEchoUs);
}

void BM_IdleAtPrompt(benchmark::State& state) {
  System& sys = sampleSystem();
  const double window = bench::envNumber("VESK_BENCH_IDLE_SECONDS", 15);
  for (auto _ : state) {
    Session s(sys.tmp.path(), sys.bbs);
    s.start();
    // Start counting once the prompt is settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long cpu0 = bench::cpuNs(s.pid());
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const long long cpu1 = bench::cpuNs(s.pid());
    const double seconds = bench::secondsSince(t0);
    if (cpu0 < 0 || cpu1 < 0) bench::fail("cannot read the door's CPU time");
    fig.idleSeconds = seconds;
    fig.idleShare = static_cast<double>(cpu1 - cpu0) / 1e9 / seconds;
    state.SetIterationTime(seconds);
    s.end();
  }
  fig.busyShare = bench::busyPollShare(0.5);
  state.counters["idle_%core"] = fig.idleShare * 100;
  state.counters["busy_poll_%core"] = fig.busyShare * 100;
}

void BM_WholeSessionMemory(benchmark::State& state) {
  System& sys = sampleSystem();
  for (auto _ : state) {
    Session s(sys.tmp.path(), sys.bbs);
    const double seconds = s.start();
    s.type(sys.bbs.caller.gatePassword + std::string("\r\0", 2));
    fig.sessionGranted = s.waitFor("granted :)", 10'000, s.fieldEnd()).has_value();
    rusage ru{};
    auto status = s.end(&ru, false);
    fig.sessionExit = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    fig.sessionRssKb = static_cast<double>(ru.ru_maxrss);
    state.SetIterationTime(seconds);
  }
  state.counters["maxrss_KiB"] = fig.sessionRssKb;
}

BENCHMARK(BM_ProgramStartReference)->Iterations(kStartRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Iterations(kStartRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyEcho)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSessionMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAtPrompt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void addRows() {
  if (fig.idleShare >= 0) {
    char note[200];
    std::snprintf(note, sizeof note,
                  "real door at the password prompt, no key, %.0f s (the full test is 60 s: "
                  "VESK_BENCH_IDLE_SECONDS=60)",
                  fig.idleSeconds);
    bench::addRow({"3", "idle cost at the prompt", fig.idleShare * 100, "% of a core",
                   "busy-polling waiter", fig.busyShare * 100, "% of a core",
                   fig.idleShare / fig.busyShare, "< 0.2 % of a core", fig.idleShare * 100 < 0.2,
                   note});
  }
  if (!fig.echoUs.empty()) {
    const double med = bench::median(fig.echoUs), p99 = bench::percentile(fig.echoUs, 99);
    const double refMed = bench::median(fig.referenceEchoUs);
    const double refP99 = bench::percentile(fig.referenceEchoUs, 99);
    bench::addRow({"4", "key echo latency, median", med / 1000, "ms", "thread echo", refMed / 1000,
                   "ms", med / refMed, "< 1 ms", med < 1000,
                   std::to_string(kKeys) + " keys, telnet on loopback TCP"});
    bench::addRow({"4", "key echo latency, 99th percentile", p99 / 1000, "ms", "thread echo",
                   refP99 / 1000, "ms", p99 / refP99, "< 5 ms", p99 < 5000,
                   "max " + std::to_string(*std::max_element(fig.echoUs.begin(), fig.echoUs.end()) / 1000).substr(0, 6) + " ms"});
  }
  if (!fig.startMs.empty()) {
    const double med = bench::median(fig.startMs), ref = bench::median(fig.referenceStartMs);
    bench::addRow({"5", "start-up to the password field, median", med, "ms",
                   "tolvarin --help start to end", ref, "ms", med / ref, "< 20 ms", med < 20,
                   std::to_string(kStartRuns) + " runs, slowest " +
                       std::to_string(*std::max_element(fig.startMs.begin(), fig.startMs.end())).substr(0, 6) +
                       " ms, sample BBS"});
  }
  if (fig.sessionRssKb > 0) {
    const double mib = fig.sessionRssKb / 1024, ref = fig.referenceRssKb / 1024;
    std::string note = std::string("whole session, ") +
                       (fig.sessionGranted ? "password granted" : "NOT GRANTED") + ", exit " +
                       std::to_string(fig.sessionExit);
    bench::addRow({"6", "peak resident size of a session", mib, "MiB", "tolvarin --help", ref,
                   "MiB", mib / ref, "< 4 MiB",
                   mib < 4 && fig.sessionGranted && fig.sessionExit == 0, note});
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return bench::runBenchmarks(argc, argv, addRows);
}
