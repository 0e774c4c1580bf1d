// The public door API run over the simulated platform on a sample BBS: what
// a door body sees of its caller, what its output and key reads do on the
// line, and how every way of ending comes back from runDoor's core.
#include "vesk/door.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/door_access.h"
#include "api/door_command_line.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "support/drop_file_texts.h"
#include "support/files.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using support::readBytes;
using support::writeBytes;

class DoorApiTest : public ::testing::Test {
 protected:
  // A remote ANSI caller at 9600 baud on COM1, the door's program in door/.
  void SetUp() override { writeSystem(9600); }

  void writeSystem(uint16_t baud) {
    sample::SampleOptions o;
    o.baud = baud;
    o.gateDir = (tmp / "door").string();
    bbs = sample::writeSampleBbs((tmp / "bbs").string(), o);
    sim.proc().programPath_ = (tmp / "door" / "wall").string();
    sim.proc().env["RA"] = bbs.dir;
    cwd.emplace(bbs.startDir);
  }

  int run(const DoorBody& body, std::vector<std::string> args = {}) {
    return DoorAccess::run(sim, std::move(args), body);
  }

  support::TempDir tmp{"api"};
  sample::SampleBbs bbs;
  platform::SimPlatform sim;
  std::optional<support::CurrentDir> cwd;
  support::CoutCapture captured;
};

TEST_F(DoorApiTest, BodySeesTheCallerAndItsTextReachesTheLine) {
  CallerInfo seen;
  std::string programDir, nodeDir, bbsDir;
  std::vector<std::string> args;
  int minutes = -1;
  const int code = run(
      [&](Door& door) {
        seen = door.caller();
        programDir = door.programDirectory();
        nodeDir = door.nodeDirectory();
        bbsDir = door.bbsDirectory();
        args = door.arguments();
        minutes = door.minutesLeft();
        door.clearScreen();
        door.setColor(Color::Yellow, Color::Blue);
        door.moveCursor(10, 5);
        door.writeLine("Hello, " + door.caller().name);
        door.write("one `` backquote");
        door.writeLiteral("|`X``\x0c\x06N\x16\x01|");
      },
      {"extra"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.name, bbs.caller.name);
  EXPECT_EQ(seen.handle, bbs.caller.handle);
  EXPECT_EQ(seen.security, bbs.caller.security);
  EXPECT_EQ(seen.baud, 9600u);
  EXPECT_FALSE(seen.local);
  EXPECT_TRUE(seen.ansi);
  EXPECT_EQ(seen.node, 1u);
  EXPECT_EQ(minutes, 60);
  EXPECT_EQ(args, std::vector<std::string>{"extra"});
  EXPECT_EQ(programDir, (tmp / "door").string() + "/");
  EXPECT_EQ(nodeDir, fs::path(bbs.startDir).lexically_normal().string());
  EXPECT_EQ(bbsDir, bbs.dir);

  const std::string& sent = sim.line.sent;
  EXPECT_NE(sent.find("Hello, " + bbs.caller.name + "\r\n"), std::string::npos);
  EXPECT_NE(sent.find("one ` backquote"), std::string::npos);
  // Another caller's text: codes shown as typed, control characters as "?".
  EXPECT_NE(sent.find("|`X``??N??|"), std::string::npos) << sent;
  // Yellow on blue and the cursor at column 10, row 5, in ANSI.
  EXPECT_NE(sent.find("\x1b[5;10H"), std::string::npos) << sent;
  EXPECT_EQ(sim.console().cell(9, 4).ch, 'H');
  EXPECT_EQ(sim.console().cell(9, 4).attr, 0x1E);
}

TEST_F(DoorApiTest, KeysAndLinesComeFromCallerAndSysopWithHotkeysRunning) {
  sim.keys().pressExtended(72);  // the sysop's Up: a hotkey, one minute more
  sim.keys().press('L');
  sim.line.type("q\x1b[B");             // the caller's q and Down key
  sim.line.type("abc\bdefghij\r");      // a line longer than the field
  std::vector<int> keys;
  std::string line;
  int after = 0;
  run([&](Door& door) {
    for (int i = 0; i < 3; ++i) keys.push_back(door.getKey());
    after = door.minutesLeft();
    line = door.readLine(6);
  });
  // The hotkey never reaches the door; local and caller keys interleave.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<int>{'L', 'q', key::kDown}));
  EXPECT_EQ(after, 61);  // the sample caller came with 60
  EXPECT_EQ(line, "abdefg");
  EXPECT_NE(sim.line.sent.find("abc\b \bdefg\r\n"), std::string::npos);
}

std::string consoleRow(platform::SimPlatform& sim, int row) {
  std::string text;
  for (int col = 0; col < platform::Console::kColumns; ++col) {
    text.push_back(static_cast<char>(sim.console().cell(col, row).ch));
  }
  return text;
}

TEST_F(DoorApiTest, TheDoorsCreditsAreOnTheSysopsStatusPage) {
  std::string shownAfterKey, shownAfterChange;
  run([&](Door& door) {
    door.setStatusCredits("Wall of One-Liners 1.0", "by a door author");
    sim.keys().pressExtended(64);  // F6: the credits page
    sim.keys().press('x');
    door.getKey();
    shownAfterKey = consoleRow(sim, 23) + consoleRow(sim, 24);
    door.setStatusCredits("Wall 1.1", "");
    shownAfterChange = consoleRow(sim, 23);
  });
  EXPECT_NE(shownAfterKey.find("Wall of One-Liners 1.0"), std::string::npos) << shownAfterKey;
  EXPECT_NE(shownAfterKey.find("by a door author"), std::string::npos) << shownAfterKey;
  EXPECT_NE(shownAfterChange.find("Wall 1.1"), std::string::npos) << shownAfterChange;
  EXPECT_EQ(shownAfterChange.find("One-Liners"), std::string::npos) << shownAfterChange;
}

TEST_F(DoorApiTest, SecretsAreEchoedAsTheMaskOnly) {
  sim.line.type("op\x1b[Aen\bn sesame\r");  // an Up key and a backspace inside
  sim.line.type("quiet\r");
  std::string masked, unseen;
  run([&](Door& door) {
    masked = door.readSecret(9);
    unseen = door.readSecret(10, '\0');
  });
  EXPECT_EQ(masked, "open sesa");
  EXPECT_EQ(unseen, "quiet");
  const std::string& sent = sim.line.sent;
  EXPECT_EQ(sent.find("sesa"), std::string::npos);
  EXPECT_EQ(sent.find("quiet"), std::string::npos);
  EXPECT_NE(sent.find("****\b \b******\r\n\r\n"), std::string::npos) << sent;
}

TEST_F(DoorApiTest, EveryEndComesBackAsAnExitCodeAndWritesTheRecordBack) {
  struct Case {
    const char* what;
    DoorBody body;
    int code;
  };
  bool afterEnd = false;
  const std::vector<Case> cases = {
      {"end", [&](Door& door) { door.end(7); afterEnd = true; }, 7},
      {"exception", [](Door&) { throw std::runtime_error("a bug"); }, 255},
      {"carrier lost while waiting",
       [&](Door& door) {
         sim.line.carrier = false;
         door.getKey();
         afterEnd = true;
       },
       0},
      {"hang up",
       [&](Door& door) {
         door.write("bye");
         door.hangUp();
       },
       0},
      {"sysop hangs up (Alt-H)",
       [&](Door& door) {
         sim.keys().pressExtended(35);
         door.getKey();
         afterEnd = true;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record as the BBS wrote it, without a time of writing.
    const fs::path exitInfo = fs::path(bbs.startDir) / "EXITINFO.BBS";
    std::string before = readBytes(exitInfo);
    ASSERT_GT(before.size(), 1312u);
    before[1307] = 0;
    writeBytes(exitInfo, before);
    platform::SimPlatform fresh;
    fresh.proc().programPath_ = sim.proc().programPath_;
    fresh.proc().env = sim.proc().env;
    afterEnd = false;
    std::optional<int> endSeen;
    const auto body = [&](Door& door) {
      // What the BBS gets back is settled at the end, whatever the end.
      door.atEnd([&](Door& ending, int code) {
        endSeen = code;
        ending.setMinutesLeft(0);
        throw std::runtime_error("ignored");
      });
      c.body(door);
    };
    EXPECT_EQ(DoorAccess::run(fresh, {}, body), c.code);
    EXPECT_EQ(endSeen, c.code);
    EXPECT_FALSE(afterEnd);
    if (std::string(c.what) == "hang up") {
      EXPECT_FALSE(fresh.line.dtr);
      EXPECT_FALSE(fresh.line.carrier);
      EXPECT_EQ(fresh.line.sent.substr(fresh.line.sent.size() - 3), "bye");
    }
    // The end-of-program handling ran: the record was written back stamped
    // with the time of writing.
    const std::string after = readBytes(exitInfo);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[1307], 5);
    EXPECT_EQ(after[1310], ':');
    EXPECT_EQ(after[1293], 0);  // minutesLeft, as the end action set it
    EXPECT_EQ(after[1294], 0);
  }
}

TEST_F(DoorApiTest, ADropFileGivesTheCallerOnOtherHosts) {
  // No RemoteAccess system: the host wrote a DOOR.SYS somewhere of its own.
  sim.proc().env.erase("RA");
  fs::remove(fs::path(bbs.startDir) / "EXITINFO.BBS");
  const fs::path dropFile = tmp / "host" / "DOOR.SYS";
  writeBytes(dropFile, support::joinLines(support::doorSysLines()));
  for (bool asOption : {true, false}) {
    SCOPED_TRACE(asOption ? "--dropfile" : "an argument");
    platform::SimPlatform fresh;
    fresh.proc().programPath_ = sim.proc().programPath_;
    CallerInfo seen;
    int minutes = 0;
    const auto body = [&](Door& door) {
      seen = door.caller();
      minutes = door.minutesLeft();
    };
    const int code =
        asOption ? DoorAccess::run(fresh, {}, body, dropFile.string())
                 : DoorAccess::run(fresh, {"-1", dropFile.string()}, body);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen.name, "Ann Caller");
    EXPECT_EQ(seen.security, 30u);
    EXPECT_EQ(seen.node, 3u);
    EXPECT_EQ(minutes, 45);
  }
}

TEST_F(DoorApiTest, NoBbsFoundEndsWithoutRunningTheBody) {
  sim.proc().env.erase("RA");
  fs::remove(fs::path(bbs.startDir) / "CONFIG.RA");
  bool ran = false;
  EXPECT_EQ(run([&](Door&) { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

TEST_F(DoorApiTest, HangUpEndsInBoundedTimeWhenTheModemKeepsTheCarrier) {
  sim.line.dropCarrierOnDtr = false;
  uint64_t hangUpAt = 0;
  EXPECT_EQ(run([&](Door& door) {
              hangUpAt = sim.simClock().elapsedMs();
              door.hangUp();
            }),
            0);
  EXPECT_FALSE(sim.line.dtr);
  EXPECT_FALSE(sim.line.open);
  const uint64_t waited = sim.simClock().elapsedMs() - hangUpAt;
  EXPECT_GE(waited, 2900u);
  EXPECT_LE(waited, 4000u);
}

TEST_F(DoorApiTest, NoTimeLeftEndsTheDoorWithNoTimeForTheBbs) {
  int set = 0;
  bool afterNoTime = false;
  EXPECT_EQ(run([&](Door& door) {
              door.setMinutesLeft(30);
              set = door.minutesLeft();
              door.setMinutesLeft(0);
              afterNoTime = true;
            }),
            0);
  EXPECT_EQ(set, 30);
  EXPECT_FALSE(afterNoTime);
  const std::string record = readBytes(fs::path(bbs.startDir) / "EXITINFO.BBS");
  ASSERT_GT(record.size(), 1294u);
  EXPECT_EQ(record[1293], 0);
  EXPECT_EQ(record[1294], 0);
}

TEST_F(DoorApiTest, ACallerWhoseTimeWasTakenGoesBackWithNone) {
  // All the time is taken (as the sysop's Down key can); the door ends as
  // the next minute passes.
  bool afterWait = false;
  EXPECT_EQ(run([&](Door& door) {
              door.addMinutes(-door.minutesLeft());
              door.getKey();
              afterWait = true;
            }),
            0);
  EXPECT_FALSE(afterWait);
  const std::string record = readBytes(fs::path(bbs.startDir) / "EXITINFO.BBS");
  ASSERT_GT(record.size(), 1294u);
  // Not the count below 0 (65535), which the BBS would take as time.
  EXPECT_EQ(static_cast<uint8_t>(record[1293]), 0);
  EXPECT_EQ(static_cast<uint8_t>(record[1294]), 0);
}

TEST_F(DoorApiTest, TimeLogAndProgramsKeepTheSessionGoing) {
  std::string recordSeenByProgram;
  sim.proc().onRun = [&](const platform::RunRequest&) {
    recordSeenByProgram = readBytes(fs::path(bbs.startDir) / "EXITINFO.BBS");
    return 0;
  };
  int after = 0;
  bool afterProgram = false;
  run([&](Door& door) {
    door.addMinutes(5);
    after = door.minutesLeft();
    door.log("wall: a line was posted");
    door.runProgram("/usr/bin/tool *N x");
    afterProgram = true;
  });
  EXPECT_EQ(after, 65);
  EXPECT_NE(readBytes(bbs.dir + "RA.LOG").find("wall: a line was posted\r\n"), std::string::npos);
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_EQ(sim.proc().runs[0].program, "/usr/bin/tool");
  EXPECT_EQ(sim.proc().runs[0].arguments, (std::vector<std::string>{"1", "x"}));
  // The program found the caller's record written for it, time given included.
  ASSERT_GT(recordSeenByProgram.size(), 1294u);
  EXPECT_EQ(static_cast<uint8_t>(recordSeenByProgram[1293]), 65);
  EXPECT_TRUE(afterProgram);
}

TEST_F(DoorApiTest, SharedFilesAreAppendedWholeAndReadWithABound) {
  const std::string path = (tmp / "door" / "wall.dat").string();
  std::optional<std::string> missing, tail, whole, config, tooLarge, missingWhole;
  bool replaced = false;
  run([&](Door& door) {
    missing = door.readFileTail(path, 100);
    EXPECT_TRUE(door.appendToFile(path, "first\n"));
    EXPECT_TRUE(door.appendToFile(path, std::string(1000, 'x') + "\nlast\n"));
    tail = door.readFileTail(path, 8);
    replaced = door.replaceFile(path, "new\n");
    whole = door.readFileTail(path, 100);
    EXPECT_FALSE(door.appendToFile((tmp / "no" / "such" / "dir").string(), "x"));
    writeBytes(tmp / "door" / "wall.cfg", "12345678");
    config = door.readFile((tmp / "door" / "wall.cfg").string(), 8);
    tooLarge = door.readFile((tmp / "door" / "wall.cfg").string(), 7);
    missingWhole = door.readFile((tmp / "door" / "none.cfg").string(), 100);
  });
  EXPECT_EQ(config.value_or("?"), "12345678");
  EXPECT_FALSE(tooLarge.has_value());
  EXPECT_FALSE(missingWhole.has_value());
  EXPECT_FALSE(missing.has_value());
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail, "xx\nlast\n");
  EXPECT_TRUE(replaced);
  EXPECT_EQ(whole.value_or("?"), "new\n");
}

TEST_F(DoorApiTest, NodeFilesRefuseLinksAndFifosButInstalledFilesMayBeLinks) {
  const fs::path secret = tmp / "door" / "secret.cfg";
  writeBytes(secret, "password\n");
  const fs::path link = tmp / "door" / "wall.dat";
  fs::create_symlink(secret, link);
  const fs::path fifo = tmp / "door" / "fifo.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A file the sysop installs may be kept behind a link.
  fs::create_symlink(secret, tmp / "door" / "config-link");
  std::optional<std::string> throughLink, fromFifo, config;
  bool appended = true;
  run([&](Door& door) {
    appended = door.appendToFile(link.string(), "x\n");
    throughLink = door.readFileTail(link.string(), 100);
    fromFifo = door.readFileTail(fifo.string(), 100);
    config = door.readFile((tmp / "door" / "config-link").string(), 100);
  });
  EXPECT_FALSE(appended);
  EXPECT_FALSE(throughLink.has_value());
  EXPECT_FALSE(fromFifo.has_value());
  EXPECT_EQ(readBytes(secret), "password\n");
  EXPECT_EQ(config.value_or("?"), "password\n");
}

TEST_F(DoorApiTest, DisplayFilesAreFoundByBaseName) {
  writeBytes(tmp / "door" / "WELCOME.ANS", "\x1b[1;33mwelcome in ansi\r\n");
  writeBytes(tmp / "door" / "WELCOME.ASC", "welcome in plain\r\n");
  ShowResult shown = ShowResult::NotFound, missing = ShowResult::Shown;
  ShowResult stopped = ShowResult::Shown, unstoppable = ShowResult::Stopped;
  run([&](Door& door) {
    shown = door.showFile("WELCOME", false);
    missing = door.showFile("NOSUCH", false);
    sim.line.type("s");
    stopped = door.showFile("WELCOME", false);
    sim.line.type("s");
    unstoppable = door.showFile("WELCOME", false, "");
  });
  EXPECT_EQ(shown, ShowResult::Shown);
  EXPECT_EQ(missing, ShowResult::NotFound);
  EXPECT_EQ(stopped, ShowResult::Stopped);
  EXPECT_EQ(unstoppable, ShowResult::Shown);
  EXPECT_NE(sim.line.sent.find("welcome in ansi"), std::string::npos);
  EXPECT_EQ(sim.line.sent.find("welcome in plain"), std::string::npos);
}

TEST(DoorCommandLineTest, RuntimeOptionsAreTakenAndTheRestLeft) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    std::optional<std::string> port;
    std::string console;
    std::vector<std::string> rest;
  };
  const std::vector<Case> cases = {
      {{"d"}, true, std::nullopt, "", {}},
      {{"d", "--port", "telnet:5", "top"}, true, "telnet:5", "", {"top"}},
      {{"d", "-x", "--port=fd:3:utf8", "--console", "none"}, true, "fd:3:utf8", "none", {"-x"}},
      {{"d", "--", "--port", "x"}, true, std::nullopt, "", {"--port", "x"}},
      {{"d", "--portal"}, true, std::nullopt, "", {"--portal"}},
      {{"d", "--dropfile", "/n/DOOR.SYS", "7"}, true, std::nullopt, "", {"7"}},
      {{"d", "--port"}, false, std::nullopt, "", {}},
      {{"d", "--dropfile"}, false, std::nullopt, "", {}},
      {{"d", "--console="}, false, std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
    DoorCommandLine line;
    std::string error;
    const bool ok =
        parseDoorCommandLine(static_cast<int>(c.argv.size()), c.argv.data(), line, error);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(line.options.port, c.port);
    EXPECT_EQ(line.options.console, c.console);
    EXPECT_EQ(line.rest, c.rest);
    EXPECT_EQ(line.dropFile, c.argv.size() > 2 && std::string(c.argv[1]) == "--dropfile"
                                 ? c.argv[2]
                                 : "");
  }
}

}  // namespace
}  // namespace vesk
