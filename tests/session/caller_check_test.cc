#include "session/caller_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "session/door_fixture.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "support/drop_file_texts.h"

namespace vesk {
namespace {

using testing::DoorTest;
using testing::readBytes;

// A remote caller on the simulated line (COM2) of a single-line system with
// the door open, 45 minutes left; the runtime's log in door/VESK.LOG.
class CallerCheckTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    config.setLogPath((door / "VESK.LOG").string());
    exitInfo.setBaud(19200);
    fresh();
  }

  void fresh() {
    rt.reset();
    if (faulty) {
      faulty->openFault = nullptr;
      faulty->writeFault = 0;
    }
    writeSystem();
    testing::fs::remove(door / "VESK.LOG");
    sim.line = platform::SimLine{};
    sim.proc().terminate = false;
    sim.linkPort = 1;
    rt = std::make_unique<Runtime>(sim);
    initRuntime(*rt);
    startCallerCheck(*rt);
  }

  void after(uint64_t ms, std::function<void()> action) {
    sim.at(sim.simClock().elapsedMs() + ms, std::move(action));
  }

  uint16_t minutesBack() {
    const std::string bytes = readBytes(ra / "EXITINFO.BBS");
    if (bytes.size() < ExitInfoRecord::kSize) return 0xFFFF;
    ExitInfoRecord back;
    std::copy_n(bytes.begin(), ExitInfoRecord::kSize, back.data());
    return back.minutesLeft();
  }
  std::string runtimeLog() { return readBytes(door / "VESK.LOG"); }
};

// Where the record cannot carry the "no time" to the BBS, the caller is
// hung up where the line can be dropped, else the line is held until the
// caller goes; the log says which.
TEST_F(CallerCheckTest, ARecordThatCannotBeWrittenKeepsTheCallerOffTheLine) {
  struct Case {
    const char* what;
    bool ahead;  // writing ahead fails, else the write back at the end
    bool drops;
    const char* logged;
  };
  const Case cases[] = {
      {"write ahead, a line that drops", true, true,
       "EXITINFO.BBS cannot be written ahead with no time left: the caller is hung up."},
      {"write ahead, a line that cannot drop", true, false,
       "EXITINFO.BBS cannot be written ahead with no time left: the line is held until the "
       "caller is gone."},
      {"write back, a line that drops", false, true,
       "EXITINFO.BBS could not be written back: the caller is hung up."},
      {"write back, a line that cannot drop", false, false,
       "EXITINFO.BBS could not be written back: the line is held until the caller is gone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    openDoor(*rt);
    sim.line.dropsLine = c.drops;
    faults().writeFault = platform::kErrWriteFailed;
    // The caller leaves a minute later (only a held line waits for that).
    if (!c.drops) after(60000, [&] { sim.line.carrier = false; });
    const uint64_t start = sim.simClock().elapsedMs();
    if (c.ahead) {
      EXPECT_EQ(endOf([&] { writeAheadWithNoTime(*rt); }).code, 0);
      EXPECT_TRUE(rt->check.keptOff);
      EXPECT_FALSE(endKeepsCallerOff(*rt));
    } else {
      EXPECT_TRUE(endKeepsCallerOff(*rt));
      keepCallerOff(*rt);
    }
    faults().writeFault = 0;
    EXPECT_NE(runtimeLog().find(c.logged), std::string::npos) << runtimeLog();
    EXPECT_EQ(sim.line.dtrLowered, c.drops ? 1 : 0);
    if (!c.drops) {
      EXPECT_GE(sim.simClock().elapsedMs() - start, 60000u);
    }
    EXPECT_EQ(minutesBack(), 45) << "the record on disk is the BBS's, untouched";
  }
}

// A record the door never read: the line the BBS named is opened only to
// be hung up.
TEST_F(CallerCheckTest, ACallerWhoseRecordWasNeverReadIsHungUpOnTheNamedLine) {
  faults().openFault = [](const std::string& path, uint8_t) {
    return path.find("EXITINFO.BBS") != std::string::npos ? 5 : 0;
  };
  EXPECT_EQ(endOf([&] { openDoor(*rt); }).code, 0);
  rt->session.portNumber = 2;  // as DORINFO1.DEF names it
  keepCallerOff(*rt);
  EXPECT_EQ(sim.line.opens, 1);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
  EXPECT_NE(runtimeLog().find("EXITINFO.BBS cannot be written back: the caller is hung up."),
            std::string::npos)
      << runtimeLog();
}

// A set-up that fails before the door knows its caller's line (here the
// record cannot be read, and no port is named) keeps the caller off every
// link the door was started with: a socket it inherited is held, not let
// go, until the caller is gone.
TEST_F(CallerCheckTest, ASetUpThatFailsKeepsTheCallerOffEveryInheritedLink) {
  sim.linkPort = 7;  // no COM port of the BBS's opens
  sim.handles[7] = platform::Platform::HandleKind::kSocket;
  faults().openFault = [](const std::string& path, uint8_t) {
    return path.find("EXITINFO.BBS") != std::string::npos ? 5 : 0;
  };
  EXPECT_EQ(endOf([&] { openDoor(*rt); }).code, 0);
  sim.line.dropsLine = false;
  after(30000, [&] { sim.line.carrier = false; });
  const uint64_t start = sim.simClock().elapsedMs();
  keepCallerOff(*rt);
  EXPECT_EQ(sim.handedOver, std::vector<std::string>{"fd:7"});
  EXPECT_GE(sim.simClock().elapsedMs() - start, 30000u);
  EXPECT_EQ(sim.line.dtrLowered, 0);
  EXPECT_NE(runtimeLog().find("the line is held until the caller is gone."), std::string::npos)
      << runtimeLog();
  sim.handles.clear();
}

// A RemoteAccess caller on a line the door cannot drop (standard input and
// output): the record goes back with no time, and since a BBS may give the
// caller their time back all the same, the line is held until they leave.
TEST_F(CallerCheckTest, ARemoteAccessCallerOnALineThatCannotDropIsHeld) {
  openDoor(*rt);
  sim.line.dropsLine = false;
  after(30000, [&] { sim.line.carrier = false; });
  const uint64_t start = sim.simClock().elapsedMs();
  EXPECT_EQ(endOf([&] { turnCallerAway(*rt); }).code, 0);
  EXPECT_GE(sim.simClock().elapsedMs() - start, 30000u);
  EXPECT_EQ(minutesBack(), 0);
  EXPECT_EQ(sim.line.dtrLowered, 0);
}

// A host's drop file: the record reaches no BBS that acts on it, so the
// line itself keeps the caller off: hung up where the door holds the real
// line, held where it is one the host relays.
TEST_F(CallerCheckTest, ADropFileCallerIsHungUpOnARealLineAndHeldOnARelayedOne) {
  for (const char* form : {"/dev/ttyS1", "fd:5"}) {
    SCOPED_TRACE(form);
    fresh();
    // A host of its own, not a RemoteAccess node.
    testing::fs::remove(ra / "EXITINFO.BBS");
    const testing::fs::path dropFile = root / "host" / "DOOR.SYS";
    testing::writeBytes(dropFile, support::joinLines(support::doorSysLines()));
    rt->session.dropFileOption = dropFile.string();
    sim.linkPort.reset();
    openDoor(*rt);
    ASSERT_TRUE(rt->session.dropFileSession);
    sim.line.form = form;
    const bool real = form[0] == '/';
    if (!real) after(30000, [&] { sim.line.carrier = false; });
    const uint64_t start = sim.simClock().elapsedMs();
    writeAheadWithNoTime(*rt);  // nothing to write ahead for a host
    keepCallerOff(*rt);
    EXPECT_EQ(sim.line.dtrLowered, real ? 1 : 0);
    EXPECT_EQ(sim.simClock().elapsedMs() - start >= 30000u, !real);
    EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 0);
  }
}

// A modem that ignores DTR holds the hang-up for a bound, not for ever; a
// termination request lets the line go at once.
TEST_F(CallerCheckTest, TheHangUpIsBoundedAndCutShortByATerminationRequest) {
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "termination request" : "modem that ignores DTR");
    fresh();
    openDoor(*rt);
    sim.line.dropCarrierOnDtr = false;
    if (terminate) after(1500, [&] { sim.proc().terminate = true; });
    const uint64_t start = sim.simClock().elapsedMs();
    hangUpCallerLine(*rt);
    const uint64_t took = sim.simClock().elapsedMs() - start;
    EXPECT_FALSE(sim.line.open);
    if (terminate) {
      EXPECT_LE(sim.line.dtrLowered, 3);
      EXPECT_LE(took, 3000u);
    } else {
      EXPECT_EQ(sim.line.dtrLowered, 30);
      EXPECT_LE(took, 31000u);
    }
  }
}

}  // namespace
}  // namespace vesk
