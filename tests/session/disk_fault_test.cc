// The whole gate, start to end, on a disk that refuses writes, and on a
// shared door directory that another node changes at the worst moment:
// the failure is reported with its exit code, EXITINFO.BBS is never left
// half written, and an intruder is never handed back to the BBS.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "api/door_access.h"
#include "gate/gate.h"
#include "session/door_fixture.h"
#include "session/shutdown.h"
#include "session/startup.h"

namespace vesk {
namespace {

using testing::fs::exists;
using testing::readBytes;
using testing::writeBytes;

// A disk that takes no more data: every write, append, create and
// replacement fails as a full disk does.
class FullDisk : public testing::FaultyFiles {
 public:
  using FaultyFiles::FaultyFiles;
  int create(const std::string&, std::unique_ptr<platform::File>&) override {
    return platform::kErrWriteFailed;
  }
  int replace(const std::string&, std::string_view) override { return platform::kErrWriteFailed; }
};

class DiskFaultTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    config.setLogPath((ra / "RA.LOG").string());
    exitInfo.setSecurity(10);
  }

  // A system whose caller's level 10 has the password "secret".
  void writeGateSystem(bool remote) {
    if (remote) exitInfo.setBaud(19200);
    writeSystem();
    writeUsers({userFor("Jane Caller", "jc", 10)});
    std::string cfg = "ON\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) cfg += "\r\n";
    writeBytes(door / "tolvarin.cfg", cfg + "10\r\nsecret\r\n");
    if (remote) sim.linkPort = 1;
    exitInfoBefore = readBytes(ra / "EXITINFO.BBS");
  }

  void refuseEveryWrite() {
    auto disk = std::make_unique<FullDisk>(support::hostFilesOf(sim));
    disk->writeFault = platform::kErrWriteFailed;
    disk->appendFault = [](const std::string&) { return platform::kErrWriteFailed; };
    sim.setFiles(std::move(disk));
  }

  // Runs the program's main flow and its end, as main() does.
  int runGate() {
    GateState gate;
    return DoorAccess::run(*rt, {}, [&](Door& d) { gateMain(d, gate); }, {},
                           DoorOptions{true});
  }

  std::string exitInfoBefore;
};

// The record a challenge writes ahead with no time cannot be written: no
// try is asked for (a pass could not be told from a failure on this disk),
// and the write failure is the exit code.
TEST_F(DiskFaultTest, FullDiskEndsWithWriteFailureBeforeATryAndLeavesExitInfoWhole) {
  writeGateSystem(false);
  writeBytes(door / "tolvarin.log", "");
  refuseEveryWrite();
  sim.keys().type("secret\r");
  EXPECT_EQ(runGate(), platform::kErrWriteFailed);
  EXPECT_EQ(shown().find("\xFA\xFA\xFA"), std::string::npos) << "a try was asked for";
  EXPECT_EQ(shown().find("granted :)"), std::string::npos);
  EXPECT_EQ(shown().find("hacker protection door"), std::string::npos);
  EXPECT_EQ(readBytes(ra / "EXITINFO.BBS"), exitInfoBefore);
}

TEST_F(DiskFaultTest, FullDiskBeforeTheIntruderLogExistsIsFatalAtStartUp) {
  writeGateSystem(false);
  refuseEveryWrite();
  EXPECT_EQ(runGate(), platform::kErrWriteFailed);
  EXPECT_EQ(shown().find("eh? wrong!"), std::string::npos);  // no challenge without its log
  EXPECT_EQ(readBytes(ra / "EXITINFO.BBS"), exitInfoBefore);
}

TEST_F(DiskFaultTest, IntruderOnAFullDiskIsStillDropped) {
  writeGateSystem(true);
  writeBytes(door / "tolvarin.log", "");
  refuseEveryWrite();
  sim.line.type("a\rb\rc\r");
  EXPECT_EQ(runGate(), platform::kErrWriteFailed);
  EXPECT_GE(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
  EXPECT_EQ(sim.line.sent.find("hacker protection door"), std::string::npos);
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 0);
  EXPECT_EQ(readBytes(ra / "EXITINFO.BBS"), exitInfoBefore);
  EXPECT_EQ(readBytes(door / "tolvarin.log"), "");
}

TEST_F(DiskFaultTest, IntruderLogThatRefusesTheLineSendsTheIntruderBackWithNoTime) {
  writeGateSystem(true);
  faults().appendFault = [](const std::string& p) {
    return p.find("tolvarin.log") != std::string::npos ? platform::kErrAccessDenied : 0;
  };
  writeBytes(door / "tolvarin.log", "");
  sim.line.type("a\rb\rc\r");
  EXPECT_EQ(runGate(), platform::kErrAccessDenied);
  EXPECT_FALSE(sim.line.carrier);
  // The record the BBS gets back says no time is left, and the error is
  // in the system log.
  ExitInfoRecord back;
  const std::string after = readBytes(ra / "EXITINFO.BBS");
  ASSERT_EQ(after.size(), ExitInfoRecord::kSize);
  std::memcpy(back.data(), after.data(), ExitInfoRecord::kSize);
  EXPECT_EQ(back.minutesLeft(), 0);
  EXPECT_NE(readBytes(ra / "RA.LOG").find("Runtime error 5 at "), std::string::npos);
}

// Two nodes start at once and share the door's directory: the other
// node's door creates the missing intruder log between this one's failed
// open and its next step. The log is taken as it is.
TEST_F(DiskFaultTest, IntruderLogCreatedByAnotherNodeMeanwhileIsKept) {
  writeGateSystem(false);
  ASSERT_FALSE(exists(door / "tolvarin.log"));
  bool raced = false;
  faults().openFault = [&](const std::string& p, uint8_t) {
    if (raced || p.find("tolvarin.log") == std::string::npos) return 0;
    raced = true;
    writeBytes(door / "tolvarin.log", "Monday, 3-7 09:05 : X alias Y tries to login but failed!\r\n");
    return platform::kErrFileNotFound;
  };
  sim.keys().type("secret\r");
  EXPECT_EQ(runGate(), 0);
  EXPECT_TRUE(raced);
  EXPECT_EQ(readBytes(door / "tolvarin.log"),
            "Monday, 3-7 09:05 : X alias Y tries to login but failed!\r\n");
}

}  // namespace
}  // namespace vesk
