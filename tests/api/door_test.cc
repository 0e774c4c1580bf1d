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
#include "core/door_exit.h"
#include "core/records.h"
#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "session/shutdown.h"
#include "session/startup.h"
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

  // The door finds the system in two ways that must agree: RA names the BBS directory, and the
  // current directory is the node's start directory, where EXITINFO.BBS lies. A baud of 0 would
  // make the caller a local log-on.
  void writeSystem(uint16_t baud) {
    sample::SampleOptions o;
    o.baud = baud;
    o.gateDir = (tmp / "door").string();
    bbs = sample::writeSampleBbs((tmp / "bbs").string(), o);
    sim.proc().programPath_ = (tmp / "door" / "wall").string();
    sim.proc().env["RA"] = bbs.dir;
    cwd.emplace(bbs.startDir);
  }

  // Uses the fixture's one platform, whose line, keys and clock keep their state after the run.
  // Tests that run the door several times make a new SimPlatform for each run instead.
  int run(const DoorBody& body, std::vector<std::string> args = {}) {
    return DoorAccess::run(sim, std::move(args), body);
  }

  support::TempDir tmp{"api"};
  sample::SampleBbs bbs;
  platform::SimPlatform sim;
  std::optional<support::CurrentDir> cwd;
};

// The body copies what it sees into locals, and the checks follow once the run has returned. That
// way the exit code, the bytes on the line and the console are judged together after the
// end-of-program handling.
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
        // The two control bytes on each side of the N come out as one "?" each, and both
        // backquotes stay. The write just before shows the contrast: there the doubled backquote
        // is a code that prints a single one.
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
  // The program directory is taken from programPath_, door/wall, without the file name and with
  // the closing slash kept, so a door can append a name to it directly.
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
  // Console cells count from 0 while moveCursor counts from 1, so column 10, row 5 is cell (9, 4),
  // where the H of "Hello" must stand.
  EXPECT_EQ(sim.console().cell(9, 4).ch, 'H');
  // The background is in the high half of the attribute and the foreground in the low half: blue 1
  // times 16 plus yellow 14 is 0x1E.
  EXPECT_EQ(sim.console().cell(9, 4).attr, 0x1E);
}

// Keys from both ends are queued before the door starts, so the reads find them waiting. Four key
// presses precede the line, but getKey returns three, because the sysop's Up is used up on the
// way.
TEST_F(DoorApiTest, KeysAndLinesComeFromCallerAndSysopWithHotkeysRunning) {
  sim.keys().pressExtended(72);  // the sysop's Up: a hotkey, one minute more
  sim.keys().press('L');
  sim.line.type("q\x1b[B");             // the caller's q and Down key
  // With a field of 6, "abc" loses its c to the backspace, "defg" fills the field to "abdefg", and
  // "hij" is dropped without an echo. Enter still ends the line.
  sim.line.type("abc\bdefghij\r");      // a line longer than the field
  std::vector<int> keys;
  std::string line;
  int after = 0;
  run([&](Door& door) {
    // The loop must take exactly the three keys meant for the door. One read fewer would leave a
    // key to turn up in the line read below, one more would eat the a of "abc".
    for (int i = 0; i < 3; ++i) keys.push_back(door.getKey());
    after = door.minutesLeft();
    line = door.readLine(6);
  });
  // The hotkey never reaches the door; local and caller keys interleave.
  std::sort(keys.begin(), keys.end());
  // Sorting removes the order in which the two sources were served, which the test leaves open.
  // The expected list is therefore in ascending order, with the extended key, above all plain
  // characters, at the end.
  EXPECT_EQ(keys, (std::vector<int>{'L', 'q', key::kDown}));
  EXPECT_EQ(after, 61);  // the sample caller came with 60
  EXPECT_EQ(line, "abdefg");
  // The echo shows the rubbed-out c as backspace, space, backspace and stops after the g, so the
  // dropped keys are absent from the line as well as from the result.
  EXPECT_NE(sim.line.sent.find("abc\b \bdefg\r\n"), std::string::npos);
}

// Reads one console row as text, without its colours. Rows count from 0, so the status line's two
// rows are 23 and 24, and the result has one character for each column, blanks included.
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
    // A hotkey is served during a key read, not when it is pressed. The x behind it gives getKey
    // something to return, and by then the page has been drawn.
    sim.keys().pressExtended(64);  // F6: the credits page
    sim.keys().press('x');
    door.getKey();
    shownAfterKey = consoleRow(sim, 23) + consoleRow(sim, 24);
    // No key is read after this call, so the new text can be on row 23 only if setting the credits
    // redraws the page already showing.
    door.setStatusCredits("Wall 1.1", "");
    shownAfterChange = consoleRow(sim, 23);
  });
  EXPECT_NE(shownAfterKey.find("Wall of One-Liners 1.0"), std::string::npos) << shownAfterKey;
  EXPECT_NE(shownAfterKey.find("by a door author"), std::string::npos) << shownAfterKey;
  EXPECT_NE(shownAfterChange.find("Wall 1.1"), std::string::npos) << shownAfterChange;
  // The new title is shorter than the old one. Had the row not been cleared or filled to its end,
  // the tail of "Wall of One-Liners 1.0" would still be found here.
  EXPECT_EQ(shownAfterChange.find("One-Liners"), std::string::npos) << shownAfterChange;
}

// The typed text comes to "open sesame": the Up key adds nothing and the second n replaces the one
// rubbed out. The field of 9 then cuts it to "open sesa".
TEST_F(DoorApiTest, SecretsAreEchoedAsTheMaskOnly) {
  sim.line.type("op\x1b[Aen\bn sesame\r");  // an Up key and a backspace inside
  sim.line.type("quiet\r");
  std::string masked, unseen;
  run([&](Door& door) {
    masked = door.readSecret(9);
    // A mask of zero echoes no character at all, so the caller sees just the line end for this
    // secret.
    unseen = door.readSecret(10, '\0');
  });
  EXPECT_EQ(masked, "open sesa");
  EXPECT_EQ(unseen, "quiet");
  const std::string& sent = sim.line.sent;
  EXPECT_EQ(sent.find("sesa"), std::string::npos);
  EXPECT_EQ(sent.find("quiet"), std::string::npos);
  // Four stars stand for "open", the backspace removes one, and six more stand for the second n
  // and " sesa". The second CR LF belongs to the unmasked read, with nothing between the two.
  EXPECT_NE(sent.find("****\b \b******\r\n\r\n"), std::string::npos) << sent;
}

// Each case ends the door in its own way, and the same checks then apply to all of them: the exit
// code, the end action's view of that code, and the record on disk.
TEST_F(DoorApiTest, EveryEndComesBackAsAnExitCodeAndWritesTheRecordBack) {
  struct Case {
    const char* what;
    DoorBody body;
    int code;
  };
  // Set by the statement after an ending call. It must stay false, because such a call leaves the
  // body by an exception and does not return to it.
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
    // The highest byte used below lies within these 1313, so a short or missing file stops the
    // test here instead of being indexed past its end.
    ASSERT_GT(before.size(), 1312u);
    // The byte is the length of a counted text. Setting it to 0 proves that a stamp found later
    // was written by this run, not by the case before it.
    before[1307] = 0;
    writeBytes(exitInfo, before);
    // A case may leave the carrier down or keys unread, so the next one starts on a new platform.
    // Program path and environment are carried over, since they lead to the same BBS.
    platform::SimPlatform fresh;
    fresh.proc().programPath_ = sim.proc().programPath_;
    fresh.proc().env = sim.proc().env;
    afterEnd = false;
    // Starts empty for each case, so an end action that was not called differs from one called
    // with code 0.
    std::optional<int> endSeen;
    // The end action is registered before the case's own body runs, since that body may not
    // return. What the action throws must change neither the exit code nor the record it has
    // already set.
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
      // The last three bytes sent are the door's own, so the text went out before the line dropped
      // and nothing followed it, such as a farewell or a colour code.
      EXPECT_EQ(fresh.line.sent.substr(fresh.line.sent.size() - 3), "bye");
    }
    // The end-of-program handling ran: the record was written back stamped
    // with the time of writing.
    const std::string after = readBytes(exitInfo);
    ASSERT_EQ(after.size(), before.size());
    // A length of 5 at 1307 puts the text at 1308 to 1312. Its third character is at 1310, where a
    // time written as hh:mm has its colon.
    EXPECT_EQ(after[1307], 5);
    EXPECT_EQ(after[1310], ':');
    // The minutes take two bytes, the low one first. Both are checked, since a count such as 256
    // has a low byte of 0 too.
    EXPECT_EQ(after[1293], 0);  // minutesLeft, as the end action set it
    EXPECT_EQ(after[1294], 0);
  }
}

// Removing both RA and EXITINFO.BBS leaves the drop file as the one source of the caller. Its path
// is given once as the option and once among the arguments, and both must yield the same caller.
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

// The exit code is 0 although the door never opened, so the code alone cannot tell this from a
// normal run. The flag set by the body is what shows the difference.
TEST_F(DoorApiTest, NoBbsFoundEndsWithoutRunningTheBody) {
  sim.proc().env.erase("RA");
  fs::remove(fs::path(bbs.startDir) / "CONFIG.RA");
  bool ran = false;
  EXPECT_EQ(run([&](Door&) { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

// The simulated modem ignores the lowered DTR, so the carrier that hangUp waits for to drop stays
// up. The wait has to end by itself after about three seconds, with the port closed.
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
  // Measured on the simulated clock after the run, so it includes the end-of-program handling. The
  // lower bound shows that the modem was given its time, the upper one that the wait is limited.
  const uint64_t waited = sim.simClock().elapsedMs() - hangUpAt;
  EXPECT_GE(waited, 2900u);
  EXPECT_LE(waited, 4000u);
}

TEST_F(DoorApiTest, HangUpGivesUpWaitingForTheCarrierOnATerminationRequest) {
  sim.line.dropCarrierOnDtr = false;
  uint64_t hangUpAt = 0;
  EXPECT_EQ(run([&](Door& door) {
              hangUpAt = sim.simClock().elapsedMs();
              // The request is raised before hangUp, so it is already pending when the wait for
              // the carrier starts. A total of at most 1000 ms, against at least 2900 without the
              // request, shows that the wait was cut short.
              sim.proc().terminate = true;
              door.hangUp();
            }),
            0);
  EXPECT_FALSE(sim.line.dtr);
  EXPECT_LE(sim.simClock().elapsedMs() - hangUpAt, 1000u);
}

// Setting 30 minutes returns to the door, setting 0 ends it there. The statement after it must not
// run, and the record must carry the 0 to the BBS.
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
              // Taking all the minutes this way returns to the door, unlike setMinutesLeft(0). The
              // end comes inside getKey below, which has no key to return and waits until the
              // minute changes.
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

// The simulated platform starts no process: onRun stands for the program and reads the record at
// the moment the program would. Its result of 0 is the program's exit code.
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
    // The "*N" is replaced by the node number, here 1, and the command is split at its spaces, so
    // the program gets "1" and "x" as separate arguments.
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
  // 60 minutes plus the 5 given make 65. Finding them here means that the record is written before
  // the program starts, not just when the door ends.
  EXPECT_EQ(static_cast<uint8_t>(recordSeenByProgram[1293]), 65);
  EXPECT_TRUE(afterProgram);
}

TEST_F(DoorApiTest, SharedFilesAreAppendedWholeAndReadWithABound) {
  const std::string path = (tmp / "door" / "wall.dat").string();
  std::optional<std::string> missing, tail, whole, config, tooLarge, missingWhole, anySize,
      generous;
  bool replaced = false;
  const int code = run([&](Door& door) {
    missing = door.readFileTail(path, 100);
    EXPECT_TRUE(door.appendToFile(path, "first\n"));
    EXPECT_TRUE(door.appendToFile(path, std::string(1000, 'x') + "\nlast\n"));
    // The bound counts bytes, not lines: "\nlast\n" takes 6 of the 8, so two x of the long line
    // before it come along.
    tail = door.readFileTail(path, 8);
    replaced = door.replaceFile(path, "new\n");
    whole = door.readFileTail(path, 100);
    // Missing directories are not created on the way to the file: the append fails and says so.
    EXPECT_FALSE(door.appendToFile((tmp / "no" / "such" / "dir").string(), "x"));
    writeBytes(tmp / "door" / "wall.cfg", "12345678");
    config = door.readFile((tmp / "door" / "wall.cfg").string(), 8);
    // A file one byte over the bound gives nothing at all, where readFileTail would give its end.
    // A configuration cut in the middle could otherwise pass for a complete one.
    tooLarge = door.readFile((tmp / "door" / "wall.cfg").string(), 7);
    missingWhole = door.readFile((tmp / "door" / "none.cfg").string(), 100);
    // A bound far above the file's size costs no more than the file.
    anySize = door.readFile((tmp / "door" / "wall.cfg").string(), SIZE_MAX);
    generous = door.readFile((tmp / "door" / "wall.cfg").string(), size_t{1} << 46);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(config.value_or("?"), "12345678");
  EXPECT_EQ(anySize.value_or("?"), "12345678");
  EXPECT_EQ(generous.value_or("?"), "12345678");
  EXPECT_FALSE(tooLarge.has_value());
  EXPECT_FALSE(missingWhole.has_value());
  EXPECT_FALSE(missing.has_value());
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail, "xx\nlast\n");
  EXPECT_TRUE(replaced);
  EXPECT_EQ(whole.value_or("?"), "new\n");
}

// Compares two kinds of file. Those the nodes write are refused when the name is a link or a FIFO,
// while one read with readFile may be reached through a link.
TEST_F(DoorApiTest, NodeFilesRefuseLinksAndFifosButInstalledFilesMayBeLinks) {
  const fs::path secret = tmp / "door" / "secret.cfg";
  writeBytes(secret, "password\n");
  const fs::path link = tmp / "door" / "wall.dat";
  fs::create_symlink(secret, link);
  const fs::path fifo = tmp / "door" / "fifo.dat";
  // Opening a FIFO for reading normally waits for a writer, and this one has none, so the door
  // must refuse it without waiting. The assertion matters because a missing file would give the
  // same empty result.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A file the sysop installs may be kept behind a link.
  fs::create_symlink(secret, tmp / "door" / "config-link");
  std::optional<std::string> throughLink, fromFifo, config;
  // Starts as true, the opposite of what is expected, so a body that was not run cannot pass for a
  // refused append.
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
  // The refusal has to come before anything is written: the file behind the link is unchanged.
  EXPECT_EQ(readBytes(secret), "password\n");
  EXPECT_EQ(config.value_or("?"), "password\n");
}

TEST_F(DoorApiTest, DisplayFilesAreFoundByBaseName) {
  writeBytes(tmp / "door" / "WELCOME.ANS", "\x1b[1;33mwelcome in ansi\r\n");
  writeBytes(tmp / "door" / "WELCOME.ASC", "welcome in plain\r\n");
  // Each result starts with a value the test does not expect, so a call that was skipped fails its
  // check.
  ShowResult shown = ShowResult::NotFound, missing = ShowResult::Shown;
  ShowResult stopped = ShowResult::Shown, unstoppable = ShowResult::Stopped;
  run([&](Door& door) {
    shown = door.showFile("WELCOME", false);
    missing = door.showFile("NOSUCH", false);
    // The s is typed before the file is shown, so it is already waiting when the output starts and
    // stops it without depending on timing.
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
  // Both files share the base name. The caller has ANSI, so the .ANS file is chosen, and the plain
  // one must not be sent in any of the showings.
  EXPECT_EQ(sim.line.sent.find("welcome in plain"), std::string::npos);
}

// A missing or cut record gives 0xFFFF, a value no test expects, so it cannot be mistaken for a
// caller with no time. The bytes are copied into the record type, which knows where the minutes
// are.
uint16_t minutesIn(const fs::path& exitInfo) {
  const std::string bytes = readBytes(exitInfo);
  if (bytes.size() < ExitInfoRecord::kSize) return 0xFFFF;
  ExitInfoRecord record;
  std::copy_n(bytes.begin(), ExitInfoRecord::kSize, record.data());
  return record.minutesLeft();
}

TEST_F(DoorApiTest, TheCallersNameAndSpeedComeFromTheirUserOnRecord) {
  const fs::path userOn = fs::path(bbs.dir) / "USERON.BBS";
  struct Case {
    const char* what;
    bool withRecord;
    uint16_t recordBaud;
    unsigned seenBaud;
  };
  // EXITINFO.BBS has the caller remote at 9600.
  for (const Case& c : {Case{"USERON.BBS names the caller", true, 19200, 19200},
                        Case{"no USERON.BBS record", false, 19200, 9600},
                        // A record left at speed 0 (a stale local log-on of
                        // the same user on another node) must not make a
                        // caller on the line look local.
                        Case{"a USERON.BBS record at speed 0", true, 0, 9600}}) {
    SCOPED_TRACE(c.what);
    const bool withRecord = c.withRecord;
    std::string slots = readBytes(userOn);
    ASSERT_GE(slots.size(), UserOnRecord::kSize);
    UserOnRecord mine;
    std::copy_n(slots.begin(), UserOnRecord::kSize, mine.data());
    // Both fields are set in every round, because the file still holds what the round before
    // wrote. The other slots go back unchanged. A foreign name makes the search for the caller
    // fail, which leaves the speed from EXITINFO.BBS.
    mine.setBaud(c.recordBaud);
    mine.setName(withRecord ? bbs.caller.name : "Somebody Else");
    std::copy_n(mine.data(), UserOnRecord::kSize, slots.begin());
    writeBytes(userOn, slots);
    platform::SimPlatform fresh;
    fresh.proc().programPath_ = sim.proc().programPath_;
    fresh.proc().env = sim.proc().env;
    CallerInfo seen;
    DoorAccess::run(fresh, {}, [&](Door& door) { seen = door.caller(); });
    EXPECT_EQ(seen.name, bbs.caller.name);
    // The record's speed wins when it names the caller and is not 0, as in the first case with
    // 19200. The other two fall back to 9600.
    EXPECT_EQ(seen.baud, c.seenBaud);
    EXPECT_FALSE(seen.local);
  }
}

TEST_F(DoorApiTest, TheBbsConfigurationAndUserFileAreReadAsTheBbsKeepsThem) {
  const std::string config = bbs.dir + "CONFIG.RA";
  const std::string users = bbs.dir + "USERS.BBS";
  // One byte short of a record is enough to make the read fail. It also checks that a failed read
  // leaves the caller's BbsConfig as it was, instead of filling it in part.
  writeBytes(tmp / "short.ra", readBytes(config).substr(0, RaConfigRecord::kSize - 1));
  // A user the BBS is adding at this moment: only part of the record is
  // there yet.
  RaUserRecord adding;
  adding.setName("Fay Newcomer");
  std::string growing = readBytes(users) + support::imageOf(adding).substr(0, 500);
  writeBytes(tmp / "GROWING.BBS", growing);

  BbsConfig read, untouched;
  untouched.systemDirectory = "unchanged";
  int readErr = -1, shortErr = -1, missingErr = -1;
  int foundErr = -1, absentErr = -1, partialErr = -1, missingUsersErr = -1;
  std::optional<UserEntry> found, absent, partial, missingUsers;
  run([&](Door& door) {
    readErr = door.readBbsConfig(config, read);
    shortErr = door.readBbsConfig((tmp / "short.ra").string(), untouched);
    missingErr = door.readBbsConfig((tmp / "none.ra").string(), untouched);
    foundErr = door.findUser(users, "Eun-ji Park", found);
    absentErr = door.findUser(users, "eun-ji park", absent);
    partialErr = door.findUser((tmp / "GROWING.BBS").string(), "Fay Newcomer", partial);
    // Filled on purpose before the search, so the check for an empty result shows that findUser
    // clears it when the file cannot be opened.
    missingUsers = UserEntry{};
    missingUsersErr = door.findUser((tmp / "NONE.BBS").string(), "Eun-ji Park", missingUsers);
  });
  EXPECT_EQ(readErr, 0);
  EXPECT_EQ(read.systemDirectory, bbs.dir);
  EXPECT_EQ(read.messageBaseDirectory, bbs.dir);
  EXPECT_EQ(shortErr, platform::kErrReadPastEnd);
  EXPECT_EQ(missingErr, platform::kErrFileNotFound);
  EXPECT_EQ(untouched.systemDirectory, "unchanged");

  EXPECT_EQ(foundErr, 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Eun-ji Park");
  EXPECT_EQ(found->handle, "Kite");
  EXPECT_EQ(found->security, 100u);
  EXPECT_EQ(absentErr, 0);
  EXPECT_FALSE(absent.has_value()) << "the name is matched exactly";
  // Reaching the incomplete record counts as the end of the file, not as an error: the result is 0
  // with no user found, as for a name that is not there.
  EXPECT_EQ(partialErr, 0);
  EXPECT_FALSE(partial.has_value()) << "a partial last record was read";
  EXPECT_EQ(missingUsersErr, platform::kErrFileNotFound);
  EXPECT_FALSE(missingUsers.has_value());
}

// The request is already set when findUser is called, and the search itself notices it and ends
// the door. The flag after the call therefore stays false, and the exit code is 0.
TEST_F(DoorApiTest, ATerminationRequestEndsTheDoorWhileTheUserFileIsSearched) {
  // However long the user file (a huge one planted at the name), a search
  // through it does not outlast the host's request to end.
  bool searched = false;
  EXPECT_EQ(run([&](Door& door) {
              sim.proc().terminate = true;
              std::optional<UserEntry> found;
              door.findUser(bbs.dir + "USERS.BBS", "Nobody Here", found);
              searched = true;
            }),
            0);
  EXPECT_FALSE(searched);
}

// One set of files is put through several calls to show that they differ about links: fileError
// and readFile follow one, while appendToFile and fileSize refuse it.
TEST_F(DoorApiTest, FileErrorsAreTheBbsToolsNumbers) {
  const fs::path dir = tmp / "door";
  writeBytes(dir / "big.cfg", "0123456789");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "big.cfg", dir / "link.cfg");
  int present = -1, missing = -1, noDir = -1, directory = -1, throughLink = -1;
  int tooLarge = -1, fits = -1, unreadable = -1, appendErr = -1, appendOk = -1;
  std::optional<std::uint64_t> size, linkSize, dirSize, missingSize;
  run([&](Door& door) {
    present = door.fileError((dir / "big.cfg").string());
    missing = door.fileError((dir / "none.cfg").string());
    // A missing directory has a number of its own, apart from a missing file in a directory that
    // exists, so a door can tell a wrong path from an absent file.
    noDir = door.fileError((dir / "nodir" / "x.cfg").string());
    directory = door.fileError((dir / "sub").string());
    throughLink = door.fileError((dir / "link.cfg").string());
    // The file has 10 bytes. A bound of 9 fails with the read-past-end number, and a bound of
    // exactly 10 is enough.
    EXPECT_FALSE(door.readFile((dir / "big.cfg").string(), 9, &tooLarge).has_value());
    EXPECT_TRUE(door.readFile((dir / "big.cfg").string(), 10, &fits).has_value());
    EXPECT_FALSE(door.readFile((dir / "none.cfg").string(), 10, &unreadable).has_value());
    EXPECT_FALSE(door.appendToFile((dir / "link.cfg").string(), "x", &appendErr));
    EXPECT_TRUE(door.appendToFile((dir / "new.log").string(), "x", &appendOk));
    size = door.fileSize((dir / "big.cfg").string());
    linkSize = door.fileSize((dir / "link.cfg").string());
    dirSize = door.fileSize((dir / "sub").string());
    missingSize = door.fileSize((dir / "none.cfg").string());
  });
  EXPECT_EQ(present, 0);
  EXPECT_EQ(missing, platform::kErrFileNotFound);
  EXPECT_EQ(noDir, platform::kErrPathNotFound);
  EXPECT_EQ(directory, platform::kErrAccessDenied);
  EXPECT_EQ(throughLink, 0);
  EXPECT_EQ(tooLarge, platform::kErrReadPastEnd);
  EXPECT_EQ(fits, 0);
  EXPECT_EQ(unreadable, platform::kErrFileNotFound);
  EXPECT_EQ(appendErr, platform::kErrAccessDenied);
  EXPECT_EQ(appendOk, 0);
  // The size is given for the plain file alone. The link, the directory and the missing name yield
  // no value, not a size of 0, which would look like an empty file.
  EXPECT_EQ(size, std::optional<std::uint64_t>(10));
  EXPECT_FALSE(linkSize.has_value());
  EXPECT_FALSE(dirSize.has_value());
  EXPECT_FALSE(missingSize.has_value());
}

TEST_F(DoorApiTest, ATakenFileLeavesItsNameFreeForTheNodesAppends) {
  const fs::path dir = tmp / "nodes";
  fs::create_directories(dir);
  const fs::path events = dir / "events.log";
  const fs::path secret = dir / "secret.cfg";
  writeBytes(secret, "password\n");
  fs::create_symlink(secret, dir / "planted.log");
  std::optional<std::string> whole, tail, missing, planted, fresh;
  run([&](Door& door) {
    door.appendToFile(events.string(), "one\n");
    door.appendToFile(events.string(), "two\n");
    whole = door.takeFile(events.string(), 100);
    // Another node's line after the take starts a file of its own.
    door.appendToFile(events.string(), "three\n");
    door.appendToFile(events.string(), "four\n");
    // The file now holds "three\nfour\n", 11 bytes. The bound of 5 returns the last five, and
    // "three\n" goes with the file: the next take finds nothing.
    tail = door.takeFile(events.string(), 5);
    missing = door.takeFile(events.string(), 100);
    planted = door.takeFile((dir / "planted.log").string(), 100);
    door.appendToFile(events.string(), "five\n");
  });
  EXPECT_EQ(whole.value_or("?"), "one\ntwo\n");
  EXPECT_EQ(tail.value_or("?"), "four\n");
  EXPECT_FALSE(missing.has_value());
  EXPECT_FALSE(planted.has_value());
  EXPECT_EQ(readBytes(secret), "password\n");
  EXPECT_EQ(readBytes(events), "five\n");
  // Nothing of the taken files is left behind under the names they had.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before they are compared. The
  // refused link is still among them, which shows that takeFile did not remove it.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"events.log", "planted.log", "secret.cfg"}));
}

TEST_F(DoorApiTest, TheStatusLineShowsTheDoorsPagesAndKeys) {
  std::string helpShown, helpChanged, afterLockedKey, afterPage0, afterUnlockedKey;
  int keyAfterDisable = 0;
  run([&](Door& door) {
    // The second text is ten characters wider than the screen. It must be cut at 80, as running on
    // would disturb what follows the row.
    door.setStatusHelp("ALT: [Q]uit to BBS", std::string(90, 'x'));
    door.showStatusPage(9);
    // The bar between the rows marks where the lower one starts, so the search below also proves
    // that its text begins in the first column.
    helpShown = consoleRow(sim, 23) + "|" + consoleRow(sim, 24);
    door.setStatusHelp("ALT: [H]angup", "");
    helpChanged = consoleRow(sim, 23);
    // Locked: the sysop's F1 changes nothing.
    door.showStatusPage(10, true);
    // F1 would bring up another page if the keys were not locked. The a lets getKey return after
    // the hotkey has been dealt with.
    sim.keys().pressExtended(59);
    sim.keys().press('a');
    door.getKey();
    afterLockedKey = consoleRow(sim, 23);
    // Neither 0 nor 11 brings up a page: the blank one chosen before is still standing afterwards.
    door.showStatusPage(0);
    door.showStatusPage(11);
    afterPage0 = consoleRow(sim, 23);
    door.showStatusPage(10, false);
    sim.keys().pressExtended(60);  // F2, unlocked again
    sim.keys().press('b');
    door.getKey();
    afterUnlockedKey = consoleRow(sim, 23);
    // The sysop's Alt-J (a shell) is turned off and reaches the door.
    door.disableSysopKey(key::alt('j'));
    door.disableSysopKey('j');  // no extended key: nothing happens
    // The scan code of Alt-J. Once turned off as a hotkey it reaches the door as an extended key,
    // kExtended plus 36, and no shell is started.
    sim.keys().pressExtended(36);
    keyAfterDisable = door.getKey();
  });
  EXPECT_NE(helpShown.find("ALT: [Q]uit to BBS"), std::string::npos) << helpShown;
  EXPECT_NE(helpShown.find("|" + std::string(80, 'x')), std::string::npos) << helpShown;
  EXPECT_NE(helpChanged.find("ALT: [H]angup"), std::string::npos) << helpChanged;
  EXPECT_EQ(afterLockedKey, std::string(80, ' '));
  EXPECT_EQ(afterPage0, std::string(80, ' '));
  EXPECT_NE(afterUnlockedKey.find("Voice#"), std::string::npos) << afterUnlockedKey;
  EXPECT_EQ(keyAfterDisable, key::kExtended + 36);
  EXPECT_TRUE(sim.proc().runs.empty()) << "the shell ran";
}

// The table takes the first and last letter of each keyboard row, where the scan codes jump: Q to
// P is 16 to 25, A to L 30 to 38, Z to M 44 to 50. Characters that are no letters give 0,
// including "[", which directly follows Z.
TEST(DoorKeysTest, AltLettersAreTheirScanCodes) {
  struct Case {
    char letter;
    int scan;
  };
  const Case cases[] = {{'Q', 16}, {'p', 25}, {'a', 30}, {'L', 38}, {'z', 44}, {'M', 50},
                        {'h', 35}, {'1', 0},  {' ', 0},  {'[', 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    EXPECT_EQ(key::alt(c.letter), c.scan == 0 ? 0 : key::kExtended + c.scan);
  }
  static_assert(key::alt('c') == key::kExtended + 46, "usable in constant expressions");
}

TEST_F(DoorApiTest, EnvironmentDateAndPausesComeFromThePlatform) {
  // Two seconds before midnight, so that the pauses below carry the date into the next day.
  sim.simClock().setDateTime(2026, 12, 24, 23, 59, 58);
  sim.proc().env["WALL_MODE"] = "quiet";
  std::optional<std::string> mode, unset;
  DateTime first, second;
  uint64_t pauseTook = 0, longPauseTook = 0;
  int keyAfterPause = 0;
  run([&](Door& door) {
    mode = door.environment("WALL_MODE");
    unset = door.environment("WALL_NONE");
    first = door.now();
    // A sysop hotkey typed during the pause waits for the next read.
    sim.keys().pressExtended(72);
    const int before = door.minutesLeft();
    uint64_t start = sim.simClock().elapsedMs();
    door.pauseWithoutKeys(1500);
    pauseTook = sim.simClock().elapsedMs() - start;
    // A served Up key would have added a minute. The 1.5 seconds end at 23:59:59.5, before the
    // minute changes, so the clock cannot hide such an addition by taking one away.
    EXPECT_EQ(door.minutesLeft(), before);
    start = sim.simClock().elapsedMs();
    // A pause is limited to 65535 ms, so this one ends after about 65.5 seconds, not 100. Together
    // with the first it brings the clock to 00:01:05 on the 25th.
    door.pauseWithoutKeys(100000);
    longPauseTook = sim.simClock().elapsedMs() - start;
    second = door.now();
    sim.keys().press('k');
    // The Up key held over from the pause is served first in this read and is not returned, so the
    // door gets the k.
    keyAfterPause = door.getKey();
  });
  EXPECT_EQ(mode.value_or("?"), "quiet");
  EXPECT_FALSE(unset.has_value());
  EXPECT_EQ(first.year, 2026);
  EXPECT_EQ(first.month, 12);
  EXPECT_EQ(first.day, 24);
  EXPECT_EQ(first.hour, 23);
  EXPECT_EQ(first.minute, 59);
  EXPECT_EQ(first.dayOfWeek, 4);  // a Thursday
  EXPECT_EQ(second.day, 25);
  EXPECT_EQ(second.dayOfWeek, 5);
  EXPECT_EQ(pauseTook, 1500u);
  EXPECT_EQ(longPauseTook, 65535u);
  EXPECT_EQ(keyAfterPause, 'k');
}

TEST_F(DoorApiTest, ADoorOverAPreparedRuntimeLetsItsEndPassThrough) {
  Runtime rt(sim);
  initRuntime(rt);
  openDoor(rt);
  std::string name;
  try {
    DoorAccess::over(rt, [&](Door& door) {
      name = door.caller().name;
      door.onTimeWarning([](Door&, int) {});
      door.end(4);
    });
    ADD_FAILURE() << "the end did not pass through";
  } catch (const DoorExit& exit) {
    EXPECT_EQ(exit.code, 4);
  }
  EXPECT_EQ(name, bbs.caller.name);
  // The body's time-warning handler went with the Door it was given.
  EXPECT_FALSE(rt.hooks.timeWarningHook);
  EXPECT_EQ(endDoor(rt, DoorExit{4, false, {}}), 4);
}

// A door that checks its caller, over a system and platform of their own
// for each case of a table.
class CheckedDoorTest : public ::testing::Test {
 protected:
  // Builds everything anew for a case. The current directory is given up and the platform dropped
  // before the old temporary directory goes, and the new current directory is set last, once the
  // BBS exists.
  void fresh(uint16_t baud = 9600) {
    cwd.reset();
    platform.reset();
    dir = std::make_unique<support::TempDir>("check");
    sample::SampleOptions o;
    o.baud = baud;
    o.gateDir = (*dir / "door").string();
    bbs = sample::writeSampleBbs((*dir / "bbs").string(), o);
    platform = std::make_unique<platform::SimPlatform>();
    platform->proc().programPath_ = (*dir / "door" / "gate").string();
    platform->proc().env["RA"] = bbs.dir;
    cwd.emplace(bbs.startDir);
  }
  void SetUp() override { fresh(); }

  int run(const DoorBody& body) {
    // The true in DoorOptions marks a door that checks its caller: until admitCaller is called, an
    // end sends the caller back with no time. DoorApiTest runs without it.
    return DoorAccess::run(*platform, {}, body, {}, DoorOptions{true});
  }
  fs::path exitInfo() const { return fs::path(bbs.startDir) / "EXITINFO.BBS"; }
  std::string log() const { return readBytes(bbs.dir + "RA.LOG"); }
  // Looked up at each use, because fresh() replaces the platform. The lambdas in the tables are
  // built before that and would otherwise hold a reference to one that is gone.
  platform::SimPlatform& sim() { return *platform; }

  std::unique_ptr<support::TempDir> dir;
  sample::SampleBbs bbs;
  std::unique_ptr<platform::SimPlatform> platform;
  std::optional<support::CurrentDir> cwd;
};

// Scan codes as pressExtended takes them, the same values the table in DoorKeysTest gives for Q, H
// and L.
constexpr uint8_t kAltQ = 16, kAltH = 35, kAltL = 38;

// A fatal end is logged, with the exception's text when one caused it,
// before the caller is kept off (here hung up: the record is gone), so the
// log tells the end in the order it happened.
TEST_F(CheckedDoorTest, AFatalEndIsLoggedWithItsCauseBeforeTheCallerIsKeptOff) {
  EXPECT_EQ(run([&](Door&) {
              fs::remove(exitInfo());
              throw std::runtime_error("a bug\nin the door");
            }),
            0);
  const std::string text = log();
  const size_t cause = text.find("Door ended by an exception: a bug?in the door\r\n");
  const size_t error = text.find("Runtime error 255 at ");
  const size_t keptOff = text.find("EXITINFO.BBS cannot be written back: the caller is hung up.");
  ASSERT_NE(cause, std::string::npos) << text;
  ASSERT_NE(error, std::string::npos) << text;
  ASSERT_NE(keptOff, std::string::npos) << text;
  EXPECT_LT(cause, error);
  EXPECT_LT(error, keptOff);
}

TEST_F(CheckedDoorTest, EveryEndBeforeTheCallerIsAdmittedSendsTheRecordBackWithNoTime) {
  struct Case {
    const char* what;
    std::function<void(Door&)> body;  // null: the door never opens
    int code;
    const char* logged;
  };
  unsigned failLine = 0;
  const std::vector<Case> cases = {
      {"carrier lost",
       [&](Door& door) {
         sim().line.carrier = false;
         door.getKey();
       },
       0, "Carrier lost."},
      {"time limit",
       [&](Door& door) {
         door.addMinutes(-door.minutesLeft());
         door.getKey();
       },
       0, nullptr},
      {"end(3)", [](Door& door) { door.end(3); }, 3, nullptr},
      {"the caller kept off, then a wait",
       [&](Door& door) {
         door.keepCallerOff();
         EXPECT_FALSE(sim().line.dtr);
         door.getKey();
       },
       0, "Carrier lost."},
      {"fail(2)",
       [&](Door& door) {
         failLine = __LINE__ + 1;
         door.fail(2);
       },
       2, "Runtime error 2 at "},
      {"an exception", [](Door&) { throw std::runtime_error("a bug"); }, 255, "Runtime error 255"},
      // The line is held until the caller leaves.
      {"the sysop's Alt-H on a line the door cannot drop",
       [&](Door& door) {
         sim().line.dropsLine = false;
         sim().at(sim().simClock().elapsedMs() + 60000, [&] { sim().line.carrier = false; });
         sim().keys().pressExtended(kAltH);
         door.getKey();
       },
       0, "Alt-H cannot drop this line: the caller goes back with no time."},
      // A record that cannot be read (so never written back) ends the door
      // with 0, as every such end does.
      {"EXITINFO.BBS missing", nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    if (!c.body) fs::remove(exitInfo());
    const std::string before = readBytes(exitInfo());
    uint16_t onDiskAtEnd = 0xFFFF;
    bool ran = false, sysopEnd = true;
    const int code = run([&](Door& door) {
      ran = true;
      door.atEnd([&](Door& ending, int) {
        // The record went back with no time before the end action runs, and
        // the action cannot give the time back, not even by admitting the
        // caller now.
        onDiskAtEnd = minutesIn(exitInfo());
        sysopEnd = ending.sysopEnded();
        ending.setMinutesLeft(30);
        ending.admitCaller();
      });
      c.body(door);
    });
    EXPECT_EQ(code, c.code);
    if (c.body) {
      EXPECT_TRUE(ran);
      EXPECT_EQ(onDiskAtEnd, 0);
      EXPECT_FALSE(sysopEnd);
      EXPECT_EQ(minutesIn(exitInfo()), 0);
    } else {
      // No record to send back: the line the BBS named is hung up.
      EXPECT_FALSE(ran);
      EXPECT_EQ(readBytes(exitInfo()), before);
      EXPECT_GE(sim().line.dtrLowered, 1);
      EXPECT_FALSE(sim().line.carrier);
      EXPECT_NE(log().find("EXITINFO.BBS cannot be written back: the caller is hung up."),
                std::string::npos)
          << log();
    }
    if (c.logged) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    if (failLine != 0 && c.code == 2) {
      // The place is the door's own line that called fail.
      const DoorExit at{2, true, placeOf(__FILE__, failLine)};
      EXPECT_NE(log().find(runtimeErrorText(at)), std::string::npos) << log();
    }
  }
}

// The counterpart of the test above: once the caller is admitted, or when the sysop ends the door,
// the minutes are not set to 0 by the check. Only the lock-out leaves none.
TEST_F(CheckedDoorTest, AdmittedCallersAndTheSysopsOwnEndsKeepTheirOutcome) {
  struct Case {
    const char* what;
    std::function<void(Door&)> body;
    uint16_t minutes;
    bool sysopEnded;
  };
  const std::vector<Case> cases = {
      {"admitted, then the carrier is lost",
       [&](Door& door) {
         door.admitCaller();
         sim().line.carrier = false;
         door.getKey();
       },
       60, false},
      {"Alt-Q",
       [&](Door& door) {
         sim().keys().pressExtended(kAltQ);
         door.getKey();
       },
       60, true},
      {"Alt-H that drops the line",
       [&](Door& door) {
         sim().keys().pressExtended(kAltH);
         door.getKey();
       },
       60, true},
      // The lock-out takes the caller's time itself.
      {"Alt-L",
       [&](Door& door) {
         sim().keys().pressExtended(kAltL);
         door.getKey();
       },
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // Starts as the opposite of the expected answer, so the comparison fails if the end action
    // does not run.
    bool sysopEnd = !c.sysopEnded;
    EXPECT_EQ(run([&](Door& door) {
                door.atEnd([&](Door& ending, int) { sysopEnd = ending.sysopEnded(); });
                c.body(door);
              }),
              0);
    EXPECT_EQ(sysopEnd, c.sysopEnded);
    EXPECT_EQ(minutesIn(exitInfo()), c.minutes);
  }
  // What the end action settles for an admitted caller goes back.
  fresh();
  run([](Door& door) {
    door.admitCaller();
    // The action sets 25 minutes and they reach the disk. In the test above, the same attempt with
    // 30 for a caller not admitted has no effect.
    door.atEnd([](Door& ending, int) { ending.setMinutesLeft(25); });
  });
  EXPECT_EQ(minutesIn(exitInfo()), 25);
}

// Two counts exist while the caller is held back: 0 in the record, which is what the BBS would
// find if the door died now, and 60 in the session. Admitting the caller writes the 60 back.
TEST_F(CheckedDoorTest, TheRecordHoldsNoTimeWhileTheCallerIsHeldBack) {
  uint16_t whileChecked = 0xFFFF;
  int minutesSeen = -1;
  EXPECT_EQ(run([&](Door& door) {
              door.holdCallerBack();
              whileChecked = minutesIn(exitInfo());
              minutesSeen = door.minutesLeft();
              door.admitCaller();
            }),
            0);
  EXPECT_EQ(whileChecked, 0);
  EXPECT_EQ(minutesSeen, 60) << "the door still counts the caller's time";
  EXPECT_EQ(minutesIn(exitInfo()), 60);
}

TEST_F(CheckedDoorTest, AProgramRunWhileTheCallerIsHeldBackFindsTheRecordWithNoTime) {
  // The record written for a program must not give a caller not yet
  // admitted the time back: a door killed while the program runs would
  // leave it so for the BBS.
  constexpr uint8_t kAltJ = 36;
  const std::vector<std::pair<const char*, std::function<void(Door&)>>> runs = {
      {"the door's own program", [](Door& door) { door.runProgram("/usr/bin/tool"); }},
      {"the sysop's shell (Alt-J)",
       [&](Door& door) {
         // COMSPEC names the shell that Alt-J starts. The x behind the hotkey lets getKey return
         // once the shell has ended.
         sim().proc().env["COMSPEC"] = "/bin/sh";
         sim().keys().pressExtended(kAltJ);
         sim().keys().press('x');
         door.getKey();
       }},
  };
  for (const auto& [what, program] : runs) {
    SCOPED_TRACE(what);
    fresh();
    uint16_t seenByProgram = 0xFFFF, onDiskAfter = 0xFFFF;
    sim().proc().onRun = [&](const platform::RunRequest&) {
      seenByProgram = minutesIn(exitInfo());
      return 0;
    };
    int minutesAfter = -1;
    EXPECT_EQ(run([&](Door& door) {
                door.holdCallerBack();
                program(door);
                // Read after the program has returned but before the caller is admitted, so it
                // also catches a record rewritten with the real time on the way back.
                onDiskAfter = minutesIn(exitInfo());
                minutesAfter = door.minutesLeft();
                door.admitCaller();
              }),
              0);
    EXPECT_EQ(sim().proc().runs.size(), 1u);
    EXPECT_EQ(seenByProgram, 0);
    EXPECT_EQ(onDiskAfter, 0);
    // The door still counts the caller's own time, and an admitted caller
    // gets it back.
    EXPECT_EQ(minutesAfter, 60);
    EXPECT_EQ(minutesIn(exitInfo()), 60);
  }
}

TEST_F(CheckedDoorTest, ACallerTurnedAwayGoesWithNoTimeAndTheLineDropped) {
  // The second round has no line to drop. The minutes must be 0 all the same, but nothing about a
  // lost carrier may be logged.
  for (uint16_t baud : {9600, 0}) {
    SCOPED_TRACE(baud ? "on a modem line" : "a local log-on");
    fresh(baud);
    bool afterTurnAway = false;
    EXPECT_EQ(run([&](Door& door) {
                door.write("bye");
                door.turnAway();
                afterTurnAway = true;
              }),
              0);
    EXPECT_FALSE(afterTurnAway);
    EXPECT_EQ(minutesIn(exitInfo()), 0);
    if (baud) {
      EXPECT_GE(sim().line.dtrLowered, 1);
      EXPECT_FALSE(sim().line.carrier);
      EXPECT_NE(log().find("Carrier lost."), std::string::npos) << log();
      EXPECT_NE(sim().line.sent.find("bye"), std::string::npos);
    } else {
      EXPECT_EQ(log().find("Carrier lost."), std::string::npos) << log();
    }
  }
}

TEST_F(CheckedDoorTest, ACallerTurnedAwayOnALineTheDoorCannotDropIsHeld) {
  // A host's drop file and a link the host relays: letting it go would hand
  // the caller back to the host, so the door keeps it until the caller goes,
  // also when the door hangs up on a caller it has not admitted.
  struct End {
    const char* what;
    std::function<void(Door&)> sendAway;
    const char* logged;
  };
  const std::vector<End> ends = {
      {"turnAway", [](Door& door) { door.turnAway(); }, nullptr},
      {"hangUp", [](Door& door) { door.hangUp(); }, nullptr},
      // A caller who waits at the prompt for the inactivity timeout.
      {"inactivity", [](Door& door) { door.getKey(); }, "Keyboard inactivity timeout"},
      // The sysop's hang-up cannot drop such a line either: letting it go
      // would let the caller in.
      {"the sysop's Alt-H",
       [&](Door& door) {
         sim().keys().pressExtended(kAltH);
         door.getKey();
       },
       "Alt-H cannot drop this line: the caller goes back with no time."},
      // Nor the sysop's lock-out: it shows its message and holds the line.
      {"the sysop's Alt-L",
       [&](Door& door) {
         sim().keys().pressExtended(kAltL);
         door.getKey();
       },
       "User disconnected after lockout message."},
      // Nor the hang-up code in the door's own text (a screen of the
      // sysop's): the line stays held until the caller goes.
      {"the hang-up code in the door's text",
       [](Door& door) {
         // The X ends the hex escape, so the text is the code byte 0x0B followed by an X. The
         // getKey after it then waits with the caller still on the line.
         door.write("\x0bX");
         door.getKey();
       },
       "The hang-up code cannot drop this line: the caller goes back with no time."},
      // A caller who stops reading: the output waiting for them is given
      // up, not the line.
      {"a caller who stops reading",
       [&](Door& door) {
         // The line now reports that its output never drains, as with a caller who has stopped
         // reading. The writes must give up their text and return, so that the door gets as far as
         // getKey.
         sim().line.outputEmpty = false;
         door.write("the gate's screen");
         door.showFile("SCREEN");
         door.getKey();
       },
       nullptr},
  };
  for (const auto& [what, sendAway, logged] : ends) {
    SCOPED_TRACE(what);
    fresh();
    sim().proc().env.erase("RA");
    fs::remove(exitInfo());
    const fs::path dropFile = *dir / "host" / "DOOR.SYS";
    writeBytes(dropFile, support::joinLines(support::doorSysLines()));
    sim().line.dropsLine = false;
    constexpr uint64_t kCallerLeavesMs = 20 * 60 * 1000;
    // The caller leaves after 20 simulated minutes. This is the one thing that lets the run
    // finish, and the end time checked below shows that the door held on until then.
    sim().at(kCallerLeavesMs, [&] { sim().line.carrier = false; });
    bool remote = true;
    const int code = DoorAccess::run(
        sim(), {}, [&](Door& door) {
          remote = door.remoteAccessSession();
          sendAway(door);
        },
        dropFile.string(), DoorOptions{true});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(remote);
    // Not even an attempt to drop the line is allowed: DTR was not lowered once, whichever way the
    // caller was sent off.
    EXPECT_EQ(sim().line.dtrLowered, 0);
    EXPECT_GE(sim().simClock().elapsedMs(), kCallerLeavesMs);
    if (logged) {
      // Without a RemoteAccess system there is no RA.LOG, so the door's own log beside its program
      // is read.
      const std::string doorLog = readBytes(*dir / "door" / "VESK.LOG");
      EXPECT_NE(doorLog.find(logged), std::string::npos) << doorLog;
    }
  }
}

// On a line the host relays, a caller not yet admitted who stops reading
// only loses the output: the link must not give the line up (which would
// hand the caller back to the host). Once admitted, or where the record
// ends the call, the link may give a stalled caller up.
TEST_F(CheckedDoorTest, ARelayedLinkIsHeldOnAStallUntilTheCallerIsAdmitted) {
  sim().proc().env.erase("RA");
  fs::remove(exitInfo());
  const fs::path dropFile = *dir / "host" / "DOOR.SYS";
  writeBytes(dropFile, support::joinLines(support::doorSysLines()));
  bool before = false, after = true;
  DoorAccess::run(
      sim(), {}, [&](Door& door) {
        before = sim().line.heldOnStall;
        door.admitCaller();
        after = sim().line.heldOnStall;
      },
      dropFile.string(), DoorOptions{true});
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);

  // The second half runs with EXITINFO.BBS in place again and without admitting the caller.
  // `before` is still true from the first half, so a body that did not run would be noticed.
  fresh();
  run([&](Door&) { before = sim().line.heldOnStall; });
  EXPECT_FALSE(before) << "EXITINFO.BBS ends the call: the line need not be held";
}

// A value may follow its option or be joined to it with "=", and names must match whole, so
// "--portal" is left to the door. A "--" is dropped and ends the search: the "--port" after it is
// passed on. An option without its value is an error.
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
      // After a failure only the message is checked, as the contents of `line` are left open.
      continue;
    }
    EXPECT_EQ(line.options.port, c.port);
    EXPECT_EQ(line.options.console, c.console);
    EXPECT_EQ(line.rest, c.rest);
    // The expected drop file is read from the case itself: the word after "--dropfile" if there is
    // one. The other successful cases must leave it empty.
    EXPECT_EQ(line.dropFile, c.argv.size() > 2 && std::string(c.argv[1]) == "--dropfile"
                                 ? c.argv[2]
                                 : "");
  }
}

}  // namespace
}  // namespace vesk
