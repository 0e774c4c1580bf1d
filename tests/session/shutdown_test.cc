/*
 * Checks what endDoor puts back and which exit code it returns, and how updateUserOn rewrites the
 * caller's entry. Most tests first bring the session to the opened state, change something in
 * memory or make a file operation fail, and then compare the bytes on disk. The code handed in is
 * not always the one returned, since a failure during the end can replace it. How much the end
 * does depends on whether the door was opened and the caller's record was read.
 */
#include "session/shutdown.h"

#include <gtest/gtest.h>

#include "core/file_access.h"
#include "session/door_fixture.h"
#include "session/startup.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

using testing::DoorTest;
using testing::readBytes;

// A door opened as far as the end needs: the caller's record read from
// ra/EXITINFO.BBS, a local caller, the runtime log in door/.
class ShutdownTest : public DoorTest {
 protected:
  // The record must be on disk and its path set before readExitInfo. Setting doorOpen makes the
  // end write the record back, and the local login keeps the port out of it until a test says
  // otherwise.
  void openedDoor() {
    writeExitInfoFile(ra);
    initRuntime(*rt);
    DoorSession& s = rt->session;
    s.raSystemDir = ra.string() + "/";
    s.exitInfoPath = (ra / "EXITINFO.BBS").string();
    readExitInfo(*rt);
    s.raConfig.setLogPath(logPath().string());
    s.doorOpen = true;
    s.localLogin = true;
  }
  testing::fs::path logPath() const { return door / "VESK.LOG"; }
  std::string exitInfoBytes() { return readBytes(ra / "EXITINFO.BBS"); }
};

TEST_F(ShutdownTest, NormalEndWritesTheRecordOverTheFirstBytesOnly) {
  const std::string tail(500, 'T');
  testing::writeBytes(ra / "EXITINFO.BBS", testing::imageOf(exitInfo) + tail);
  openedDoor();
  // openedDoor has just written the bare record to this file, so the extra 500 bytes are put back
  // before the end runs.
  testing::writeBytes(ra / "EXITINFO.BBS", testing::imageOf(exitInfo) + tail);
  const std::string before = exitInfoBytes();
  // The record's time has no seconds, so 9:05:30 must come out as 09:05.
  sim.simClock().setDateTime(2026, 3, 7, 9, 5, 30);
  rt->session.exitInfo.setMinutesLeft(12);

  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), 0);

  const std::string after = exitInfoBytes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(ExitInfoRecord::kSize), tail);
  ExitInfoRecord written;
  std::copy_n(after.data(), ExitInfoRecord::kSize, written.data());
  EXPECT_EQ(written.writeTime(), "09:05");
  EXPECT_EQ(written.minutesLeft(), 12);
  // Nothing else of the record changed: only minutesLeft (1293-1294) and
  // writeTime (1307-1312).
  for (size_t i = 0; i < ExitInfoRecord::kSize; ++i) {
    // Comparing byte by byte catches a change in a field that has no check of its own and names
    // its offset.
    bool intended = (i >= 1293 && i <= 1294) || (i >= 1307 && i <= 1312);
    if (!intended) {
      EXPECT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(testing::fs::current_path(), node);
}

TEST_F(ShutdownTest, StatusPageGoesBackAsItWas) {
  // Set before openedDoor, which writes this record to disk and reads it into the session.
  exitInfo.setStatusPage(3);
  openedDoor();
  endDoor(*rt, DoorExit{0, false, {}});
  ExitInfoRecord written;
  std::string bytes = exitInfoBytes();
  std::copy_n(bytes.data(), ExitInfoRecord::kSize, written.data());
  EXPECT_EQ(written.statusPage(), 3);
}

TEST_F(ShutdownTest, FatalErrorIsLoggedWithItsPlaceAndEndsWithItsNumber) {
  openedDoor();
  // Both halves of the place appear as four upper-case hex digits, so 0x00C3 keeps its leading
  // zeros.
  DoorExit fatal{106, true, ErrorPlace{0x1A2B, 0x00C3}};
  EXPECT_EQ(runtimeErrorText(fatal),
            "Runtime error 106 at 1A2B:00C3 within door, back to the BBS.");
  EXPECT_EQ(endDoor(*rt, fatal), 106);
  const std::string log = readBytes(logPath());
  EXPECT_NE(log.find("Runtime error 106 at 1A2B:00C3 within door, back to the BBS.\r\n"),
            std::string::npos)
      << log;
  // Not on the screen.
  EXPECT_EQ(shown().find("Runtime error"), std::string::npos);
  // The caller's record still went back.
  EXPECT_EQ(ExitInfoRecord::kSize, exitInfoBytes().size());
}

TEST_F(ShutdownTest, OrdinaryEndWithACodeIsNotLogged) {
  openedDoor();
  // The code is not zero, but the exit is not marked fatal, and that mark decides whether a log
  // line is written.
  EXPECT_EQ(endDoor(*rt, DoorExit{1, false, {}}), 1);
  EXPECT_EQ(readBytes(logPath()).find("Runtime error"), std::string::npos);
}

TEST_F(ShutdownTest, BeforeTheDoorOpensOnlyTheDirectoryIsRestored) {
  initRuntime(*rt);
  rt->session.raConfig.setLogPath(logPath().string());
  // Moves away from the node directory that initRuntime found current, so that the return can be
  // observed. The exit is fatal and a log path is set, yet no log appears, because the door never
  // opened.
  testing::fs::current_path(root);
  EXPECT_EQ(endDoor(*rt, DoorExit{2, true, ErrorPlace{1, 2}}), 2);
  EXPECT_EQ(testing::fs::current_path(), node);
  EXPECT_FALSE(testing::fs::exists(logPath()));
  EXPECT_EQ(sim.proc().speakerOffs, 1);
}

// The door counts as open but readExitInfo never ran, so there is no record to put back. The end
// must not create a file from the blank one in memory, and the code 1 becomes 0.
TEST_F(ShutdownTest, UnreadExitInfoWritesNothingAndEndsWithZero) {
  initRuntime(*rt);
  rt->session.doorOpen = true;
  rt->session.localLogin = true;
  rt->session.exitInfoPath = (ra / "EXITINFO.BBS").string();
  EXPECT_EQ(endDoor(*rt, DoorExit{1, false, {}}), 0);
  EXPECT_FALSE(testing::fs::exists(ra / "EXITINFO.BBS"));
}

TEST_F(ShutdownTest, ExitInfoThatCannotBeOpenedForWritingIsReported) {
  openedDoor();
  const std::string before = exitInfoBytes();
  // Installed after openedDoor and limited to one mode, so the record was read normally and just
  // the opening for writing fails, with error 5.
  faults().openFault = [](const std::string& p, uint8_t mode) {
    return p.find("EXITINFO") != std::string::npos && mode == kModeReadWriteDenyAll ? 5 : 0;
  };
  // The failed opening takes over the result: the fatal 106 comes back as 0.
  EXPECT_EQ(endDoor(*rt, DoorExit{106, true, {}}), 0);
  EXPECT_EQ(exitInfoBytes(), before);
  const std::string out = shown();
  EXPECT_NE(out.find("Error while opening: " + rt->session.exitInfoPath + " (Write)"),
            std::string::npos);
  EXPECT_NE(out.find("Please check this out and run again."), std::string::npos);
}

TEST_F(ShutdownTest, WriteErrorOnExitInfoEndsWithItsNumber) {
  openedDoor();
  // Here the file opens and the write itself fails, which returns the write error's number where
  // the case above returned 0.
  faults().writeFault = platform::kErrWriteFailed;
  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), 101);
}

TEST_F(ShutdownTest, RunsOnlyOnce) {
  openedDoor();
  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), 0);
  const std::string first = exitInfoBytes();
  rt->session.exitInfo.setMinutesLeft(3);
  // The second call hands back its own code, 5, but repeats none of the work: the 3 minutes stay
  // in memory and the speaker is not switched off again.
  EXPECT_EQ(endDoor(*rt, DoorExit{5, false, {}}), 5);
  EXPECT_EQ(exitInfoBytes(), first);
  EXPECT_EQ(sim.proc().speakerOffs, 1);
}

TEST_F(ShutdownTest, RemoteCallersPortIsReleased) {
  openedDoor();
  // Turns the local session into a remote one; the port is chosen before it is opened.
  rt->session.localLogin = false;
  setPort(*rt, 0);
  openPort(*rt);
  ASSERT_TRUE(sim.line.open);
  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), 0);
  EXPECT_FALSE(sim.line.open);
  EXPECT_EQ(sim.line.closes, 1);
}

TEST_F(ShutdownTest, FailedReturnToTheStartDirectoryIsFatal) {
  initRuntime(*rt);
  // A directory that does not exist makes the return fail, and that error replaces the code 0.
  rt->session.initialDir = (root / "gone").string();
  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), platform::kErrPathNotFound);
}

TEST_F(ShutdownTest, UpdateUserOnWritesTheCallersRecordInPlace) {
  const UserOnRecord first = userOnFor("Other Node", 1);
  const UserOnRecord third = userOnFor("Third", 3);
  // The caller's entry sits between two others, so a write at the wrong position would damage a
  // neighbour.
  writeUserOn({first, userOnFor("Jane Caller", 2), third});
  openedDoor();
  // Has to come before updateUserOn: it looks up the caller's entry and sets userOnFound.
  readNodeInfo(*rt);
  ASSERT_TRUE(rt->session.userOnFound);
  rt->session.exitInfo.setHandle("newalias");
  rt->session.exitInfo.setLocation("Shelbyville");
  updateUserOn(*rt);
  const std::string bytes = readBytes(ra / "USERON.BBS");
  ASSERT_EQ(bytes.size(), 3 * UserOnRecord::kSize);
  EXPECT_EQ(bytes.substr(0, UserOnRecord::kSize), testing::imageOf(first));
  EXPECT_EQ(bytes.substr(2 * UserOnRecord::kSize), testing::imageOf(third));
  UserOnRecord mine;
  std::copy_n(bytes.data() + UserOnRecord::kSize, UserOnRecord::kSize, mine.data());
  EXPECT_EQ(mine.name(), "Jane Caller");
  EXPECT_EQ(mine.handle(), "newalias");
  EXPECT_EQ(mine.city(), "Shelbyville");
  // Handle and city come from the changed caller's record, while the line number stays as it was
  // in the file.
  EXPECT_EQ(mine.line(), 2);
}

TEST_F(ShutdownTest, UpdateUserOnWithoutTheCallersRecordWritesNothing) {
  writeUserOn({userOnFor("Other Node", 1)});
  openedDoor();
  readNodeInfo(*rt);
  ASSERT_FALSE(rt->session.userOnFound);
  const std::string before = readBytes(ra / "USERON.BBS");
  // With no entry found there is nothing to overwrite, and none is appended either.
  updateUserOn(*rt);
  EXPECT_EQ(readBytes(ra / "USERON.BBS"), before);
}

}  // namespace
}  // namespace vesk
