// Many nodes: 64 real doors at once on one multi-line sample BBS (each node
// its own directory, drop files and caller socket on loopback TCP), all
// waiting at the password prompt, then all answering.
//
//   idle CPU      the doors' CPU time together (/proc/PID/schedstat) over
//                 VESK_BENCH_NODES_IDLE_SECONDS (default 10) while all wait at
//                 the prompt; reference: a busy-polling waiter, as a share of
//                 one core.
//   all respond   every caller then gives the password: each must get
//                 "granted :)" and its door end with exit code 0.
#include <thread>

#include "bench_support.h"

namespace {

using bench::SteadyClock;
namespace fs = bench::fs;

constexpr int kNodes = 64;

struct Node {
  vesk::sample::SampleBbs bbs;
  bench::Connection conn;
  pid_t pid = -1;
  std::string received;
  bool field = false, granted = false;
  int exitCode = -1;
};

struct Figures {
  bool done = false;
  int fields = 0, granted = 0, cleanExits = 0;
  double idleShare = 0, idleSeconds = 0, busyShare = 0, startAllMs = 0, answerAllMs = 0;
};
Figures fig;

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

void BM_SixtyFourNodes(benchmark::State& state) {
  const double window = bench::envNumber("VESK_BENCH_NODES_IDLE_SECONDS", 10);
  for (auto _ : state) {
    bench::TempDir tmp;
    std::vector<Node> nodes(kNodes);
    for (int i = 0; i < kNodes; ++i) {
      vesk::sample::SampleOptions o;
      o.multiLine = true;
      o.nodes = kNodes;
      o.node = static_cast<uint8_t>(i + 1);
      nodes[i].bbs = bench::writeGateSystem(tmp.path(), o);
    }
    const fs::path program = tmp.path() / "door" / "tolvarin";
    const auto t0 = SteadyClock::now();
    for (int i = 0; i < kNodes; ++i) {
      Node& n = nodes[i];
      n.conn = bench::loopbackConnection();
      n.pid = bench::startDoor(n.bbs, program, n.conn.door, "telnet",
                               tmp.path() / ("stderr" + std::to_string(i + 1) + ".txt"));
      ::close(n.conn.door);
      n.conn.door = -1;
      bench::setNonBlocking(n.conn.caller);
    }
    readAll(nodes, bench::kFieldDots, &Node::field, 30'000);
    fig.startAllMs = bench::secondsSince(t0) * 1000;
    for (Node& n : nodes) fig.fields += n.field;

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
    readAll(nodes, "granted :)", &Node::granted, 30'000);
    fig.answerAllMs = bench::secondsSince(a0) * 1000;
    for (Node& n : nodes) {
      fig.granted += n.granted;
      auto status = bench::waitChild(n.pid, 20'000);
      n.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
      fig.cleanExits += n.exitCode == 0;
      n.conn.closeBoth();
    }
    state.SetIterationTime(fig.idleSeconds);
  }
  fig.busyShare = bench::busyPollShare(0.5);
  fig.done = true;
  state.counters["idle_%core"] = fig.idleShare * 100;
  state.counters["granted"] = fig.granted;
}

BENCHMARK(BM_SixtyFourNodes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void addRows() {
  if (!fig.done) return;
  char note[300];
  std::snprintf(note, sizeof note,
                "%d doors on one multi-line sample BBS, telnet on loopback TCP; %d drew the field "
                "(all within %.0f ms of the first start); idle %.0f s; %d of %d granted and %d "
                "ended with 0, all answers within %.0f ms",
                kNodes, fig.fields, fig.startAllMs, fig.idleSeconds, fig.granted, kNodes,
                fig.cleanExits, fig.answerAllMs);
  const bool all = fig.fields == kNodes && fig.granted == kNodes && fig.cleanExits == kNodes;
  bench::addRow({"7", "64 nodes: total idle CPU", fig.idleShare * 100, "% of a core",
                 "busy-polling waiter", fig.busyShare * 100, "% of a core",
                 fig.idleShare / fig.busyShare, "all respond, < 2 % of a core",
                 all && fig.idleShare * 100 < 2, note});
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return bench::runBenchmarks(argc, argv, addRows);
}
