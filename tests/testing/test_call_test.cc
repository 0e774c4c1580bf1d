// The door test kit as a door author uses it: the script acts at the
// moments it names, in virtual time; a run reports the caller's screen, the
// record, the log and the end; the caller set up is the one the door sees.
#include "vesk/testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::testing {
namespace {

int secondOfDay(const Door& door) {
  const DateTime t = door.now();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

TEST(TestCallTest, APromptIsAnsweredWhenItIsDrawnAgainNotWhileItStaysOnTheScreen) {
  // Each answer is echoed on the prompt's row, the door pauses, and the
  // prompt is drawn again: on a new row, then over itself.
  TestCall call;
  call.whenShown("Choice: ").type("1").whenShown("Choice: ").type("2").whenShown("Choice: ")
      .type("3");
  std::vector<int> keys;
  std::vector<bool> typedAhead;
  const CallResult result = call.run([&](Door& door) {
    for (int i = 0; i < 3; ++i) {
      if (i == 2) door.moveCursor(1, 2);
      door.write("Choice: ");
      typedAhead.push_back(door.keyWaiting());
      keys.push_back(door.getKey());
      door.write(std::string(1, static_cast<char>(keys.back())));
      door.pause(2000);
      if (i == 0) door.writeLine();
    }
  });
  EXPECT_TRUE(result.scriptDone) << result.stepLeft;
  EXPECT_EQ(keys, (std::vector<int>{'1', '2', '3'}));
  EXPECT_EQ(typedAhead, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(result.screen.row(1).substr(0, 9), "Choice: 1");
  EXPECT_EQ(result.screen.row(2).substr(0, 9), "Choice: 3");
}

TEST(TestCallTest, StepsComeAtTheirVirtualMomentsAndTheClockRunsOnlyWhileTheDoorWaits) {
  TestCall call;
  call.after(90 * 1000).type("a\r").after(30 * 1000).type("b");
  int start = 0, line = 0, key = 0;
  std::string typed;
  const CallResult result = call.run([&](Door& door) {
    start = secondOfDay(door);
    typed = door.readLine();
    line = secondOfDay(door);
    door.getKey();
    key = secondOfDay(door);
  });
  EXPECT_EQ(start, 14 * 3600 + 5 * 60 + 9);  // the default start time
  EXPECT_EQ(typed, "a");
  EXPECT_NEAR(line - start, 90, 1);
  EXPECT_NEAR(key - line, 30, 1);
  EXPECT_NEAR(static_cast<double>(result.elapsedMs), 120 * 1000.0, 1000);
  // Two minutes went by: the caller goes back with two minutes fewer.
  EXPECT_EQ(result.record.minutesLeft, 58);
}

TEST(TestCallTest, EveryEndOfTheScriptEndsTheDoorAndTheRecordGoesBack) {
  struct Case {
    const char* what;
    std::function<void(TestCall&)> script;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"the caller hangs up", [](TestCall& c) { c.after(5000).hangUp(); }, 0},
      {"the host ends the door", [](TestCall& c) { c.after(5000).requestTermination(); }, 0},
      {"the sysop hangs up (Alt-H)", [](TestCall& c) { c.after(5000).sysopPresses(key::alt('H')); },
       0},
      {"the body ends it", [](TestCall& c) { c.after(5000).type("q"); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCall call;
    c.script(call);
    const CallResult result = call.run([](Door& door) {
      for (;;) {
        if (door.getKey() == 'q') door.end(3);
      }
    });
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(result.scriptDone) << result.stepLeft;
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.record.written);
    EXPECT_GE(result.elapsedMs, 5000u);
    EXPECT_LT(result.elapsedMs, 7000u);
  }
}

TEST(TestCallTest, TheCallersTimeRunsOutInVirtualTimeWithItsWarnings) {
  CallerSetup caller;
  caller.minutesLeft = 3;
  TestCall call(caller);
  // The caller keeps pressing keys, so only the time limit ends the call.
  call.after(30 * 1000).type("a").after(60 * 1000).type("b").after(60 * 1000).type("c");
  const CallResult result = call.run([](Door& door) {
    for (;;) door.getKey();
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.scriptDone) << result.stepLeft;
  EXPECT_NEAR(static_cast<double>(result.elapsedMs), 3 * 60 * 1000.0, 1000);
  const auto two = result.screen.find("WARNING -- Time remaining: 2 minutes!");
  const auto one = result.screen.find("WARNING -- Time remaining: 1 minutes!");
  const auto over = result.screen.find("Sorry, daily time limit exceeded -- call back tomorrow.");
  ASSERT_TRUE(two && one && over) << result.screen.text();
  EXPECT_LT((*two)[1], (*one)[1]);
  EXPECT_LT((*one)[1], (*over)[1]);
  EXPECT_TRUE(result.record.written);
  EXPECT_EQ(result.record.minutesLeft, 0);
}

TEST(TestCallTest, ADoorThatNeverEndsIsEndedAtTheTimeBound) {
  TestCall call;
  call.setTimeBound(2 * 60 * 1000);
  call.whenShown("never drawn").type("x");
  const CallResult result = call.run([](Door& door) {
    for (;;) door.pause(1000);
  });
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.scriptDone);
  EXPECT_EQ(result.stepLeft, "when shown \"never drawn\"");
  EXPECT_GE(result.elapsedMs, 2 * 60 * 1000u);
  EXPECT_LT(result.elapsedMs, 2 * 60 * 1000u + 2000);
  EXPECT_TRUE(result.record.written);
}

TEST(TestCallTest, TheDoorSeesTheCallerSetUpOnEachTerminalAndDropFile) {
  struct Case {
    Terminal terminal;
    DropFile dropFile;
    bool ansi, avatar;
  };
  for (const Case& c : {Case{Terminal::Ansi, DropFile::ExitInfo, true, false},
                        Case{Terminal::Avatar, DropFile::ExitInfo, false, true},
                        Case{Terminal::Plain, DropFile::ExitInfo, false, false},
                        Case{Terminal::Ansi, DropFile::Door32, true, false},
                        // The AVATAR line of DOOR32.SYS tells an ANSI terminal too.
                        Case{Terminal::Avatar, DropFile::Door32, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.terminal) * 10 + static_cast<int>(c.dropFile));
    CallerSetup setup;
    setup.name = "Zoe Quill";
    setup.handle = "Quill";
    setup.security = 150;
    setup.minutesLeft = 42;
    setup.terminal = c.terminal;
    setup.baud = 9600;
    setup.node = 3;
    setup.dropFile = c.dropFile;
    TestCall call(setup);
    call.setArguments({"--level", "2"});
    call.setEnvironment("DOOR_MODE", "test");
    CallerInfo seen;
    std::vector<std::string> arguments;
    std::optional<std::string> mode;
    int minutes = 0;
    bool remoteAccess = false;
    std::string nodeDir, bbsDir;
    const CallResult result = call.run([&](Door& door) {
      seen = door.caller();
      remoteAccess = door.remoteAccessSession();
      nodeDir = door.nodeDirectory();
      bbsDir = door.bbsDirectory();
      door.log("logged");
      arguments = door.arguments();
      mode = door.environment("DOOR_MODE");
      minutes = door.minutesLeft();
      door.clearScreen();
      door.moveCursor(30, 12);
      door.setColor(Color::LightRed, Color::Blue);
      door.write("centre stage");
    });
    EXPECT_EQ(seen.name, "Zoe Quill");
    EXPECT_EQ(seen.handle, "Quill");
    EXPECT_EQ(seen.security, 150);
    EXPECT_EQ(seen.node, 3u);
    EXPECT_EQ(seen.baud, 9600u);
    EXPECT_FALSE(seen.local);
    EXPECT_EQ(seen.ansi, c.ansi);
    EXPECT_EQ(seen.avatar, c.avatar);
    EXPECT_EQ(minutes, 42);
    EXPECT_EQ(arguments, (std::vector<std::string>{"--level", "2"}));
    EXPECT_EQ(mode, "test");
    EXPECT_EQ(nodeDir, call.nodeDirectory());
    if (c.dropFile == DropFile::ExitInfo) {
      EXPECT_TRUE(remoteAccess);
      EXPECT_EQ(bbsDir, call.bbsDirectory());
      EXPECT_TRUE(result.logged("logged"));
      EXPECT_TRUE(result.record.written);
    } else {
      EXPECT_FALSE(remoteAccess);
      EXPECT_EQ(call.bbsDirectory(), "");
      EXPECT_TRUE(result.log.empty());
      EXPECT_FALSE(result.record.written);
      EXPECT_EQ(result.record.minutesLeft, 42);
    }
    // Where the caller's terminal has the codes for it, the text is in its
    // place and colour; a plain terminal shows it where the cursor was.
    if (c.terminal == Terminal::Plain) {
      EXPECT_TRUE(result.screen.contains("centre stage")) << result.screen.text();
    } else {
      EXPECT_EQ(result.screen.row(12).substr(29, 12), "centre stage") << result.screen.text();
      EXPECT_EQ(result.screen.foreground(30, 12), Color::LightRed);
      EXPECT_EQ(result.screen.background(30, 12), Color::Blue);
      EXPECT_EQ(result.screen.cursorColumn, 42);
    }
  }
}

TEST(TestCallTest, ALocalSessionTakesTheTypedKeysFromTheSysopsKeyboard) {
  CallerSetup setup;
  setup.baud = 0;
  TestCall call(setup);
  call.whenShown("Name: ").type("sysop\r");
  std::string typed;
  bool local = false;
  const CallResult result = call.run([&](Door& door) {
    local = door.caller().local;
    door.write("Name: ");
    typed = door.readLine();
  });
  EXPECT_TRUE(local);
  EXPECT_EQ(typed, "sysop");
  EXPECT_TRUE(result.sent.empty());
  EXPECT_TRUE(result.console.contains("Name: sysop"));
}

TEST(TestCallTest, EachRunIsACallOfItsOwnOnTheSameBbs) {
  TestCall call;
  const std::string counter = call.programDirectory() + "calls.dat";
  const auto door = [&](Door& d) {
    const std::string calls = d.readFile(counter, 16).value_or("");
    d.replaceFile(counter, calls + "x");
    d.log("call " + std::to_string(calls.size() + 1));
    d.setMinutesLeft(d.minutesLeft() - 10);
  };
  const CallResult first = call.run(door);
  const CallResult second = call.run(door);
  EXPECT_EQ(first.log, std::vector<std::string>{first.log.front()});
  EXPECT_TRUE(first.logged("call 1"));
  EXPECT_EQ(second.log.size(), 1u);
  EXPECT_TRUE(second.logged("call 2"));
  // The drop files are the BBS's own for every call.
  EXPECT_EQ(first.record.minutesLeft, 50);
  EXPECT_EQ(second.record.minutesLeft, 50);
}

TEST(TestCallTest, ASetupThatCannotBeWrittenIsRefused) {
  const auto with = [](auto change) {
    CallerSetup setup;
    change(setup);
    return setup;
  };
  EXPECT_THROW(TestCall(with([](CallerSetup& s) { s.name = std::string(36, 'n'); })),
               std::invalid_argument);
  EXPECT_THROW(TestCall(with([](CallerSetup& s) { s.name.clear(); })), std::invalid_argument);
  EXPECT_THROW(TestCall(with([](CallerSetup& s) { s.node = 0; })), std::invalid_argument);
  EXPECT_THROW(TestCall(with([](CallerSetup& s) { s.minutesLeft = 70000; })),
               std::invalid_argument);
}

}  // namespace
}  // namespace vesk::testing
