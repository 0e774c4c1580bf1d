// The cost of one password try with a hashed password line: the time of
// crypt(3) at each yescrypt cost (the one --hash uses among them) and for
// SHA-512, beside the clear-text comparison, and the peak resident size of
// a process that checks one try.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "bench_support.h"
#include "gate/password_hash.h"

namespace {

constexpr const char* kTyped = "open sesam";
// Made with openssl passwd -6 (5000 rounds, libcrypt's default for SHA-512).
constexpr const char* kSha512 =
    "$6$vesksalt$uzci4yj34Or/gVDLxVuMiF.nEZtJTKdlPNxk80BWFEmdplUzn4SSF9CPuhsXwiZcqcO/"
    "jyAfx3y3S1NeueZcu0";

std::map<std::string, double> msPerTry;
// Measured before the benchmarks run, while this process is still small.
double hashedPeakMiB = 0, clearPeakMiB = 0;

void timeTries(benchmark::State& state, const std::string& stored, const std::string& name) {
  bool ok = true;
  for (auto _ : state) {
    ok = ok && vesk::passwordMatches(kTyped, stored);
  }
  if (!ok) state.SkipWithError("the right password did not match");
  state.SetLabel(name);
}

void BM_ClearText(benchmark::State& state) {
  const auto t0 = bench::SteadyClock::now();
  timeTries(state, kTyped, "clear text");
  msPerTry["clear"] = bench::secondsSince(t0) * 1000 / static_cast<double>(state.iterations());
}

void BM_Sha512(benchmark::State& state) {
  const auto t0 = bench::SteadyClock::now();
  timeTries(state, kSha512, "SHA-512, 5000 rounds");
  msPerTry["sha512"] = bench::secondsSince(t0) * 1000 / static_cast<double>(state.iterations());
}

void BM_Yescrypt(benchmark::State& state) {
  const auto cost = static_cast<unsigned long>(state.range(0));
  const std::string hash = vesk::hashPassword(kTyped, cost);
  if (hash.empty()) {
    state.SkipWithError("libcrypt made no hash");
    return;
  }
  const auto t0 = bench::SteadyClock::now();
  timeTries(state, hash, "yescrypt cost " + std::to_string(cost));
  msPerTry["y" + std::to_string(cost)] =
      bench::secondsSince(t0) * 1000 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ClearText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yescrypt)->DenseRange(1, 7)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Peak resident size (KiB) of a child process that checks one try against
// `stored`.
double childPeakKb(const std::string& stored) {
  const pid_t pid = ::fork();
  if (pid < 0) bench::fail("fork failed");
  if (pid == 0) _exit(vesk::passwordMatches(kTyped, stored) ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    bench::fail("the child's try did not match");
  }
  return static_cast<double>(usage.ru_maxrss);
}

void addRows() {
  const std::string chosen = "y" + std::to_string(vesk::kYescryptCost);
  if (msPerTry.count(chosen) == 0 || msPerTry.count("sha512") == 0) return;
  const double ms = msPerTry[chosen], ref = msPerTry["sha512"];
  std::string others;
  for (const auto& [name, t] : msPerTry) {
    if (name[0] == 'y') others += " cost " + name.substr(1) + ": " + std::to_string(t).substr(0, 5) + " ms;";
  }
  bench::addRow({"8", "one password try, yescrypt at the --hash cost " +
                          std::to_string(vesk::kYescryptCost),
                 ms, "ms", "SHA-512 (5000 rounds)", ref, "ms", ms / ref, "<= 50 ms per try",
                 ms <= 50, "in-process crypt(3) of the system's libcrypt;" + others});
  bench::addRow({"8", "peak resident size of a process after one hashed try", hashedPeakMiB,
                 "MiB", "the same with a clear-text line", clearPeakMiB, "MiB",
                 hashedPeakMiB / clearPeakMiB,
                 "(no target: yescrypt's memory is its strength)", true,
                 "a forked child of the benchmark, wait4's ru_maxrss"});
}

}  // namespace

int main(int argc, char** argv) {
  hashedPeakMiB = childPeakKb(vesk::hashPassword(kTyped)) / 1024;
  clearPeakMiB = childPeakKb(kTyped) / 1024;
  return bench::runBenchmarks(argc, argv, addRows);
}
