#include "session/run_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "input/session_clock.h"
#include "platform/linux_process.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "session/startup.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class StarCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = std::make_unique<Runtime>(sim);
    ExitInfoRecord& info = rt->session.exitInfo;
    info.setName("JOHN SMITH");
    info.setBaud(2400);
    info.setMinutesLeft(42);
    info.setUserRecord(17);
    rt->session.nodeNumber = 3;
    rt->session.portNumber = 2;
    rt->terminal.ansiOn = true;
    sim.proc().env["COMSPEC"] = "D:\\COMMAND.COM";
  }
  platform::SimPlatform sim;
  std::unique_ptr<Runtime> rt;
};

TEST_F(StarCodeTest, CodesAreReplacedAndSplitIntoWords) {
  struct Case {
    const char* line;
    const char* expanded;
    Words words;
  } cases[] = {
      {"*C", "D:\\COMMAND.COM", {"D:\\COMMAND.COM"}},
      {"*C /C DIR *N", "D:\\COMMAND.COM /C DIR 3", {"D:\\COMMAND.COM", "/C", "DIR", "3"}},
      {"*c", "D:\\COMMAND.COM", {"D:\\COMMAND.COM"}},
      {"**C", "*D:\\COMMAND.COM", {"*D:\\COMMAND.COM"}},
      {"DOOR.EXE *F *L", "DOOR.EXE JOHN SMITH", {"DOOR.EXE", "JOHN", "SMITH"}},
      {"x *B *G *P *R *T", "x 2400 1 2 17 42", {"x", "2400", "1", "2", "17", "42"}},
      {"x *n*t", "x 342", {"x", "342"}},
      {"x*!*0*1*A*D*a*d.", "x.", {"x."}},
      {"A*X *", "A*X *", {"A*X", "*"}},
      {"*", "*", {"*"}},
      {"  lead   spaced  ", "  lead   spaced  ", {"lead", "spaced"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    ExpandedCommand e = expandStarCodes(*rt, c.line);
    EXPECT_EQ(e.line, c.expanded) << c.line;
    EXPECT_EQ(e.words, c.words) << c.line;
    EXPECT_FALSE(e.keepPort || e.viaHook || e.clearChat) << c.line;
  }
}

TEST_F(StarCodeTest, FlagCodesVanishAndSetTheirFlags) {
  ExpandedCommand e = expandStarCodes(*rt, "*H*C");
  EXPECT_EQ(e.line, "D:\\COMMAND.COM");
  EXPECT_TRUE(e.keepPort);
  EXPECT_FALSE(e.viaHook);

  e = expandStarCodes(*rt, "*m*C /C x*#");
  EXPECT_EQ(e.line, "D:\\COMMAND.COM /C x");
  EXPECT_TRUE(e.viaHook);
  EXPECT_TRUE(e.clearChat);
  EXPECT_FALSE(e.keepPort);
  EXPECT_EQ(e.arguments, "/C x");
}

TEST_F(StarCodeTest, NamesStayOneArgumentEach) {
  ExitInfoRecord& info = rt->session.exitInfo;
  info.setName("SYSOP");
  EXPECT_EQ(expandStarCodes(*rt, "DOOR.EXE *F *L").words, (Words{"DOOR.EXE", "SYSOP", "SYSOP"}));

  info.setName("Mary Ann Smith");
  EXPECT_EQ(expandStarCodes(*rt, "door *F *L").words, (Words{"door", "Mary", "Ann Smith"}));

  // Shell syntax in a name is just text in one argument; a star in it is not
  // scanned again.
  info.setName("Eve ;rm -rf * *N");
  ExpandedCommand e = expandStarCodes(*rt, "door --name=*L!");
  EXPECT_EQ(e.line, "door --name=;rm -rf * *N!");
  EXPECT_EQ(e.words, (Words{"door", "--name=;rm -rf * *N!"}));
}

TEST_F(StarCodeTest, ReplacementsAndLineAreCut) {
  const std::string longShell = "/opt/" + std::string(60, 'x') + "/sh";
  sim.proc().env["COMSPEC"] = longShell;
  EXPECT_EQ(expandStarCodes(*rt, "*C").line, longShell.substr(0, 40));

  rt->session.exitInfo.setUserRecord(-5);
  EXPECT_EQ(expandStarCodes(*rt, "*R").line, "0");

  // A line of 255 characters may grow by its replacements but is cut back.
  std::string line = "*C" + std::string(253, 'y');
  EXPECT_EQ(expandStarCodes(*rt, line).line.size(), 255u);
  EXPECT_EQ(expandStarCodes(*rt, std::string(300, 'z')).line.size(), 255u);
}

TEST_F(StarCodeTest, CommandProcessorFallsBackToShellThenBinSh) {
  sim.proc().env.erase("COMSPEC");
  sim.proc().env["SHELL"] = "/bin/bash";
  EXPECT_EQ(expandStarCodes(*rt, "*C").line, "/bin/bash");
  sim.proc().env["COMSPEC"] = "";
  EXPECT_EQ(expandStarCodes(*rt, "*C").line, "/bin/bash");
  sim.proc().env.erase("SHELL");
  EXPECT_EQ(expandStarCodes(*rt, "*C").line, "/bin/sh");
}

// A door session over the sample system, opened the way start-up does.
class RunCommandFixture {
 protected:
  void openSession(platform::Platform& platform, uint16_t baud) {
    sample::SampleOptions o;
    o.baud = baud;
    bbs = sample::writeSampleBbs((dir / "bbs").string(), o);
    fs::create_directories(dir / "elsewhere");
    cwd.emplace(bbs.startDir);

    rt = std::make_unique<Runtime>(platform);
    DoorSession& s = rt->session;
    s.initialDir = bbs.startDir;
    s.startDir = bbs.startDir;
    s.homeDir = bbs.startDir;
    s.exitInfoPath = bbs.startDir + "EXITINFO.BBS";
    capture.emplace(*rt, &captured);
    loadRaConfig(*rt);
    readExitInfo(*rt);
    readNodeInfo(*rt);
    s.localLogin = s.exitInfo.baud() == 0;
    startLink(*rt);
    // The door works in another directory than the one it started in.
    fs::current_path(dir / "elsewhere");
  }
  void closeSession() {
    capture.reset();
    rt.reset();
    cwd.reset();
  }
  ExitInfoRecord exitInfoOnDisk() {
    ExitInfoRecord r;
    std::ifstream in(bbs.startDir + "EXITINFO.BBS", std::ios::binary);
    in.read(reinterpret_cast<char*>(r.data()), ExitInfoRecord::kSize);
    return r;
  }
  void writeExitInfoOnDisk(const ExitInfoRecord& r) {
    std::fstream out(bbs.startDir + "EXITINFO.BBS",
                     std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(r.data()), ExitInfoRecord::kSize);
  }
  UserOnRecord userOnOnDisk() {
    UserOnRecord r;
    std::ifstream in(bbs.dir + "USERON.BBS", std::ios::binary);
    in.read(reinterpret_cast<char*>(r.data()), UserOnRecord::kSize);
    return r;
  }

  support::TempDir temp{"runcmd"};
  const fs::path dir = temp.path();
  std::optional<support::CurrentDir> cwd;
  sample::SampleBbs bbs;
  std::unique_ptr<Runtime> rt;
  support::TextRecorder captured;
  std::optional<support::OutputRedirect> capture;
};

class RunCommandTest : public ::testing::Test, public RunCommandFixture {
 protected:
  void SetUp() override { openSession(sim, 9600); }
  void TearDown() override { closeSession(); }
  platform::SimPlatform sim;
};

TEST_F(RunCommandTest, HandsTheCallerOverAndTakesTheChangesBack) {
  ASSERT_TRUE(sim.line.open);
  ASSERT_TRUE(rt->session.userOnFound);
  const int opensBefore = sim.line.opens;
  const int presentsBefore = sim.presents;
  rt->session.exitInfo.setMinutesLeft(37);  // changed in memory only
  rt->session.userOn.setStatus(255);
  rt->session.userOn.setStatDesc("Gating");
  rt->keys.idleTicks = 500;
  rt->clock.sessionTicks = 1000;
  updateClock(*rt);
  const std::string binTrue = fs::exists("/bin/true") ? "/bin/true" : "/usr/bin/true";

  bool ran = false;
  sim.proc().onRun = [&](const platform::RunRequest& req) {
    ran = true;
    // Steps before the program: data on disk, status line off, the port
    // released, the start directory current, the clock frozen.
    EXPECT_EQ(exitInfoOnDisk().minutesLeft(), 37);
    EXPECT_EQ(rt->session.exitInfo.statusPage(), 10);
    EXPECT_FALSE(sim.line.open);
    EXPECT_EQ(rt->link.link, nullptr);
    EXPECT_EQ(fs::current_path().string() + "/", bbs.startDir);
    EXPECT_TRUE(rt->clock.clockFrozen);
    EXPECT_EQ(userOnOnDisk().name(), bbs.caller.name);
    EXPECT_EQ(req.program, binTrue);
    EXPECT_EQ(req.arguments, (Words{"Bert", "Okafor", "1"}));
    EXPECT_TRUE(req.environment.empty());
    // The program changes the caller's data and spends ten minutes.
    ExitInfoRecord changed = exitInfoOnDisk();
    changed.setMinutesLeft(12);
    changed.setWantChat(true);
    writeExitInfoOnDisk(changed);
    sim.simClock().advanceMs(10 * 60 * 1000);
    return 0;
  };
  runCommand(*rt, binTrue + " *F *L *N");
  ASSERT_TRUE(ran);

  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 12);
  EXPECT_TRUE(rt->session.exitInfo.wantChat());  // no *#: kept as read
  EXPECT_EQ(rt->session.exitInfo.statusPage(), 1);
  EXPECT_FALSE(rt->clock.clockFrozen);
  EXPECT_EQ(rt->clock.sessionTicks, 1000);  // the time outside is not charged
  EXPECT_EQ(rt->keys.idleTicks, 0);
  EXPECT_EQ(fs::current_path(), dir / "elsewhere");
  EXPECT_TRUE(sim.line.open);
  EXPECT_EQ(sim.line.opens, opensBefore + 1);
  EXPECT_GT(sim.presents, presentsBefore);
  EXPECT_EQ(rt->session.userOn.status(), 255);
  EXPECT_EQ(rt->session.userOn.statDesc(), "Gating");
  EXPECT_EQ(userOnOnDisk().status(), 255);
  EXPECT_EQ(userOnOnDisk().statDesc(), "Gating");
}

TEST_F(RunCommandTest, ChatFlagCodeClearsWhatTheProgramSet) {
  sim.proc().onRun = [&](const platform::RunRequest&) {
    ExitInfoRecord changed = exitInfoOnDisk();
    changed.setWantChat(true);
    writeExitInfoOnDisk(changed);
    return 0;
  };
  runCommand(*rt, "/bin/true*#");
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_TRUE(exitInfoOnDisk().wantChat());
  EXPECT_FALSE(rt->session.exitInfo.wantChat());
}

TEST_F(RunCommandTest, KeepPortCodeLetsTheProgramInheritTheLink) {
  sim.proc().env["COMSPEC"] = "/bin/sh";
  const int closesBefore = sim.line.closes;
  bool openDuring = false;
  sim.proc().onRun = [&](const platform::RunRequest&) {
    openDuring = sim.line.open;
    return 0;
  };
  runCommand(*rt, "*H*C");
  EXPECT_TRUE(openDuring);
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  const auto& req = sim.proc().runs[0];
  EXPECT_EQ(req.program, "/bin/sh");
  EXPECT_TRUE(req.arguments.empty());
  ASSERT_EQ(req.environment.size(), 1u);
  EXPECT_EQ(req.environment[0].first, "VESK_PORT");
  EXPECT_EQ(req.environment[0].second, "sim");
  // Taking the link back reopens it once, after the program.
  EXPECT_EQ(sim.line.closes, closesBefore + 1);
  EXPECT_TRUE(sim.line.open);
}

TEST_F(RunCommandTest, HookCodeRunsThroughTheCommandHook) {
  sim.proc().env["COMSPEC"] = "/bin/sh";
  // Without a hook the program runs directly.
  runCommand(*rt, "*M*C -c exit");
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_EQ(sim.proc().runs[0].arguments, (Words{"-c", "exit"}));

  std::vector<std::pair<std::string, std::string>> calls;
  rt->hooks.commandHook = [&](const std::string& program, const std::string& args) {
    EXPECT_EQ(rt->session.exitInfo.statusPage(), 10);
    calls.emplace_back(program, args);
  };
  runCommand(*rt, "*M*C -c  exit *N");
  EXPECT_EQ(sim.proc().runs.size(), 1u);  // not run again
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "/bin/sh");
  EXPECT_EQ(calls[0].second, "-c  exit 1");

  // A line without *M ignores the hook.
  runCommand(*rt, "/bin/true");
  EXPECT_EQ(sim.proc().runs.size(), 2u);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(RunCommandTest, ProgramThatCannotStartIsNotReported) {
  sim.proc().onRun = [](const platform::RunRequest&) { return -1; };
  const std::string before = captured.text();
  runCommand(*rt, "/no/such/program --flag");
  runCommand(*rt, "   ");
  ASSERT_EQ(sim.proc().runs.size(), 2u);
  EXPECT_EQ(sim.proc().runs[1].program, "");
  EXPECT_EQ(captured.text(), before);
  EXPECT_EQ(rt->session.exitInfo.statusPage(), 1);
  EXPECT_TRUE(sim.line.open);
}

TEST_F(RunCommandTest, DosProgramNamesMapThroughDriveLetters) {
  sim.proc().env["VESK_DRIVE_D"] = bbs.dir;
  sim.proc().env["COMSPEC"] = "D:\\TEXT\\COMMAND.COM";
  std::ofstream(bbs.dir + "TEXT/command.com") << "";
  runCommand(*rt, "*C /C DIR *N");
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_EQ(sim.proc().runs[0].program, bbs.dir + "TEXT/command.com");
  EXPECT_EQ(sim.proc().runs[0].arguments, (Words{"/C", "DIR", "1"}));
}

TEST_F(RunCommandTest, UnreadableExitInfoAfterwardsEndsTheDoor) {
  sim.proc().onRun = [&](const platform::RunRequest&) {
    fs::remove(bbs.startDir + "EXITINFO.BBS");
    return 0;
  };
  try {
    runCommand(*rt, "/bin/true");
    FAIL() << "the door went on without its caller's data";
  } catch (const DoorExit& e) {
    EXPECT_EQ(e.code, 0);
  }
}

// The simulated platform with a real process runner.
class RealProcessPlatform : public platform::SimPlatform {
 public:
  platform::Process& process() override { return real; }
  platform::LinuxProcess real;
};

class RealRunCommandTest : public ::testing::Test, public RunCommandFixture {
 protected:
  void SetUp() override { openSession(platform, 0); }
  void TearDown() override { closeSession(); }
  RealProcessPlatform platform;
};

TEST_F(RealRunCommandTest, ExternalProgramReadsAndChangesExitInfo) {
  // A small door: records its arguments and the minutes it found, and gives
  // the caller 99 minutes.
  const std::string script = (dir / "door.sh").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
         "printf '%s\\n' \"$#\" \"$@\" > args.txt\n"
         "od -A n -t u2 -j 1293 -N 2 EXITINFO.BBS | tr -d ' ' > minutes.txt\n"
         "printf 'c\\000' | dd of=EXITINFO.BBS bs=1 seek=1293 conv=notrunc 2>/dev/null\n"
         "exit 3\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  rt->session.exitInfo.setName("Eve ;touch pwned");
  rt->session.exitInfo.setMinutesLeft(25);

  runCommand(*rt, script + " *F *L *T");

  EXPECT_EQ(support::readBytes(bbs.startDir + "args.txt"), "3\nEve\n;touch pwned\n25\n");
  std::ifstream minutesFile(bbs.startDir + "minutes.txt");
  std::string minutes;
  std::getline(minutesFile, minutes);
  EXPECT_EQ(minutes, "25");
  EXPECT_FALSE(fs::exists(bbs.startDir + "pwned"));
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 99);  // 'c' is 99
  EXPECT_EQ(fs::current_path(), dir / "elsewhere");
}

}  // namespace
}  // namespace vesk
