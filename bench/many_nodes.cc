// Many nodes: real doors at once on one multi-line sample BBS (each node its
// own directory, drop files and caller socket on loopback TCP), all waiting
// at the password prompt, then all answering. Two runs: 64 doors without a
// console, and 250 headless doors each offering its console to watchers.
//
//   idle CPU      the doors' CPU time together (/proc/PID/schedstat) over
//                 VESK_BENCH_NODES_IDLE_SECONDS (default 10 for 64 doors, 60
//                 for 250, so every door's once-a-minute work falls inside)
//                 while all wait at the prompt; reference: a busy-polling
//                 waiter, as a share of one core.
//   all respond   every caller then gives the password: each must get
//                 "granted :)" and its door end with exit code 0.
#include <thread>

#include "bench_support.h"

namespace {

using bench::SteadyClock;
namespace fs = bench::fs;

constexpr int kNodes = 64;
// Node numbers are a byte; 250 leaves the sample system's numbering room.
constexpr int kIdleNodes = 250;

struct Node {
  vesk::sample::SampleBbs bbs;
  bench::Connection conn;
  pid_t pid = -1;
  std::string received;
  bool field = false, granted = false;
  int exitCode = -1;
};

struct Figures {
  int nodes = 0;
  bool done = false;
  int fields = 0, granted = 0, cleanExits = 0, watchSockets = 0;
  double idleShare = 0, idleSeconds = 0, busyShare = 0, startAllMs = 0, answerAllMs = 0;
};
Figures fig64, fig250;

// Reads what has come on every caller socket until each has `text` (after
// the field, for the answer) or the time is up.
void readAll(std::vector<Node>& nodes, std::string_view text, bool Node::*seen, int limitMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Node*> who;
    for (Node& n : nodes) {
      if (n.*seen || n.conn.caller < 0) continue;
      fds.push_back({n.conn.caller, POLLIN, 0});
      who.push_back(&n);
    }
    if (fds.empty() || SteadyClock::now() >= deadline) return;
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[16384];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) who[i]->received.append(buf, static_cast<size_t>(r));
      if (who[i]->received.find(text) != std::string::npos) who[i]->*seen = true;
    }
  }
}

// Starts `count` doors (`console` their --console), measures them idle for
// `window` seconds, then has every caller answer.
void runNodes(benchmark::State& state, Figures& fig, int count, double window,
              const std::string& console) {
  fig.nodes = count;
  for (auto _ : state) {
    bench::TempDir tmp;
    // Watchers' sockets, when the doors offer them, in directories of the
    // run's own, one per door: the sample nodes all have the same caller,
    // so every door finds the same node number in USERON.BBS.
    const fs::path watchDir = tmp.path() / "watch";
    fs::create_directory(watchDir);
    std::vector<Node> nodes(count);
    for (int i = 0; i < count; ++i) {
      vesk::sample::SampleOptions o;
      o.multiLine = true;
      o.nodes = count;
      o.node = static_cast<uint8_t>(i + 1);
      nodes[i].bbs = bench::writeGateSystem(tmp.path(), o);
    }
    const fs::path program = tmp.path() / "door" / "tolvarin";
    const auto t0 = SteadyClock::now();
    for (int i = 0; i < count; ++i) {
      Node& n = nodes[i];
      n.conn = bench::loopbackConnection();
      const fs::path own = watchDir / std::to_string(i + 1);
      ::setenv("VESK_WATCH_DIR", own.c_str(), 1);
      n.pid = bench::startDoor(n.bbs, program, n.conn.door, "telnet",
                               tmp.path() / ("stderr" + std::to_string(i + 1) + ".txt"), console);
      ::close(n.conn.door);
      n.conn.door = -1;
      bench::setNonBlocking(n.conn.caller);
    }
    readAll(nodes, bench::kFieldDots, &Node::field, 60'000);
    fig.startAllMs = bench::secondsSince(t0) * 1000;
    for (Node& n : nodes) fig.fields += n.field;
    for (int i = 1; i <= count; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(watchDir / std::to_string(i), ec)) {
        fig.watchSockets += e.is_socket();
      }
    }

    // All at the prompt: let them settle, then count their CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto totalCpu = [&] {
      long long sum = 0;
      for (Node& n : nodes) {
        const long long ns = bench::cpuNs(n.pid);
        if (ns < 0) bench::fail("cannot read a door's CPU time");
        sum += ns;
      }
      return sum;
    };
    const long long cpu0 = totalCpu();
    const auto w0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const long long cpu1 = totalCpu();
    fig.idleSeconds = bench::secondsSince(w0);
    fig.idleShare = static_cast<double>(cpu1 - cpu0) / 1e9 / fig.idleSeconds;

    // Everyone answers at once.
    const auto a0 = SteadyClock::now();
    for (Node& n : nodes) {
      bench::sendAll(n.conn.caller, n.bbs.caller.gatePassword + std::string("\r\0", 2));
    }
    readAll(nodes, "granted :)", &Node::granted, 60'000);
    fig.answerAllMs = bench::secondsSince(a0) * 1000;
    for (Node& n : nodes) {
      fig.granted += n.granted;
      auto status = bench::waitChild(n.pid, 20'000);
      n.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
      fig.cleanExits += n.exitCode == 0;
      n.conn.closeBoth();
    }
    state.SetIterationTime(fig.idleSeconds);
    ::unsetenv("VESK_WATCH_DIR");
  }
  fig.busyShare = bench::busyPollShare(0.5);
  fig.done = true;
  state.counters["idle_%core"] = fig.idleShare * 100;
  state.counters["granted"] = fig.granted;
}

void BM_SixtyFourNodes(benchmark::State& state) {
  runNodes(state, fig64, kNodes, bench::envNumber("VESK_BENCH_NODES_IDLE_SECONDS", 10), "none");
}

void BM_TwoHundredFiftyIdleDoors(benchmark::State& state) {
  runNodes(state, fig250, kIdleNodes, bench::envNumber("VESK_BENCH_NODES_IDLE_SECONDS", 60), "");
}

BENCHMARK(BM_SixtyFourNodes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TwoHundredFiftyIdleDoors)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::string noteOf(const Figures& fig, const char* setUp) {
  char note[400];
  std::snprintf(note, sizeof note,
                "%d doors on one multi-line sample BBS, telnet on loopback TCP, %s; %d drew the "
                "field (all within %.0f ms of the first start); idle %.0f s; %d of %d granted and "
                "%d ended with 0, all answers within %.0f ms",
                fig.nodes, setUp, fig.fields, fig.startAllMs, fig.idleSeconds, fig.granted,
                fig.nodes, fig.cleanExits, fig.answerAllMs);
  return note;
}

bool allRespond(const Figures& fig) {
  return fig.fields == fig.nodes && fig.granted == fig.nodes && fig.cleanExits == fig.nodes;
}

void addRows() {
  if (fig64.done) {
    bench::addRow({"7", "64 nodes: total idle CPU", fig64.idleShare * 100, "% of a core",
                   "busy-polling waiter", fig64.busyShare * 100, "% of a core",
                   fig64.idleShare / fig64.busyShare, "all respond, < 2 % of a core",
                   allRespond(fig64) && fig64.idleShare * 100 < 2,
                   noteOf(fig64, "no console")});
  }
  if (fig250.done) {
    const Figures& f = fig250;
    const std::string note =
        noteOf(f, ("headless, " + std::to_string(f.watchSockets) + " listening for watchers").c_str());
    bench::addRow({"11", "250 idle doors at the prompt: total idle CPU", f.idleShare * 100,
                   "% of a core", "busy-polling waiter", f.busyShare * 100, "% of a core",
                   f.idleShare / f.busyShare, "all respond, < 0.5 % of a core",
                   allRespond(f) && f.idleShare * 100 < 0.5, note});
    bench::addRow({"11", "250 idle doors at the prompt: CPU per door", f.idleShare * 100 / f.nodes,
                   "% of a core", "busy-polling waiter", f.busyShare * 100, "% of a core",
                   f.idleShare / f.nodes / f.busyShare, "< 0.002 % of a core",
                   allRespond(f) && f.idleShare * 100 / f.nodes < 0.002, note});
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return bench::runBenchmarks(argc, argv, addRows);
}
