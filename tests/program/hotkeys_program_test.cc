// The sysop's hotkeys typed on the real program's console (a pseudo-terminal)
// while a remote caller sits at the password prompt.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "program/door_process.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;

// Alt+letter as a terminal sends it, and the Down arrow.
const std::string kAltQ = "\x1bq", kAltL = "\x1bl", kAltJ = "\x1bj", kDown = "\x1b[B";

class HotkeyProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.write(root, remoteCaller());
    before.assign(readBytes(system.exitInfo()));
    door = std::make_unique<DoorProcess>(doorOptionsFor(system));
  }
  void TearDown() override { door.reset(); }

  // The sysop types `keys` once the password field is on the caller's
  // screen, then the steps of `more`.
  void runWithSysopKeys(const std::string& keys, std::vector<Step> more = {}) {
    std::vector<Step> steps = {Step{kPasswordField, Step::kConsoleKeys, keys}};
    for (Step& s : more) steps.push_back(std::move(s));
    door->script(steps);
    std::string why;
    ASSERT_TRUE(door->start(&why)) << why;
    ASSERT_TRUE(runDoors({door.get()}, 30))
        << "the door did not end; standard error: " << readBytes(root / "stderr.txt")
        << "\nsystem log: " << readBytes(system.systemLog());
    EXPECT_TRUE(door->scriptDone());
    EXPECT_EQ(door->exitCode(), 0) << readBytes(root / "stderr.txt");
    EXPECT_TRUE(door->consoleRestored());
    EXPECT_TRUE(door->groupGone());
  }

  ExitInfoRecord exitInfoAfter() {
    ExitInfoRecord r;
    const std::string bytes = readBytes(system.exitInfo());
    EXPECT_TRUE(exitInfoStamped(bytes)) << "EXITINFO.BBS not written back";
    std::copy_n(bytes.begin(), std::min(bytes.size(), ExitInfoRecord::kSize), r.data());
    return r;
  }
  ExitInfoRecord exitInfoBefore() {
    ExitInfoRecord r;
    std::copy_n(before.begin(), std::min(before.size(), ExitInfoRecord::kSize), r.data());
    return r;
  }
  size_t intruderLines() {
    return countOf(readBytes(system.intruderLog()), " tries to login but failed!");
  }

  support::TempDir temp_{"hotkeys"};
  const fs::path root = temp_.path();
  SampleDoor system;
  std::string before;
  std::unique_ptr<DoorProcess> door;
};

TEST_F(HotkeyProgramTest, QuitHandsTheCallerBackWithTheirTime) {
  runWithSysopKeys(kAltQ);
  ExitInfoRecord after = exitInfoAfter();
  EXPECT_EQ(after.minutesLeft(), exitInfoBefore().minutesLeft());
  EXPECT_EQ(after.security(), exitInfoBefore().security());
  EXPECT_EQ(intruderLines(), 0u);
  EXPECT_EQ(door->fromDoor().find("granted"), std::string::npos);
}

TEST_F(HotkeyProgramTest, LockOutTakesLevelAndTimeAndSaysSo) {
  runWithSysopKeys(kAltL);
  ExitInfoRecord after = exitInfoAfter();
  EXPECT_EQ(after.security(), 0);
  EXPECT_EQ(after.minutesLeft(), 0);
  EXPECT_NE(door->fromDoor().find("suspended by the sysop"), std::string::npos);
  EXPECT_NE(readBytes(system.systemLog()).find("User disconnected after lockout message."),
            std::string::npos);
}

TEST_F(HotkeyProgramTest, OneMinuteLessIsCountedAsUsed) {
  runWithSysopKeys(kDown + kAltQ);
  ExitInfoRecord after = exitInfoAfter(), was = exitInfoBefore();
  EXPECT_EQ(after.minutesLeft(), was.minutesLeft() - 1);
  EXPECT_EQ(after.minutesUsed(), was.minutesUsed() + 1);
}

TEST_F(HotkeyProgramTest, ShellRunsTheCommandProcessorAndTheDoorGoesOn) {
  const fs::path marker = root / "shell-ran";
  const fs::path shell = root / "shell.sh";
  writeBytes(shell, "#!/bin/sh\necho ran > '" + marker.string() + "'\n");
  ::chmod(shell.c_str(), 0755);
  ::setenv("COMSPEC", shell.c_str(), 1);
  // The shell first. The caller is sent a line break before the shell and
  // one after it, when the sysop's keyboard is the door's again: then, with
  // the shell's work done, the quit.
  const std::string lineEnds = "\r\n\r\n";
  Step quit{lineEnds, Step::kConsoleKeys, kAltQ};
  quit.ready = [&] { return fs::exists(marker); };
  runWithSysopKeys(kAltJ, {Step{lineEnds, Step::kRun}, quit});
  ::unsetenv("COMSPEC");
  EXPECT_EQ(readBytes(marker), "ran\n");
  ExitInfoRecord after = exitInfoAfter();
  EXPECT_EQ(after.minutesLeft(), exitInfoBefore().minutesLeft());
}

}  // namespace
}  // namespace vesk::testing
