// The real program on every way it can end before the caller passed: the
// caller must not reach the BBS with time left, whatever the link, the
// command line or the installation.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program/door_runs.h"

namespace vesk::testing {
namespace {

class FailClosedTest : public DoorRunsTest {};

// What BBS door commands append (a node number, a drop file, *N, /N2,
// negative numbers) is accepted, logged once and otherwise ignored: the
// caller meets the gate as always.
TEST_F(FailClosedTest, PositionalArgumentsAreLoggedAndIgnored) {
  Run& r = addRun("positional", remoteCaller());
  const std::vector<std::string> args = {"1", "-1", "*N", "/N2", "C:\\RA\\NODE1\\DOOR.SYS"};
  reopen(r, [&](DoorOptions& o) { o.arguments = args; });
  r.door->script({type(kPasswordField, "s3same\r")});
  runAll();
  expectCleanEnd(r, 0);
  EXPECT_NE(r.door->fromDoor().find("granted :)"), std::string::npos);
  const std::string log = systemLog(r);
  EXPECT_EQ(countOf(log, "Arguments ignored: 1 -1 *N /N2 C:\\RA\\NODE1\\DOOR.SYS"), 1u) << log;
}

// An option the program does not understand still hands the caller's
// record back, with no time left, and ends with 1. Help is understood only
// as the whole command line: on a door's command line it is a bad option.
TEST_F(FailClosedTest, UnknownOptionSendsTheCallerBackWithNoTime) {
  const std::vector<std::vector<std::string>> lines = {
      {"--prot"}, {"-x", "5"}, {"--console"}, {"--help"}, {"1", "-h"}};
  for (const auto& line : lines) {
    Run& r = addRun(line.front(), remoteCaller());
    reopen(r, [&](DoorOptions& o) { o.arguments = line; });
  }
  runAll();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Run& r = *runs_[i];
    expectCleanEnd(r, 1);
    EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0);
    EXPECT_EQ(r.door->fromDoor().find(kPasswordField), std::string::npos);
    EXPECT_NE(readBytes(r.system.root / "stderr.txt").find("tolvarin: "), std::string::npos);
  }
}

// Ends before the pass on links the door cannot hang up (standard input
// and output, a socket the BBS relays and holds open), and ends the door
// decides itself (a caller who reads nothing, a link that cannot be opened):
// the BBS always gets the caller back with no time left. Standard input and
// output the door cannot drop at all: letting it go would hand the caller
// back to a BBS that may give them their time again (EleBBS does), so the
// intruder is held there until they leave.
// The steps, then the caller hangs up 8 s after the last of them: past the
// gate's pause after a third wrong try and the farewell, into the hold.
std::vector<Step> withHangUpWhenHeld(std::vector<Step> steps) {
  steps.push_back(hangUpAfterHeld("Goodbye.", 8));
  return steps;
}

TEST_F(FailClosedTest, EndsBeforeThePassLeaveTheCallerNoTime) {
  struct Case {
    std::string name;
    std::string port;
    std::vector<Step> steps;
    std::function<void(Run&)> prepare;
    std::function<void(DoorOptions&)> adjust;
    bool intruder = false;
  };
  auto holdLine = [](DoorOptions& o) { o.hostKeepsLink = true; };
  auto deaf = [](DoorOptions& o) {
    o.hostKeepsLink = true;
    o.callerReads = false;
  };
  auto hugeGateScreen = [](Run& r) {
    writeBytes(r.system.door() / "tolvarin.ans", hugeScreen("GATE-SCREEN"));
  };
  const std::vector<Case> cases = {
      {"intruder on stdio", "stdio", withHangUpWhenHeld(threeWrongTries()), {}, holdLine, true},
      {"intruder on a relayed socket", "fd", threeWrongTries(), {}, holdLine, true},
      {"caller leaves after a wrong try, stdio", "stdio",
       {type(kPasswordField, "nope\r"), hangUpAfter(kWrong)}, {}, holdLine, true},
      {"caller who reads nothing", "fd", {}, hugeGateScreen, deaf},
      {"caller who reads nothing, telnet", "telnet", {}, hugeGateScreen, deaf},
      {"link that cannot be opened", "", {}, {},
       [](DoorOptions& o) { o.arguments = {"--port", "fd:99"}; }},
  };
  for (const Case& c : cases) {
    Run& r = addRun(c.name, remoteCaller(), c.prepare, c.port);
    if (c.adjust) reopen(r, c.adjust);
    r.door->script(c.steps);
  }
  runAll();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Run& r = *runs_[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(r.door->scriptDone());
    expectCleanEnd(r, 0);
    EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0);
    EXPECT_EQ(intruderLines(r), c.intruder ? 1u : 0u);
    // Held: the end came only after the caller left.
    if (c.name == "intruder on stdio") {
      EXPECT_GT(r.door->secondsSinceLastAction(), 0.0);
    }
  }
  EXPECT_NE(runs_.back()->door->console().find("Unable to initialize fossil driver!!"),
            std::string::npos);
}

// Installation errors while EXITINFO.BBS cannot be written back: the door
// hangs the line up (the BBS still holds its end, so only a hang-up ends
// the caller's connection).
TEST_F(FailClosedTest, InstallationErrorsWithAReadOnlyRecordHangUp) {
  struct Case {
    std::string name;
    std::function<void(Run&)> breakIt;
    bool raUnset = false;
  };
  const std::vector<Case> cases = {
      {"tolvarin.cfg missing", [](Run& r) { fs::remove(r.system.door() / "tolvarin.cfg"); }},
      {"RA not set", [](Run&) {}, true},
      {"USERS.BBS missing", [](Run& r) { fs::remove(fs::path(r.system.bbs.dir) / "USERS.BBS"); }},
      {"bad number in tolvarin.cfg",
       [](Run& r) { writeBytes(r.system.door() / "tolvarin.cfg", "ON\r\n*\r\nthirty\r\n12\r\n"); }},
  };
  for (const Case& c : cases) {
    Run& r = addRun(c.name, remoteCaller(), [&](Run& run) {
      c.breakIt(run);
      makeExitInfoReadOnly(run);
    });
    reopen(r, [&](DoorOptions& o) {
      asExitInfoReader(o);
      o.hostKeepsLink = true;
      if (c.raUnset) o.ra.clear();
    });
  }
  runAll();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Run& r = *runs_[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.door->exitCode(), 0);
    EXPECT_TRUE(r.door->groupGone());
    EXPECT_EQ(readBytes(r.system.exitInfo()), r.exitInfoBefore);
    EXPECT_TRUE(r.door->callerSeesEnd()) << "the line was not hung up";
    EXPECT_EQ(r.door->fromDoor().find(kPasswordField), std::string::npos);
  }
}

// On standard input and output the door can neither drop the line nor, here,
// write the record ahead with no time (read-only; the file-size limit cuts
// the write short): it asks for no try and holds the line until the caller
// is gone, and the system log says so.
TEST_F(FailClosedTest, NeitherRecordNorHangUpOnStdioHoldsTheLine) {
  const std::string held =
      "EXITINFO.BBS cannot be written ahead with no time left: the line is held until the "
      "caller is gone.";
  const std::vector<std::pair<std::string, bool>> cases = {{"read-only record", true},
                                                           {"file-size limit", false}};
  for (const auto& [name, readOnly] : cases) {
    Run& r = addRun(
        name, remoteCaller(), [ro = readOnly, this](Run& run) { if (ro) makeExitInfoReadOnly(run); },
        "stdio");
    reopen(r, [ro = readOnly](DoorOptions& o) {
      if (ro) {
        asExitInfoReader(o);
      } else {
        // Above the system log, below the record.
        o.inChild = [] {
          rlimit limit{2048, 2048};
          ::setrlimit(RLIMIT_FSIZE, &limit);
        };
      }
    });
    Step hangUp = hangUpAfter("");
    hangUp.ready = [log = r.system.systemLog(), held] {
      return readBytes(log).find(held) != std::string::npos;
    };
    r.door->script({hangUp});
  }
  runAll();
  for (const auto& r : runs_) {
    SCOPED_TRACE(r->name);
    const DoorProcess& d = *r->door;
    EXPECT_TRUE(d.scriptDone()) << "the door did not hold the line: " << systemLog(*r);
    EXPECT_LT(d.exitCode(), 128);
    EXPECT_TRUE(d.consoleRestored());
    EXPECT_TRUE(d.groupGone());
    EXPECT_EQ(d.fromDoor().find(kPasswordField), std::string::npos);
    EXPECT_LT(d.secondsSinceLastAction(), 5.0);
  }
}

// The sysop's Alt-H on standard input and output could only let the link
// go, and the BBS may take the caller back: the caller gets no time and the
// line is held until they leave.
TEST_F(FailClosedTest, AltHOnStdioIsNoHangUpAndLeavesNoTime) {
  Run& r = addRun("Alt-H on stdio", remoteCaller(), {}, "stdio");
  r.door->script({Step{kPasswordField, Step::kConsoleKeys, "\x1bh"}, hangUpAfterHeld("", 3)});
  runAll();
  expectCleanEnd(r, 0);
  EXPECT_TRUE(r.door->scriptDone());
  EXPECT_GT(r.door->secondsSinceLastAction(), 0.0);
  EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0);
  EXPECT_NE(systemLog(r).find("Alt-H cannot drop this line"), std::string::npos) << systemLog(r);
}

// Every signal whose default would kill the door is a request to end: the
// door ends in good order (console restored, record written back) and,
// the caller not having passed, with no time left.
TEST_F(FailClosedTest, SignalsThatWouldKillTheDoorEndItInGoodOrder) {
  const std::vector<std::pair<int, std::string>> signals = {
      {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},       {SIGSTKFLT, "SIGSTKFLT"}, {SIGQUIT, "SIGQUIT"},
      {SIGXCPU, "SIGXCPU"},     {SIGRTMIN, "SIGRTMIN"}, {SIGRTMAX, "SIGRTMAX"},
      // Faults sent by another process: no fault of the door's.
      {SIGSEGV, "SIGSEGV"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGILL, "SIGILL"},       {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"},
      {SIGSYS, "SIGSYS"},
  };
  for (const auto& [sig, name] : signals) addSignalAtThePrompt(name, sig);
  runAll();
  for (const auto& r : runs_) {
    SCOPED_TRACE(r->name);
    expectEndedBySignal(*r);
    EXPECT_EQ(minutesLeftIn(readBytes(r->system.exitInfo())), 0);
  }
}

// Logs grown past the process's file-size limit: the intruder log's line
// is lost (a write error the gate reports), but the door is not killed by
// SIGXFSZ and the intruder is still hung up with no time left.
TEST_F(FailClosedTest, LogsAtTheFileSizeLimitAreAWriteErrorNotADeath) {
  constexpr rlim_t kLimit = 64 * 1024;
  Run& r = addRun("file-size limit", remoteCaller(), [&](Run& run) {
    writeBytes(run.system.intruderLog(), std::string(kLimit + 10, 'x'));
    writeBytes(run.system.systemLog(), std::string(kLimit + 10, 'x'));
  });
  reopen(r, [&](DoorOptions& o) {
    o.hostKeepsLink = true;
    o.inChild = [] {
      rlimit limit{kLimit, kLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    };
  });
  r.door->script(threeWrongTries());
  runAll();
  EXPECT_TRUE(r.door->scriptDone());
  // The append's error, a fatal one: not 128 + SIGXFSZ.
  EXPECT_GT(r.door->exitCode(), 0);
  EXPECT_LT(r.door->exitCode(), 128);
  EXPECT_TRUE(r.door->consoleRestored());
  EXPECT_TRUE(exitInfoStamped(readBytes(r.system.exitInfo())));
  EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0);
  EXPECT_TRUE(r.door->callerSeesEnd()) << "the intruder was not hung up";
}

// Wrong tries are counted across calls and nodes: callers on several nodes
// at once, each leaving after one wrong try, are all on record, and the next
// call of that user meets the farewell screen before any try. As many
// nodes as the limit of wrong tries: each looks at the count before its own
// try, when at most the others' tries are on record, so every one of them
// is asked (more nodes would race with the limit itself and some would be
// sent away without a try, as they should be).
TEST_F(FailClosedTest, WrongTriesOfConcurrentCallsAreAllCounted) {
  constexpr size_t kNodes = 3;
  for (size_t i = 0; i < kNodes; ++i) addRun("node " + std::to_string(i), remoteCaller());
  // One door directory (the program's, where the gate keeps its files) for
  // all of them.
  const fs::path shared = runs_[0]->system.door() / "tolvarin";
  for (auto& r : runs_) {
    reopen(*r, [&](DoorOptions& o) { o.program = shared; });
    r->door->script({type(kPasswordField, "nope\r"), hangUpAfter(kWrong)});
  }
  runAll();
  const Run& first = *runs_[0];
  const std::string name = first.system.bbs.caller.name;
  const std::string state = readBytes(first.system.door() / "tolvarin.try");
  std::string logs;
  for (const auto& r : runs_) logs += systemLog(*r);
  EXPECT_EQ(countOf(state, " - " + name + "\r\n"), kNodes) << state << logs;
  EXPECT_EQ(intruderLines(first), kNodes);

  DoorOptions o = doorOptionsFor(runs_[1]->system);
  o.program = shared;
  DoorProcess next(o);
  ASSERT_TRUE(next.start());
  ASSERT_TRUE(runDoors({&next}, kRunLimitSeconds));
  EXPECT_EQ(next.exitCode(), 0);
  EXPECT_EQ(next.fromDoor().find(kPasswordField), std::string::npos);
  EXPECT_EQ(minutesLeftIn(readBytes(runs_[1]->system.exitInfo())), 0);
  EXPECT_EQ(intruderLines(first), kNodes + 1);
}

}  // namespace
}  // namespace vesk::testing
