#include "core/text_output.h"
#include "input/hotkeys.h"

#include <gtest/gtest.h>

#include <string>

#include "bbsfiles/node_files.h"
#include "input/keys.h"
#include "session/door_fixture.h"
#include "session/startup.h"

namespace vesk {
namespace {

using testing::DoorTest;

constexpr uint8_t kAltQ = 16, kAltO = 24, kAltS = 31, kAltG = 34, kAltH = 35, kAltJ = 36,
                  kAltL = 38, kAltN = 49, kUp = 72, kDown = 80, kAltF1 = 104;

// An opened door for a remote ANSI caller on COM2 with 45 minutes left.
class HotkeyTest : public DoorTest {
 protected:
  void open(bool local = false) {
    exitInfo.setBaud(local ? 0 : 19200);
    exitInfo.setSecurity(100);
    exitInfo.setAttribute(0x08);  // ANSI
    config.setLogPath((ra / "RA.LOG").string());
    writeSystem();
    initRuntime(*rt);
    openDoor(*rt);
    sim.line.sent.clear();
  }
  // The sysop presses an extended key and then `then` (read by the
  // procedure's own prompt); one poll dispatches it.
  void press(uint8_t scan, const std::string& then = "") {
    sim.keys().pressExtended(scan);
    for (char k : then) sim.keys().press(static_cast<uint8_t>(k));
    pollKeys(*rt);
  }
  DoorExit pressAndEnd(uint8_t scan) {
    return endOf([&] { press(scan); });
  }
  std::string logText() { return testing::readBytes(ra / "RA.LOG"); }
  uint16_t minutesLeft() { return rt->session.exitInfo.minutesLeft(); }
};

TEST_F(HotkeyTest, QuitEndsWithExitCodeZero) {
  open();
  DoorExit end = pressAndEnd(kAltQ);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.fatal);
}

TEST_F(HotkeyTest, HangUpLowersDtrForARemoteCallerAndEndsAtOnceForALocalOne) {
  open();
  press(kAltH);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
  // The next session tick notices the carrier gone.
  DoorExit end = endOf([&] { pollKeys(*rt); });
  EXPECT_EQ(end.code, 0);
}

TEST_F(HotkeyTest, HangUpAtTheLocalConsoleEndsTheProgram) {
  open(/*local=*/true);
  DoorExit end = pressAndEnd(kAltH);
  EXPECT_EQ(end.code, 0);
}

TEST_F(HotkeyTest, LockOutWithoutScreenShowsSuspensionTextAndTakesAllTime) {
  open();
  DoorExit end = pressAndEnd(kAltL);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(rt->session.exitInfo.security(), 0);
  EXPECT_EQ(minutesLeft(), 0);
  EXPECT_EQ(rt->session.exitInfo.minutesUsed(), 45);
  EXPECT_GE(sim.line.dtrLowered, 1);
  EXPECT_NE(sim.line.sent.find("Sorry, but your access to this system has been suspended by the sysop."),
            std::string::npos);
  EXPECT_NE(logText().find("User disconnected after lockout message."), std::string::npos);
}

TEST_F(HotkeyTest, LockOutWithItsScreenShowsOnlyTheScreen) {
  testing::writeBytes(node / "LOCKOUT.ANS", "You are locked out here.\r\n");
  open();
  DoorExit end = pressAndEnd(kAltL);
  EXPECT_EQ(end.code, 0);
  EXPECT_NE(sim.line.sent.find("You are locked out here."), std::string::npos);
  EXPECT_EQ(sim.line.sent.find("suspended by the sysop"), std::string::npos);
  EXPECT_EQ(rt->session.exitInfo.security(), 0);
  EXPECT_EQ(minutesLeft(), 0);
}

TEST_F(HotkeyTest, UpAndDownChangeTheTimeEvenWhenTheStatusLineIsLocked) {
  open();
  rt->session.statusLocked = true;
  press(kUp);
  EXPECT_EQ(minutesLeft(), 46);
  press(kDown);
  EXPECT_EQ(minutesLeft(), 45);
  press(kAltN);
  EXPECT_TRUE(rt->session.exitInfo.snFlag());
  press(kAltN);
  EXPECT_FALSE(rt->session.exitInfo.snFlag());
}

TEST_F(HotkeyTest, DownWithOneMinuteLeftEndsTheCall) {
  exitInfo.setMinutesLeft(1);
  open();
  DoorExit end = pressAndEnd(kDown);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(minutesLeft(), 0);
}

TEST_F(HotkeyTest, CallersCursorKeysAreOrdinaryKeys) {
  open();
  sim.line.type("\x1b[A");
  for (int i = 0; i < 5; ++i) pollKeys(*rt);
  EXPECT_EQ(minutesLeft(), 45);
}

TEST_F(HotkeyTest, PagingAndSecurityPromptsDoNothingWhileLocked) {
  open();
  rt->session.statusLocked = true;
  press(kAltO);
  press(kAltS);
  EXPECT_FALSE(testing::fs::exists(ra / "PAGESTAT.RA"));
  EXPECT_EQ(rt->session.exitInfo.security(), 100);
}

TEST_F(HotkeyTest, PagingPromptTakesLettersAndScanCodesAlike) {
  struct Case {
    std::string keys;
    uint8_t state;  // 0: unchanged
  };
  const Case cases[] = {
      {"h", 1},
      {std::string("\0\x48", 2), 1},  // Up arrow: scan code 72 is "H"
      {"xO", 2},
      {"n", 3},
      {"\x1b", 0},
  };
  open();
  for (const Case& c : cases) {
    writePageState(*rt, 2);
    press(kAltO, c.keys);
    EXPECT_EQ(readPageState(*rt), c.state ? c.state : 2) << c.keys;
    EXPECT_EQ(sim.keys().pending(), 0u);
  }
}

TEST_F(HotkeyTest, SecurityPromptEditsTheLevel) {
  struct Case {
    std::string keys;
    uint16_t level;
  };
  const Case cases[] = {
      {"50\r", 50},
      {"\r", 100},
      {"\b\r", 10},
      {"x7\r", 7},
      {"6553599\r", 65535},  // the digits that would pass 65535 are ignored
      {"42\x1b", 100},        // ESC changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    rt = std::make_unique<Runtime>(sim);
    open();
    press(kAltS, c.keys);
    EXPECT_EQ(rt->session.exitInfo.security(), c.level);
    EXPECT_EQ(sim.keys().pending(), 0u);
  }
}

// The paging and security prompts wait for the sysop's keys only as long
// as the door may run: a termination request ends the door, a terminal that
// went away cancels the prompt.
TEST_F(HotkeyTest, SysopPromptsEndOnATerminationRequestOrAGoneTerminal) {
  for (uint8_t prompt : {kAltO, kAltS}) {
    SCOPED_TRACE(int(prompt));
    rt = std::make_unique<Runtime>(sim);
    sim.proc().terminate = false;
    open();
    const uint64_t start = sim.simClock().elapsedMs();
    sim.line.type("zz");  // caller bytes wait unread while the prompt waits
    sim.at(start + 2000, [this] { sim.proc().terminate = true; });
    DoorExit end = endOf([&] { press(prompt); });
    EXPECT_EQ(end.code, 0);
    EXPECT_LT(sim.simClock().elapsedMs() - start, 3000u);
    EXPECT_NE(logText().find("Door ended by a termination signal."), std::string::npos);
  }
  sim.proc().terminate = false;
  rt = std::make_unique<Runtime>(sim);
  open();
  writePageState(*rt, 2);
  sim.keys().hungUp = true;
  press(kAltO);
  press(kAltS);
  EXPECT_EQ(readPageState(*rt), 2);
  EXPECT_EQ(rt->session.exitInfo.security(), 100);
}

// Nor does it start a shell command (^X) that would swallow what the door
// writes next.
TEST_F(HotkeyTest, LineNoiseNeverSendsTheTextDevicesCodes) {
  config.setAllowShellCodes(true);
  open();
  for (int round = 0; round < 20; ++round) {
    sim.line.sent.clear();
    press(kAltG);
    writeText(*rt, "[next]");
    const std::string& sent = sim.line.sent;
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(sent.substr(sent.size() - std::min<size_t>(sent.size(), 6)), "[next]")
        << "round " << round;
    for (char c : std::string("`\x01\x06\x0b\x0c\x11\x13\x16\x17\x18\x19\x1a")) {
      EXPECT_EQ(sent.find(c), std::string::npos) << "code " << int(c) << " in round " << round;
    }
  }
}

TEST_F(HotkeyTest, FunctionKeyMacros) {
  config.setFunctionKey(1, "  ?not a macro ");
  config.setFunctionKey(2, "#MACRO");
  config.setFunctionKey(3, "/bin/echo *N");
  testing::writeBytes(node / "MACRO.ANS", "macro screen shown\r\n");
  open();
  press(kAltF1);
  EXPECT_TRUE(sim.line.sent.empty());
  EXPECT_TRUE(sim.proc().runs.empty());
  press(kAltF1 + 1);
  EXPECT_NE(sim.line.sent.find("macro screen shown"), std::string::npos);
  EXPECT_TRUE(sim.proc().runs.empty());
  press(kAltF1 + 2);
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_EQ(sim.proc().runs[0].arguments,
            std::vector<std::string>{std::to_string(rt->session.nodeNumber)});
}

TEST_F(HotkeyTest, ShellRunsTheCommandProcessorAndRestoresTheScreen) {
  sim.proc().env["COMSPEC"] = "/bin/sh";
  open();
  writeText(*rt, "before the shell");
  const auto before = sim.console().rowChars(0);
  press(kAltJ);
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_EQ(sim.proc().runs[0].program, "/bin/sh");
  EXPECT_EQ(sim.console().rowChars(0), before);
}

}  // namespace
}  // namespace vesk
