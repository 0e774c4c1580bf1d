// The example doors, run as a BBS runs them: the hello door greets its
// caller; the one-liners wall is shared by callers on two BBS nodes at once,
// keeps whole lines, shows what others typed as typed, and reads only the
// end of a wall that has grown large; the number game answers its menu.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "program/door_process.h"
#include "sample/sample_bbs.h"
#include "support/files.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;
constexpr double kLimitSeconds = 20;

class ExampleDoorTest : public ::testing::Test {
 protected:
  fs::path doorDir() const { return tmp.path() / "door"; }

  // A BBS of its own in bbs<n>/ for the user at `callerIndex`, all of them
  // running the door from the one directory door/.
  sample::SampleBbs writeBbs(int n, size_t callerIndex) {
    sample::SampleOptions o;
    o.baud = 19200;
    o.callerIndex = callerIndex;
    o.gateDir = doorDir().string();
    return sample::writeSampleBbs((tmp.path() / ("bbs" + std::to_string(n))).string(), o);
  }

  // The example's program in door/, where it keeps its files.
  fs::path install(const std::string& name) {
    const fs::path to = doorDir() / name;
    if (!fs::exists(to)) {
      fs::create_directories(doorDir());
      fs::copy_file(fs::path(VESK_BINARY_DIR) / "examples" / name, to);
    }
    return to;
  }

  DoorOptions optionsFor(const sample::SampleBbs& bbs, const fs::path& program) {
    DoorOptions o;
    o.program = program;
    o.workDir = bbs.startDir;
    o.ra = bbs.dir;
    o.errors = tmp.path() / "stderr.txt";
    return o;
  }

  // Runs one door through `steps` to its end.
  std::string runOne(const sample::SampleBbs& bbs, const fs::path& program,
                     std::vector<Step> steps) {
    DoorProcess door(optionsFor(bbs, program));
    std::string why;
    EXPECT_TRUE(door.start(&why)) << why;
    door.script(std::move(steps));
    EXPECT_TRUE(runDoors({&door}, kLimitSeconds)) << door.fromDoor();
    EXPECT_TRUE(door.scriptDone()) << door.fromDoor();
    EXPECT_EQ(door.exitCode(), 0);
    return door.fromDoor();
  }

  fs::path wall() const { return doorDir() / "oneliners.dat"; }

  support::TempDir tmp{"examples"};
};

TEST_F(ExampleDoorTest, HelloGreetsTheCallerAndLogsIt) {
  const sample::SampleBbs bbs = writeBbs(1, 1);
  const std::string seen = runOne(bbs, install("hello"), {{"Press any key", Step::kType, "x"}});
  EXPECT_NE(seen.find("Hello, " + bbs.caller.name + "!\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("with 60 minutes left."), std::string::npos) << seen;
  EXPECT_NE(readBytes(fs::path(bbs.dir) / "RA.LOG").find("hello: greeted " + bbs.caller.name),
            std::string::npos);
  EXPECT_TRUE(exitInfoStamped(readBytes(fs::path(bbs.startDir) / "EXITINFO.BBS")));
}

TEST_F(ExampleDoorTest, TheNumberGameShowsItsMenuAndItsTable) {
  const sample::SampleBbs bbs = writeBbs(1, 1);
  const std::string seen =
      runOne(bbs, install("guess"),
             {{"Your choice: ", Step::kType, "h"}, {"Press any key", Step::kType, "x"},
              {"Your choice: ", Step::kType, "q"}});
  EXPECT_NE(seen.find("Back to Vesk Sample BBS"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Nobody has won yet."), std::string::npos) << seen;
}

TEST_F(ExampleDoorTest, OneLinersWallIsSharedByNodesAndShowsTextAsTyped) {
  const sample::SampleBbs first = writeBbs(1, 1), second = writeBbs(2, 4);
  const fs::path program = install("oneliners");

  // Two callers on two nodes write at the same time.
  DoorProcess a(optionsFor(first, program)), b(optionsFor(second, program));
  std::string why;
  ASSERT_TRUE(a.start(&why)) << why;
  ASSERT_TRUE(b.start(&why)) << why;
  a.script({{"(Y/N)? ", Step::kType, "y"}, {"Your line: ", Step::kType, "first `S:`F12: line\r"}});
  b.script({{"(Y/N)? ", Step::kType, "Y"}, {"Your line: ", Step::kType, "second line\r"}});
  ASSERT_TRUE(runDoors({&a, &b}, kLimitSeconds)) << a.fromDoor() << b.fromDoor();
  EXPECT_EQ(a.exitCode(), 0);
  EXPECT_EQ(b.exitCode(), 0);
  // Whichever read the wall first found it empty.
  EXPECT_TRUE(a.fromDoor().find("The wall is empty") != std::string::npos ||
              b.fromDoor().find("The wall is empty") != std::string::npos);
  EXPECT_NE(a.fromDoor().find("your line is on the wall"), std::string::npos) << a.fromDoor();

  const std::string entries = readBytes(wall());
  const std::string lineA = first.caller.name + "\tfirst `S:`F12: line\n";
  const std::string lineB = second.caller.name + "\tsecond line\n";
  EXPECT_TRUE(entries == lineA + lineB || entries == lineB + lineA) << entries;
  const std::string log = readBytes(fs::path(first.dir) / "RA.LOG");
  EXPECT_NE(log.find("oneliners: " + first.caller.name + " wrote on the wall"), std::string::npos);

  // The next caller sees both lines under the title, exactly as typed, and
  // adds nothing.
  const std::string seen = runOne(first, program, {{"(Y/N)? ", Step::kType, "n"}});
  EXPECT_NE(seen.find("The One-Liners Wall"), std::string::npos);
  EXPECT_NE(seen.find("first `S:`F12: line"), std::string::npos) << seen;
  EXPECT_NE(seen.find("second line"), std::string::npos) << seen;
  EXPECT_NE(seen.find(second.caller.name), std::string::npos) << seen;
  EXPECT_EQ(readBytes(wall()), entries);
}

TEST_F(ExampleDoorTest, OneLinersReadsOnlyTheEndOfALargeWall) {
  const sample::SampleBbs bbs = writeBbs(1, 1);
  const fs::path program = install("oneliners");
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "Old Caller\tentry " + std::to_string(i) + "\n";
  big += "Half Written\tno line end";  // not a whole entry: not shown
  support::writeBytes(wall(), big);

  const std::string seen = runOne(bbs, program, {{"(Y/N)? ", Step::kType, "n"}});
  for (int i = 39990; i < 40000; ++i) {
    EXPECT_NE(seen.find("entry " + std::to_string(i)), std::string::npos) << i;
  }
  EXPECT_EQ(seen.find("entry 39989"), std::string::npos);
  EXPECT_EQ(seen.find("Half Written"), std::string::npos);
}

TEST_F(ExampleDoorTest, AnEndAtThePromptWritesTheRecordBackAndRestoresTheConsole) {
  const sample::SampleBbs bbs = writeBbs(1, 1);
  const fs::path program = install("oneliners");
  const fs::path exitInfo = fs::path(bbs.startDir) / "EXITINFO.BBS";
  for (const Step& end : {Step{"(Y/N)? ", Step::kSignal, "", SIGTERM},
                          Step{"(Y/N)? ", Step::kSignal, "", SIGHUP},
                          Step{"(Y/N)? ", Step::kHangUp}}) {
    SCOPED_TRACE(end.action == Step::kHangUp ? "hang-up" : strsignal(end.signal));
    ASSERT_FALSE(exitInfoStamped(readBytes(exitInfo)));
    const std::string before = readBytes(exitInfo);
    DoorProcess door(optionsFor(bbs, program));
    std::string why;
    ASSERT_TRUE(door.start(&why)) << why;
    door.script({end});
    ASSERT_TRUE(runDoors({&door}, kLimitSeconds)) << door.fromDoor();
    EXPECT_EQ(door.exitCode(), 0);
    EXPECT_LT(door.secondsSinceLastAction(), 5.0);
    EXPECT_TRUE(exitInfoStamped(readBytes(exitInfo)));
    EXPECT_TRUE(door.consoleRestored());
    EXPECT_FALSE(fs::exists(wall()));
    support::writeBytes(exitInfo, before);
  }
}

}  // namespace
}  // namespace vesk::testing
