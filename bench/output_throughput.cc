// Output throughput and CPU per byte of the whole output path.
//
// In-process: a Runtime over the Linux platform, opened on a sample BBS
// exactly as the door opens it (initRuntime, openDoor), with the caller on a
// loopback TCP connection given as `telnet:N`. A generated ANSI screen file
// of several MB is shown with displayFile, so every byte passes the text
// device, the AVATAR filter, the code interpreter, the telnet link and the
// local screen. A thread plays the caller and reads everything. The local
// console is headless in one run and mirrored to a pseudo-terminal (drained
// by another thread) in the other.
//
// Reference, in the same run: the same bytes written to the same kind of
// socket by a plain write(2) loop in 16 KiB blocks (the size the link hands
// the kernel at a time), read by the same kind of caller thread.
//
// Time runs from the start of the display until the caller has read the
// last byte; CPU is user + system time of the thread that runs the door
// (getrusage RUSAGE_THREAD), so the reader threads are not counted.
//
// VESK_BENCH_SCREEN_MB sets the file size (default 8).
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "core/door_exit.h"
#include "core/runtime.h"
#include "input/file_display.h"
#include "platform/linux_platform.h"
#include "session/shutdown.h"
#include "session/startup.h"

namespace {

using bench::SteadyClock;

// ------------------------------------------------------------ the file --

// A deterministic ANSI screen file of about `bytes` bytes: screens of 24
// lines, each line runs of code page 437 blocks, box lines and text between
// SGR colour changes, with cursor positioning and clear-screen between
// screens. Only bytes that every stage passes unchanged: no backquote, no
// control codes other than ESC, CR and LF, no 255 (which telnet doubles), so
// the caller receives exactly the file.
std::string makeAnsiScreen(size_t bytes) {
  uint32_t seed = 0x12345678;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  static const uint8_t kGlyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
                                    0xC4, 0xCD, 0xBA, 0xB3, 0xC9, 0xBB, 0xFE, 0xF9};
  static const char kText[] = "The quick brown fox jumps over the lazy dog 0123456789 ";
  std::string s;
  s.reserve(bytes + 4096);
  while (s.size() < bytes) {
    s += "\x1b[0m\x1b[2J\x1b[1;1H";
    for (int line = 1; line <= 24 && s.size() < bytes; ++line) {
      if (next(4) == 0) s += "\x1b[" + std::to_string(line) + ";" + std::to_string(1 + next(8)) + "H";
      int column = 0;
      while (column < 79) {
        s += "\x1b[" + std::to_string(next(2)) + ";" + std::to_string(30 + next(8)) + ";" +
             std::to_string(40 + next(8)) + "m";
        const int run = std::min<int>(79 - column, 1 + static_cast<int>(next(12)));
        const bool text = next(3) == 0;
        for (int i = 0; i < run; ++i) {
          s += text ? kText[(static_cast<size_t>(column) + static_cast<size_t>(i)) % (sizeof kText - 1)]
                    : static_cast<char>(kGlyphs[next(sizeof kGlyphs)]);
        }
        column += run;
      }
      s += "\r\n";
    }
  }
  return s;
}

// ------------------------------------------------------------- readers --

// Reads a descriptor on its own thread until it ends, counting bytes, and
// tells waiters when a count has been reached.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Drain() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  uint64_t count() const { return count_.load(); }

  // Waits until at least `target` bytes were read; returns when that was,
  // or nullopt after `limitMs`.
  std::optional<SteadyClock::time_point> waitFor(uint64_t target, int limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(limitMs),
                      [&] { return count_.load() >= target || ended_; })) {
      return std::nullopt;
    }
    if (count_.load() < target) return std::nullopt;
    return reachedAt_.value_or(SteadyClock::now());
  }

  // Waits until nothing more has come for `quietMs`; returns the count.
  uint64_t waitQuiet(int quietMs) {
    uint64_t last = count();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
      uint64_t now = count();
      if (now == last) return now;
      last = now;
    }
  }

  // The count at which waitFor's time is taken: the time the read that
  // reached it returned.
  void setTarget(uint64_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    reachedAt_.reset();
  }

 private:
  void run() {
    std::vector<char> buf(256 * 1024);
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const uint64_t c = count_.fetch_add(static_cast<uint64_t>(n)) + static_cast<uint64_t>(n);
      std::lock_guard<std::mutex> lock(mutex_);
      if (target_ && c >= target_ && !reachedAt_) {
        reachedAt_ = SteadyClock::now();
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  int fd_;
  std::atomic<uint64_t> count_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t target_ = 0;
  std::optional<SteadyClock::time_point> reachedAt_;
  bool ended_ = false;
  std::thread thread_;
};

// ------------------------------------------------------------ measures --

struct Measured {
  bool done = false;
  double mbPerSecond = 0;  // file bytes (10^6) per second, to the caller's last byte
  double cpuNsPerByte = 0;
  double returnLagMs = 0;   // displayFile's return after the caller's last byte, median
  uint64_t wireBytes = 0;   // bytes the caller got per display
  uint64_t mirrorBytes = 0;  // bytes the pseudo-terminal got in all
  std::string problem;
};

Measured gPlain, gHeadless, gMirrored;

size_t screenBytes() {
  return static_cast<size_t>(bench::envNumber("VESK_BENCH_SCREEN_MB", 8) * 1024 * 1024);
}

const std::string& screenData() {
  static const std::string data = makeAnsiScreen(screenBytes());
  return data;
}

void finish(benchmark::State& state, Measured& m, double seconds, double cpu, uint64_t bytes) {
  m.done = true;
  m.mbPerSecond = static_cast<double>(bytes) / seconds / 1e6;
  m.cpuNsPerByte = cpu * 1e9 / static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = m.mbPerSecond;
  state.counters["cpu_ns/B"] = m.cpuNsPerByte;
}

// The reference: the file written to a loopback TCP socket in 16 KiB blocks.
void BM_PlainWriteLoop(benchmark::State& state) {
  const std::string& data = screenData();
  bench::Connection c = bench::loopbackConnection();
  Drain drain(c.caller);
  double seconds = 0, cpu = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const uint64_t target = drain.count() + data.size();
    drain.setTarget(target);
    const auto t0 = SteadyClock::now();
    const double cpu0 = bench::threadCpuSeconds();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(c.door, data.data() + done, std::min<size_t>(16384, data.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) bench::fail(std::string("write: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    cpu += bench::threadCpuSeconds() - cpu0;
    auto at = drain.waitFor(target, 30'000);
    if (!at) bench::fail("the reader did not get the plain loop's bytes");
    const double t = std::chrono::duration<double>(*at - t0).count();
    seconds += t;
    bytes += data.size();
    state.SetIterationTime(t);
  }
  ::shutdown(c.door, SHUT_WR);
  drain.join();
  c.closeBoth();
  finish(state, gPlain, seconds, cpu, bytes);
  gPlain.wireBytes = data.size();
}

// The door's whole output path: displayFile to a telnet caller.
void doorDisplay(benchmark::State& state, bool mirrored, Measured& m) {
  const std::string& data = screenData();
  bench::TempDir tmp;
  const bench::fs::path file = tmp.path() / "BIGSCREEN.ANS";
  std::ofstream(file, std::ios::binary) << data;
  vesk::sample::SampleOptions options;
  options.terminal = vesk::sample::Terminal::Ansi;
  const vesk::sample::SampleBbs bbs = bench::writeGateSystem(tmp.path(), options);
  if (::chdir(bbs.startDir.c_str()) != 0) bench::fail("cannot enter the node directory");
  ::setenv("RA", bbs.dir.c_str(), 1);

  bench::Connection c = bench::loopbackConnection();
  Drain drain(c.caller);

  int master = -1, slave = -1;
  std::unique_ptr<Drain> mirror;
  vesk::platform::LinuxOptions linux;
  linux.port = "telnet:" + std::to_string(c.door);
  linux.console = "none";
  if (mirrored) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      bench::fail(std::string("openpty: ") + std::strerror(errno));
    }
    linux.console = ::ttyname(slave);
    mirror = std::make_unique<Drain>(master);
  }

  std::string warning;
  auto platform = vesk::platform::makeLinuxPlatform(linux, &warning);
  if (!platform) bench::fail("no Linux platform");
  if (!warning.empty()) bench::fail("console: " + warning);
  if (slave >= 0) ::close(slave);  // the platform holds its own descriptor
  double seconds = 0, cpu = 0;
  uint64_t bytes = 0;
  std::vector<double> lags;
  {
    vesk::Runtime rt(*platform);
    try {
      vesk::initRuntime(rt);
      vesk::openDoor(rt);
      // One display first: warms the caches and gives the bytes a display
      // puts on the wire.
      const uint64_t before = drain.waitQuiet(100);
      vesk::displayFile(rt, file.string(), "", false);
      m.wireBytes = drain.waitQuiet(100) - before;
      if (m.wireBytes < data.size()) {
        m.problem = "the caller got " + std::to_string(m.wireBytes) + " of " +
                    std::to_string(data.size()) + " bytes";
      }
      for (auto _ : state) {
        // The door may add a few bytes of its own (colour, cursor) around
        // the file; the file's bytes are what must arrive.
        const uint64_t target = drain.count() + data.size();
        drain.setTarget(target);
        const auto t0 = SteadyClock::now();
        const double cpu0 = bench::threadCpuSeconds();
        vesk::displayFile(rt, file.string(), "", false);
        const auto returned = SteadyClock::now();
        cpu += bench::threadCpuSeconds() - cpu0;
        auto at = drain.waitFor(target, 30'000);
        if (!at) bench::fail("the caller did not get the display's bytes");
        const double t = std::chrono::duration<double>(*at - t0).count();
        lags.push_back(std::chrono::duration<double, std::milli>(returned - *at).count());
        seconds += t;
        bytes += data.size();
        state.SetIterationTime(t);
        drain.waitQuiet(20);  // the few bytes of the door's own, if any
      }
      vesk::endDoor(rt, vesk::DoorExit{});
    } catch (const vesk::DoorExit& e) {
      bench::fail("the door ended during the display (code " + std::to_string(e.code) + ")");
    }
  }
  platform.reset();  // the console terminal closes: the mirror's reader ends
  ::shutdown(c.door, SHUT_RDWR);
  drain.join();
  c.closeBoth();
  if (mirror) {
    mirror->join();
    m.mirrorBytes = mirror->count();
    ::close(master);
  }
  finish(state, m, seconds, cpu, bytes);
  m.returnLagMs = bench::median(lags);
  state.counters["return_lag_ms"] = m.returnLagMs;
}

void BM_DisplayFileHeadless(benchmark::State& state) { doorDisplay(state, false, gHeadless); }
void BM_DisplayFileMirrored(benchmark::State& state) { doorDisplay(state, true, gMirrored); }

BENCHMARK(BM_PlainWriteLoop)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayFileHeadless)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayFileMirrored)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void addRows() {
  if (!gPlain.done) return;
  const std::string size = std::to_string(screenBytes() / (1024 * 1024)) + " MiB ANSI file";
  auto rowsOf = [&](const Measured& m, const std::string& console) {
    if (!m.done) return;
    std::string note = "in-process Runtime on the Linux platform, telnet:N on loopback TCP, " +
                       size + ", console " + console + "; displayFile returns " +
                       std::to_string(m.returnLagMs).substr(0, 5) +
                       " ms after the caller's last byte (median)";
    if (!m.problem.empty()) note += "; " + m.problem;
    const double ratio = m.mbPerSecond / gPlain.mbPerSecond;
    bench::addRow({"1", "output throughput, console " + console, m.mbPerSecond, "MB/s",
                   "plain write loop", gPlain.mbPerSecond, "MB/s", ratio,
                   ">= 100 MB/s and ratio >= 0.25", m.mbPerSecond >= 100 && ratio >= 0.25, note});
    bench::addRow({"2", "CPU per byte, console " + console, m.cpuNsPerByte, "ns/B",
                   "plain write loop", gPlain.cpuNsPerByte, "ns/B",
                   m.cpuNsPerByte / gPlain.cpuNsPerByte, "< 10 ns/B", m.cpuNsPerByte < 10,
                   "user+system CPU of the door's thread / file bytes"});
  };
  rowsOf(gHeadless, "headless");
  rowsOf(gMirrored, "mirrored to a pseudo-terminal (" + std::to_string(gMirrored.mirrorBytes) +
                        " bytes drawn on it)");
}

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, addRows); }
