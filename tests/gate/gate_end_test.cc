#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/door_access.h"
#include "gate/gate.h"
#include "session/door_fixture.h"
#include "session/shutdown.h"
#include "session/startup.h"

namespace vesk {
namespace {

using testing::DoorTest;
using testing::readBytes;

constexpr uint8_t kAltQ = 16, kAltH = 35, kAltL = 38;

// The whole gate over a single-line system, the caller on the simulated
// line (COM2) at level 10, whose password is "secret"; the end goes through
// the end-of-program handler as in the program.
class GateEndTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    config.setLogPath((door / "VESK.LOG").string());
    exitInfo.setBaud(19200);
    fresh();
  }

  // The system, the line and the Runtime as at the start, for the next case
  // of a table.
  void fresh() {
    rt.reset();
    writeSystem();
    writeUsers({userFor("Jane Caller", "jc", 10)});
    std::string cfg = "ON\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) cfg += "\r\n";
    testing::writeBytes(door / "tolvarin.cfg", cfg + "10\r\nsecret\r\n");
    testing::fs::remove(door / "VESK.LOG");
    testing::fs::remove(door / "tolvarin.log");
    testing::fs::remove(door / "tolvarin.try");
    sim.line = platform::SimLine{};
    sim.proc().terminate = false;
    sim.linkPort = 1;
    gate = GateState{};
    rt = std::make_unique<Runtime>(sim);
  }

  // Runs `action` `ms` from now on the virtual clock.
  void after(uint64_t ms, std::function<void()> action) {
    sim.at(sim.simClock().elapsedMs() + ms, std::move(action));
  }

  int runGate() {
    return DoorAccess::run(*rt, {}, [&](Door& d) { gateMain(d, gate); }, {},
                           DoorOptions{true});
  }

  uint16_t minutesBack() {
    const std::string bytes = readBytes(ra / "EXITINFO.BBS");
    EXPECT_GE(bytes.size(), ExitInfoRecord::kSize);
    if (bytes.size() < ExitInfoRecord::kSize) return 0xFFFF;
    ExitInfoRecord back;
    std::copy_n(bytes.begin(), ExitInfoRecord::kSize, back.data());
    return back.minutesLeft();
  }
  bool stamped() { return readBytes(ra / "EXITINFO.BBS") != testing::imageOf(exitInfo); }
  std::string runtimeLog() { return readBytes(door / "VESK.LOG"); }

  GateState gate;
};

// Every way the door ends before the caller passed hands the record back
// with no time left, whatever the link could do.
TEST_F(GateEndTest, EveryEndBeforeThePassSendsTheCallerBackWithNoTime) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int code;
    const char* logged;
  };
  const Case cases[] = {
      {"intruder on a modem that ignores DTR",
       [&] {
         sim.line.dropCarrierOnDtr = false;
         sim.line.type("a\rb\rc\r");
       },
       0, "Carrier lost."},
      {"carrier lost at the prompt", [&] { after(2000, [&] { sim.line.carrier = false; }); }, 0,
       "Carrier lost."},
      {"inactivity at the prompt", [] {}, 0, "Keyboard inactivity timeout"},
      {"termination signal at the prompt",
       [&] { after(2000, [&] { sim.proc().terminate = true; }); }, 0,
       "Door ended by a termination signal."},
      {"caller who reads nothing", [&] { sim.line.outputEmpty = false; }, 0, nullptr},
      {"link that cannot be opened", [&] { sim.linkPort = 3; }, 0, nullptr},
      {"gate configuration missing", [&] { testing::fs::remove(door / "tolvarin.cfg"); }, 1,
       nullptr},
      {"bad number in the gate configuration",
       [&] { testing::writeBytes(door / "tolvarin.cfg", "ON\r\n*\r\nthirty\r\n12\r\n"); }, 106,
       "Runtime error 106"},
      {"CONFIG.RA cut short",
       [&] { testing::fs::resize_file(ra / "CONFIG.RA", RaConfigRecord::kSize - 1); }, 100,
       "Runtime error 100"},
      {"unknown option", [&] { gate.commandLineError = "unknown option: --prot"; }, 1, nullptr},
      // Lowering DTR would only let the link go, and the BBS may take the
      // caller back: the line is held until the caller leaves.
      {"sysop's Alt-H on a line the door cannot drop",
       [&] {
         sim.line.dropsLine = false;
         after(1000, [&] { sim.keys().pressExtended(kAltH); });
         after(60000, [&] { sim.line.carrier = false; });
       },
       0, "Alt-H cannot drop this line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.arrange();
    EXPECT_EQ(runGate(), c.code);
    EXPECT_TRUE(stamped()) << "EXITINFO.BBS not written back";
    EXPECT_EQ(minutesBack(), 0);
    if (c.logged) {
      EXPECT_NE(runtimeLog().find(c.logged), std::string::npos) << runtimeLog();
    }
  }
}

// The caller who passed, and the sysop's own ends, keep their outcome.
TEST_F(GateEndTest, PassAndTheSysopsEndsKeepTheirOutcome) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint16_t minutesLeft;
  };
  const Case cases[] = {
      {"passed", [&] { sim.line.type("secret\r"); }, 45},
      {"sysop quits to the BBS", [&] { after(1000, [&] { sim.keys().pressExtended(kAltQ); }); },
       45},
      {"sysop hangs up", [&] { after(1000, [&] { sim.keys().pressExtended(kAltH); }); }, 45},
      // The lock-out takes the time itself.
      {"sysop locks out", [&] { after(1000, [&] { sim.keys().pressExtended(kAltL); }); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.arrange();
    EXPECT_EQ(runGate(), 0);
    EXPECT_EQ(minutesBack(), c.minutesLeft);
  }
}

// After a pass, the sysop's Alt-H on a line the door cannot drop only lets
// the line go: the caller keeps their time, and the log says so.
TEST_F(GateEndTest, SysopHangUpAfterThePassOnALineThatCannotDropKeepsTheTime) {
  sim.line.dropsLine = false;
  sim.line.type("secret\r");
  std::function<void()> watch = [&] {
    if (sim.line.sent.find("granted :)") == std::string::npos) {
      after(50, watch);
      return;
    }
    sim.keys().pressExtended(kAltH);
  };
  after(50, watch);
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(minutesBack(), 45);
  const std::string log = runtimeLog();
  EXPECT_EQ(log.find("no time"), std::string::npos) << log;
  EXPECT_NE(log.find("Alt-H cannot drop this line: the line is let go and the caller goes back "
                     "with their time."),
            std::string::npos)
      << log;
}

// The pass counts from the moment the last password of the level matched:
// a line that drops during the "granted :)" that follows takes nothing from
// the caller. Where the level has a second password still to come, the
// first match is no pass yet.
TEST_F(GateEndTest, LineDroppedWhileGrantedIsShownKeepsThePass) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "a second password to come" : "the only password");
    fresh();
    if (second) {
      std::string cfg = readBytes(door / "tolvarin.cfg");
      testing::writeBytes(door / "tolvarin.cfg", cfg + "10\r\nother\r\n");
    }
    sim.line.type("secret\r");
    std::function<void()> watch = [&] {
      if (sim.line.sent.find("granted :)") != std::string::npos) {
        sim.line.carrier = false;
      } else {
        after(50, watch);
      }
    };
    after(50, watch);
    EXPECT_EQ(runGate(), 0);
    EXPECT_FALSE(sim.line.carrier) << "the line never dropped";
    EXPECT_NE(runtimeLog().find("Carrier lost."), std::string::npos);
    EXPECT_EQ(sim.line.sent.find("hacker protection door"), std::string::npos);
    EXPECT_EQ(minutesBack(), second ? 0 : 45);
  }
}

// A sysop's hang-up that does not take (the modem ignores DTR) ends
// nothing; the caller who then leaves gets no time.
TEST_F(GateEndTest, SysopHangUpThatDoesNotTakeIsNoPass) {
  sim.line.dropCarrierOnDtr = false;
  after(1000, [&] { sim.keys().pressExtended(kAltH); });
  after(5000, [&] { sim.line.carrier = false; });
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_EQ(minutesBack(), 0);
}

// Where EXITINFO.BBS cannot be written back, the line is hung up instead
// (and the door ends with 0, as on every record it cannot write back).
TEST_F(GateEndTest, RecordThatCannotBeWrittenBackHangsTheLineUp) {
  faults().openFault = [](const std::string& path, uint8_t mode) {
    const bool write = (mode & 0x0F) != platform::kAccessRead;
    return write && path.find("EXITINFO.BBS") != std::string::npos ? 5 : 0;
  };
  testing::fs::remove(door / "tolvarin.cfg");
  const std::string before = readBytes(ra / "EXITINFO.BBS");
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(readBytes(ra / "EXITINFO.BBS"), before);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
  EXPECT_NE(runtimeLog().find("EXITINFO.BBS cannot be written back: the caller is hung up."),
            std::string::npos)
      << runtimeLog();
}

// A caller whose level has no password leaves as without the gate's safety
// work: the record keeps the caller's time while the banner shows (a door
// killed there leaves the caller as the BBS wrote them), and a record that
// cannot be written back is told on the screen, the line left up, exit 0.
TEST_F(GateEndTest, CallerWithoutAPasswordLeavesUntouched) {
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "EXITINFO.BBS read-only" : "EXITINFO.BBS writable");
    fresh();
    std::string cfg = readBytes(door / "tolvarin.cfg");
    testing::writeBytes(door / "tolvarin.cfg", cfg.replace(cfg.rfind("10\r\n"), 2, "20"));
    if (readOnly) {
      faults().openFault = [](const std::string& path, uint8_t mode) {
        const bool write = (mode & 0x0F) != platform::kAccessRead;
        return write && path.find("EXITINFO.BBS") != std::string::npos ? 5 : 0;
      };
    }
    uint16_t duringBanner = 0xFFFF;
    std::function<void()> watch = [&] {
      if (sim.line.sent.find("hacker protection door") == std::string::npos) {
        after(50, watch);
        return;
      }
      duringBanner = minutesBack();
    };
    after(50, watch);
    EXPECT_EQ(runGate(), 0);
    EXPECT_EQ(duringBanner, 45);
    EXPECT_EQ(sim.line.dtrLowered, 0);
    EXPECT_EQ(runtimeLog().find("hung up"), std::string::npos) << runtimeLog();
    if (readOnly) {
      EXPECT_NE(shown().find("Error while opening: "), std::string::npos);
      EXPECT_EQ(minutesBack(), 45);
    } else {
      EXPECT_TRUE(stamped());
      EXPECT_EQ(minutesBack(), 45);
    }
    faults().openFault = nullptr;
  }
}

// Once the gate knows it will challenge the caller, before the first try,
// the record on disk holds no time, so an end the door cannot act on
// (SIGKILL, a crash) leaves the BBS a caller with no time; the pass gives
// the time back at the end. While the gate reads its own files it does not
// know the caller's level yet, and the record is as the BBS wrote it.
TEST_F(GateEndTest, TheRecordHoldsNoTimeFromBeforeTheFirstTry) {
  uint16_t whileReading = 0xFFFF;
  faults().openFault = [&](const std::string& path, uint8_t) {
    if (whileReading == 0xFFFF && path.find("tolvarin.cfg") != std::string::npos) {
      whileReading = minutesBack();
    }
    return 0;
  };
  uint16_t atPrompt = 0xFFFF;
  std::function<void()> watch = [&] {
    if (sim.line.sent.find("\xFA\xFA\xFA") == std::string::npos) {
      after(50, watch);
      return;
    }
    atPrompt = minutesBack();
    sim.line.type("secret\r");
  };
  after(50, watch);
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(whileReading, 45);
  EXPECT_EQ(atPrompt, 0);
  EXPECT_EQ(minutesBack(), 45);
}

// A record that cannot be written ahead (a write error: a full disk, the
// file-size limit) cannot end the call: the caller is hung up before any
// try, or, on a line the door cannot drop, the line is held until the
// caller is gone.
TEST_F(GateEndTest, RecordThatCannotBeWrittenAheadKeepsTheCallerOff) {
  for (bool drops : {true, false}) {
    SCOPED_TRACE(drops ? "a line the door can drop" : "a line the door cannot drop");
    fresh();
    sim.line.dropsLine = drops;
    faults().writeFault = platform::kErrWriteFailed;
    if (!drops) after(60000, [&] { sim.line.carrier = false; });
    EXPECT_EQ(runGate(), platform::kErrWriteFailed);
    EXPECT_EQ(sim.line.sent.find("\xFA\xFA\xFA"), std::string::npos) << "a try was asked for";
    const std::string log = runtimeLog();
    EXPECT_NE(log.find("EXITINFO.BBS cannot be written ahead with no time left: "),
              std::string::npos)
        << log;
    if (drops) {
      EXPECT_EQ(sim.line.dtrLowered, 1);
      EXPECT_NE(log.find("the caller is hung up."), std::string::npos);
    } else {
      EXPECT_EQ(sim.line.dtrLowered, 0);
      EXPECT_GE(sim.simClock().elapsedMs(), 60000u);
      EXPECT_NE(log.find("the line is held until the caller is gone."), std::string::npos);
    }
  }
  faults().writeFault = 0;
}

// A write-back that fails at the end, before a pass, hangs the caller up
// too (the record on disk still holds the no time written ahead).
TEST_F(GateEndTest, WriteBackThatFailsBeforeThePassHangsUp) {
  testing::FaultyFiles& files = faults();
  std::function<void()> watch = [&] {
    if (sim.line.sent.find("\xFA\xFA\xFA") == std::string::npos) {
      after(50, watch);
      return;
    }
    files.writeFault = platform::kErrWriteFailed;
    sim.proc().terminate = true;
  };
  after(50, watch);
  EXPECT_EQ(runGate(), platform::kErrWriteFailed);
  files.writeFault = 0;
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_EQ(minutesBack(), 0);
  EXPECT_NE(runtimeLog().find("EXITINFO.BBS could not be written back: the caller is hung up."),
            std::string::npos)
      << runtimeLog();
}

// Where the record cannot be written back and the line cannot be dropped
// (standard input and output), the door holds the line until the caller
// is gone, and says so.
TEST_F(GateEndTest, NeitherRecordNorHangUpHoldsTheLine) {
  faults().openFault = [](const std::string& path, uint8_t mode) {
    const bool write = (mode & 0x0F) != platform::kAccessRead;
    return write && path.find("EXITINFO.BBS") != std::string::npos ? 5 : 0;
  };
  sim.line.dropsLine = false;
  testing::fs::remove(door / "tolvarin.cfg");
  after(90000, [&] { sim.line.carrier = false; });
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(sim.line.dtrLowered, 0);
  EXPECT_GE(sim.simClock().elapsedMs(), 90000u);
  EXPECT_NE(runtimeLog().find("the line is held until the caller is gone."), std::string::npos)
      << runtimeLog();
}

// A modem that ignores DTR holds the hang-up for its bound, unless the door
// is asked to end: then the line is let go at once.
TEST_F(GateEndTest, TerminationCutsTheHangUpBoundShort) {
  sim.line.dropCarrierOnDtr = false;
  sim.line.type("a\rb\rc\r");
  // The request comes once the hang-up has begun.
  std::function<void()> watch = [&] {
    if (sim.line.dtrLowered > 0) {
      sim.proc().terminate = true;
    } else {
      after(100, watch);
    }
  };
  after(100, watch);
  EXPECT_EQ(runGate(), 0);
  EXPECT_GE(sim.line.dtrLowered, 1);
  EXPECT_LE(sim.line.dtrLowered, 2);
  EXPECT_FALSE(sim.line.open);
  EXPECT_EQ(minutesBack(), 0);
}

// A record cut short (a BBS that writes less of it) is read as far as it
// goes: the caller is challenged as any other, and the record goes back
// whole, with the time of a pass or with none after three wrong tries.
TEST_F(GateEndTest, RecordCutShortIsReadAndWrittenBackWhole) {
  for (const auto& [keys, minutes] : {std::pair<std::string, uint16_t>{"secret\r", 45},
                                      std::pair<std::string, uint16_t>{"a\rb\rc\r", 0}}) {
    SCOPED_TRACE(keys);
    fresh();
    testing::fs::resize_file(ra / "EXITINFO.BBS", ExitInfoRecord::kSize - 1);
    sim.line.type(keys);
    EXPECT_EQ(runGate(), 0);
    EXPECT_EQ(testing::fs::file_size(ra / "EXITINFO.BBS"), ExitInfoRecord::kSize);
    EXPECT_EQ(minutesBack(), minutes);
  }
}

// A record the door could not even read: the line the BBS named is opened
// only to be hung up.
TEST_F(GateEndTest, RecordNeverReadHangsUpTheNamedLine) {
  faults().openFault = [](const std::string& path, uint8_t) {
    return path.find("EXITINFO.BBS") != std::string::npos ? 5 : 0;
  };
  sim.linkPort.reset();  // the line the BBS named, as above
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(sim.line.opens, 1);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
}

// The caller who leaves after a wrong try is on record as an intruder; one
// who leaves before any is not.
TEST_F(GateEndTest, LeavingAfterAWrongTryIsAnAttempt) {
  for (const char* keys : {"wrong\r", "wro"}) {
    SCOPED_TRACE(keys);
    fresh();
    sim.line.type(keys);
    after(4000, [&] { sim.line.carrier = false; });
    EXPECT_EQ(runGate(), 0);
    const bool wrongTry = std::string(keys).back() == '\r';
    EXPECT_EQ(readBytes(door / "tolvarin.log").find("Jane Caller alias jc") != std::string::npos,
              wrongTry);
    EXPECT_EQ(minutesBack(), 0);
  }
}

}  // namespace
}  // namespace vesk
