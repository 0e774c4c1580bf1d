// The calls a door uses to own its screen and its time: its own time
// warnings, inactivity limits, keys with a timeout, the caller's and the
// BBS's data, why the session ended, and the cursor kept across a layout.
// Each runs a door body over the simulated platform on a sample BBS, in
// virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/door_access.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "support/drop_file_texts.h"
#include "support/files.h"
#include "vesk/door.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class DoorCallsTest : public ::testing::Test {
 protected:
  // A remote ANSI caller at 9600 baud on COM1 with `minutes` left.
  void writeSystem(uint16_t minutes = 60) {
    sample::SampleOptions o;
    o.baud = 9600;
    o.minutesLeft = minutes;
    o.gateDir = (tmp / "door").string();
    bbs = sample::writeSampleBbs((tmp / "bbs").string(), o);
    sim.proc().programPath_ = (tmp / "door" / "game").string();
    sim.proc().env["RA"] = bbs.dir;
    cwd.emplace(bbs.startDir);
  }
  void SetUp() override { writeSystem(); }

  // Runs the body; the end action records why and how the door ended.
  int run(const DoorBody& body) {
    return DoorAccess::run(sim, {}, [&](Door& door) {
      door.atEnd([this](Door& d, int) { reason = d.endReason(); });
      body(door);
    });
  }

  support::TempDir tmp{"calls"};
  sample::SampleBbs bbs;
  platform::SimPlatform sim;
  std::optional<support::CurrentDir> cwd;
  std::optional<EndReason> reason;
};

TEST_F(DoorCallsTest, TheDoorsOwnHandlerGetsTheWarningsAndTheEndOfTime) {
  for (bool giveTime : {false, true}) {
    SCOPED_TRACE(giveTime ? "time given at the end" : "time runs out");
    writeSystem(4);
    sim.line.sent.clear();
    std::vector<int> seen;
    const int code = run([&](Door& door) {
      door.setInactivityLimits(0, 0);  // a caller idle for six minutes
      door.onTimeWarning([&](Door& d, int minutes) {
        seen.push_back(minutes);
        d.write("[" + std::to_string(minutes) + " left]");
        // Once only: the next end of time ends the door.
        if (minutes == 0 && giveTime && seen.size() == 4) d.addMinutes(2);
      });
      for (;;) door.getKey();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reason, EndReason::TimeUsedUp);
    const std::vector<int> expected =
        giveTime ? std::vector<int>{3, 2, 1, 0, 1, 0} : std::vector<int>{3, 2, 1, 0};
    EXPECT_EQ(seen, expected);
    EXPECT_NE(sim.line.sent.find("[0 left]"), std::string::npos);
    // The default lines are not shown over the door's layout.
    EXPECT_EQ(sim.line.sent.find("WARNING"), std::string::npos) << sim.line.sent;
    EXPECT_EQ(sim.line.sent.find("daily time limit"), std::string::npos);
  }
}

TEST_F(DoorCallsTest, AnEmptyHandlerBringsTheDefaultWarningsBack) {
  writeSystem(2);
  run([&](Door& door) {
    door.onTimeWarning([](Door&, int) {});
    door.onTimeWarning(nullptr);
    for (;;) door.getKey();
  });
  EXPECT_NE(sim.line.sent.find("WARNING -- Time remaining: 1 minutes!"), std::string::npos);
  EXPECT_NE(sim.line.sent.find("daily time limit exceeded"), std::string::npos);
}

TEST_F(DoorCallsTest, InactivityLimitsAreTheDoorsToSetOrTurnOff) {
  struct Case {
    int warn, end;
    bool warned;
    std::optional<EndReason> reason;
    uint64_t endsAfterMs;  // of virtual time, to the minute
  };
  constexpr uint64_t kMinute = 60'000;
  const Case cases[] = {
      {1, 2, true, EndReason::Inactive, 2 * kMinute},
      {0, 5, false, EndReason::Inactive, 5 * kMinute},
      {2, 0, true, EndReason::Returned, 10 * kMinute},  // warned, never dropped
      {0, 0, false, EndReason::Returned, 10 * kMinute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.warn) + "," + std::to_string(c.end));
    platform::SimPlatform fresh;
    fresh.proc().programPath_ = sim.proc().programPath_;
    fresh.proc().env["RA"] = bbs.dir;
    std::optional<EndReason> why;
    DoorAccess::run(fresh, {}, [&](Door& door) {
      door.atEnd([&](Door& d, int) { why = d.endReason(); });
      door.setInactivityLimits(c.warn, c.end);
      // Ten idle minutes, then the body returns.
      EXPECT_FALSE(door.getKeyWithin(10 * kMinute));
    });
    EXPECT_EQ(why, c.reason);
    EXPECT_EQ(fresh.line.sent.find("about to be disconnected") != std::string::npos, c.warned);
    EXPECT_EQ(fresh.simClock().elapsedMs() / kMinute, c.endsAfterMs / kMinute);
  }
}

TEST_F(DoorCallsTest, AKeyWaitEndsAtItsBoundAKeyOrATerminationRequest) {
  sim.at(10'000, [&] { sim.line.type("k"); });
  std::optional<int> early, late;
  uint64_t afterBound = 0, afterKey = 0;
  run([&](Door& door) {
    const uint64_t start = sim.simClock().elapsedMs();
    early = door.getKeyWithin(2'000);
    afterBound = sim.simClock().elapsedMs() - start;
    late = door.getKeyWithin(60'000);
    afterKey = sim.simClock().elapsedMs() - start;
    sim.at(sim.simClock().elapsedMs() + 3'000, [&] { sim.proc().terminate = true; });
    door.getKeyWithin(600'000);
    ADD_FAILURE() << "the termination request did not end the door";
  });
  EXPECT_FALSE(early);
  EXPECT_GE(afterBound, 2'000u);
  EXPECT_LT(afterBound, 2'100u);
  EXPECT_EQ(late, 'k');
  EXPECT_LT(afterKey, 10'100u);
  EXPECT_EQ(reason, EndReason::Terminated);
  EXPECT_LT(sim.simClock().elapsedMs(), afterKey + 3'000 + 1'000);
}

TEST_F(DoorCallsTest, ChoicesMayBeTakenWithoutRegardToCase) {
  sim.line.type("xq\x1b[Aq");
  int any = 0, exact = 0;
  run([&](Door& door) {
    any = door.waitForKey("Q", true);  // x is ignored, q counts as Q
    exact = door.waitForKey("qQ\x01");  // Up is no choice; the second q is
  });
  EXPECT_EQ(any, 'Q');
  EXPECT_EQ(exact, 'q');
}

TEST_F(DoorCallsTest, TimeIsToldInSecondsAndTheCallersDataAsTheBbsGaveThem) {
  int leftBefore = 0, left = 0, used = 0;
  CallerInfo caller;
  std::string bbsName, sysopName;
  run([&](Door& door) {
    leftBefore = door.secondsLeft();
    door.getKeyWithin(90'000);
    left = door.secondsLeft();
    used = door.secondsUsed();
    caller = door.caller();
    bbsName = door.bbsName();
    sysopName = door.sysopName();
  });
  EXPECT_EQ(leftBefore, 3600);
  EXPECT_NEAR(left, 3600 - 90, 1);
  EXPECT_NEAR(used, 90, 1);
  EXPECT_EQ(caller.userNumber, static_cast<long>(bbs.callerIndex));
  EXPECT_EQ(bbsName, "Vesk Sample BBS");
  EXPECT_EQ(sysopName, bbs.users[0].name);
}

TEST_F(DoorCallsTest, ADorInfoDropFileNamesTheBbsAndItsSysop) {
  sim.proc().env.erase("RA");
  fs::remove(fs::path(bbs.startDir) / "EXITINFO.BBS");
  const fs::path dropFile = tmp / "host" / "DORINFO1.DEF";
  support::writeBytes(dropFile, support::joinLines({"  Night Owl BBS ", "Sam", "Sysop", "COM0",
                                                    "0 BAUD,N,8,1", "0", "Ann", "Caller",
                                                    "Springfield", "1", "30", "45"}));
  std::string bbsName, sysopName;
  long user = 0;
  DoorAccess::run(sim, {}, [&](Door& door) {
    bbsName = door.bbsName();
    sysopName = door.sysopName();
    user = door.caller().userNumber;
  }, dropFile.string());
  EXPECT_EQ(bbsName, "Night Owl BBS");
  EXPECT_EQ(sysopName, "Sam Sysop");
  EXPECT_EQ(user, -1);  // DORINFO names no user record
}

TEST_F(DoorCallsTest, TheEndActionLearnsWhyTheSessionEnded) {
  struct Case {
    const char* what;
    std::function<void(Door&)> body;
    EndReason reason;
  };
  const Case cases[] = {
      {"returned", [](Door&) {}, EndReason::Returned},
      {"ended", [](Door& d) { d.end(3); }, EndReason::Ended},
      {"failed", [](Door& d) { d.fail(2); }, EndReason::Error},
      {"threw", [](Door&) { throw std::runtime_error("bug"); }, EndReason::Error},
      {"carrier lost",
       [&](Door& d) {
         sim.line.carrier = false;
         d.getKey();
       },
       EndReason::CallerLeft},
      {"sysop quit (Alt-Q)",
       [&](Door& d) {
         sim.keys().pressExtended(16);
         d.getKey();
       },
       EndReason::Sysop},
      {"sysop hung up (Alt-H)",
       [&](Door& d) {
         sim.keys().pressExtended(35);
         d.getKey();
       },
       EndReason::Sysop},
      {"termination request",
       [&](Door& d) {
         sim.proc().terminate = true;
         d.getKey();
       },
       EndReason::Terminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.line.carrier = true;
    sim.line.dtr = true;
    sim.proc().terminate = false;
    reason.reset();
    std::optional<EndReason> inCatch;
    run([&](Door& door) {
      try {
        c.body(door);
      } catch (...) {
        inCatch = door.endReason();
        throw;
      }
    });
    EXPECT_EQ(reason, c.reason);
    // A body's catch sees the same (an error is judged only at the top).
    if (inCatch && c.reason != EndReason::Error) {
      EXPECT_EQ(inCatch, c.reason);
    }
  }
}

TEST_F(DoorCallsTest, TheCursorAndColourComeBackAfterTextWrittenElsewhere) {
  std::string sentAfterSave;
  int columnAfterClear = 0;
  run([&](Door& door) {
    door.clearScreen();
    door.setColor(Color::Yellow);
    door.moveCursor(10, 5);
    door.write("ab");
    door.saveCursor();
    door.setColor(Color::LightRed, Color::Blue);
    door.moveCursor(70, 1);
    door.write("[1 left]");
    door.restoreCursor();
    door.write("c");
    door.moveCursor(1, 8);
    door.write("a whole row of text");
    door.moveCursor(6, 8);
    door.clearLine();
    columnAfterClear = sim.console().whereX();
  });
  EXPECT_EQ(sim.console().cell(11, 4).ch, 'c');
  EXPECT_EQ(sim.console().cell(11, 4).attr, 0x0E);
  EXPECT_EQ(sim.console().cell(69, 0).ch, '[');
  for (int col = 0; col < 20; ++col) EXPECT_EQ(sim.console().cell(col, 7).ch, ' ');
  EXPECT_EQ(columnAfterClear, 1);
  // Back to column 12, row 5 and yellow on black, in ANSI.
  EXPECT_NE(sim.line.sent.find("\x1b[5;12H\x1b[33;40m" "c"), std::string::npos) << sim.line.sent;
  EXPECT_NE(sim.line.sent.find("\r\x1b[K"), std::string::npos);
}

TEST_F(DoorCallsTest, ALineIsEditedWithTheCursorKeysAndEndsWithEnterEscOrItsTime) {
  const std::string left = "\x1b[D", right = "\x1b[C", home = "\x1b[H", end = "\x1b[K";
  const std::string del = "\x7f", ins = "\x16";  // the caller's DEL and ^V
  struct Case {
    const char* what;
    LineField field;
    std::string keys;
    std::string text;
    LineEnd how;
  };
  LineField hello;
  hello.text = "hello";
  LineField shortField;
  shortField.maxLength = 4;
  LineField timed = hello;
  timed.timeoutMs = 5000;
  LineField longField;
  longField.maxLength = 200;
  longField.width = 20;
  const Case cases[] = {
      {"typed", {}, "abc\r", "abc", LineEnd::Entered},
      {"home and end", hello, home + "X" + end + "!\r", "Xhello!", LineEnd::Entered},
      {"backspace inside", hello, left + left + "\b\r", "helo", LineEnd::Entered},
      {"delete", hello, home + del + right + del + "\r", "elo", LineEnd::Entered},
      {"overwrite", hello, home + ins + "HE" + ins + "y\r", "HEyllo", LineEnd::Entered},
      {"bounded", shortField, "abcdef" + left + "\b\r", "abd", LineEnd::Entered},
      {"controls and other keys ignored", {}, "a\x01\t\x1b[Ab\r", "ab", LineEnd::Entered},
      {"escape gives the start back", hello, "\b\b\bXY\x1b", "hello", LineEnd::Cancelled},
      {"timed out", timed, "!", "hello!", LineEnd::TimedOut},
      {"longer than 126", longField, std::string(199, 'x') + "yz\r", std::string(199, 'x') + "y",
       LineEnd::Entered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.line.type(c.keys);
    EditedLine got;
    uint64_t took = 0;
    run([&](Door& door) {
      const uint64_t start = sim.simClock().elapsedMs();
      got = door.editLine(c.field);
      took = sim.simClock().elapsedMs() - start;
    });
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.end, c.how);
    if (c.how == LineEnd::TimedOut) {
      EXPECT_NEAR(static_cast<double>(took), 5000.0, 60.0);
    }
    sim.line.input.clear();
  }
}

TEST_F(DoorCallsTest, TheFieldShowsItsTextInItsColourAndScrollsSideways) {
  sim.line.type("abcdefgh" "\x1b[H" "\x1b[C" "X" "\r");
  EditedLine got;
  std::string shown;
  std::vector<uint8_t> attrs;
  run([&](Door& door) {
    door.clearScreen();
    door.setColor(Color::LightGray);
    door.moveCursor(10, 3);
    LineField field;
    field.width = 6;
    field.maxLength = 30;
    field.foreground = Color::White;
    field.background = Color::Blue;
    got = door.editLine(field);
    for (int col = 9; col < 16; ++col) {
      shown.push_back(static_cast<char>(sim.console().cell(col, 2).ch));
      attrs.push_back(sim.console().cell(col, 2).attr);
    }
    door.write("|");
  });
  EXPECT_EQ(got.text, "aXbcdefgh");
  // Six columns from column 10: the text from its start again after Home,
  // in white on blue, and nothing past the field.
  EXPECT_EQ(shown, "aXbcde ");
  EXPECT_EQ(attrs, (std::vector<uint8_t>{0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x03}));
  // The cursor was left after the X, and the colour before is back.
  EXPECT_EQ(sim.console().cell(11, 2).ch, '|');
  EXPECT_EQ(sim.console().cell(11, 2).attr, 0x07);
  // Typing at the end sends each character alone.
  EXPECT_NE(sim.line.sent.find("abcde"), std::string::npos) << sim.line.sent;
}

TEST_F(DoorCallsTest, TheFieldShowsABackquoteAsOne) {
  // In the starting text, typed at the end and typed inside: each shows as
  // the one character it is, no text code acting.
  sim.line.type("`" "\x1b[H" "`" "\r");
  EditedLine got;
  std::string shown;
  run([&](Door& door) {
    door.clearScreen();
    door.moveCursor(10, 3);
    LineField field;
    field.text = "a`A12:";
    field.width = 10;
    got = door.editLine(field);
    for (int col = 9; col < 17; ++col) shown.push_back(static_cast<char>(sim.console().cell(col, 2).ch));
  });
  EXPECT_EQ(got.text, "`a`A12:`");
  EXPECT_EQ(shown, "`a`A12:`");
}

TEST_F(DoorCallsTest, AMenuReturnsTheChoiceThatStoppedItsScreenOrCameAfterIt) {
  std::string screen;
  for (int i = 1; i <= 40; ++i) screen += "Menu line " + std::to_string(i) + "\r\n";
  support::writeBytes(tmp / "door" / "MENU.ANS", screen);
  struct Case {
    const char* what;
    std::string typedAhead;  // before the screen is shown
    bool typedAfter;         // "p" typed a minute after it was shown
    int choice;
    bool wholeScreen;
  };
  const Case cases[] = {
      {"stopped by a choice", "xq", false, 'Q', false},
      {"chosen after the screen", "", true, 'P', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.line.sent.clear();
    sim.line.type(c.typedAhead);
    int choice = -1, missing = -1;
    run([&](Door& door) {
      if (c.typedAfter) sim.at(sim.simClock().elapsedMs() + 60'000, [&] { sim.line.type("xp"); });
      choice = door.menu("MENU", "QP");
      missing = door.menu("NOMENU", "QP");
    });
    EXPECT_EQ(choice, c.choice);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(sim.line.sent.find("Menu line 40") != std::string::npos, c.wholeScreen);
  }
}

TEST_F(DoorCallsTest, ShowFileTellsTheKeyThatEndedTheDisplay) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "Bulletin line " + std::to_string(i) + "\r\n";
  support::writeBytes(tmp / "door" / "NEWS.ANS", text);
  sim.line.type("s");
  Shown stopped, anyKey, none;
  run([&](Door& door) {
    stopped = door.showFile("NEWS", false);
    sim.line.type("k");
    anyKey = door.showFile("NEWS", false, "");
    none = door.showFile("NEWS", false);
  });
  EXPECT_EQ(stopped.result, ShowResult::Stopped);
  EXPECT_EQ(stopped.key, 's');
  EXPECT_EQ(anyKey.result, ShowResult::Shown);
  EXPECT_EQ(anyKey.key, 'k');
  EXPECT_TRUE(none == ShowResult::Shown);  // reads as its result
  EXPECT_EQ(none.key, 0);
}

TEST_F(DoorCallsTest, ALockKeepsOutAnotherForItsBoundAndOutlivesAReplaceOfItsFile) {
  const std::string table = (tmp / "door" / "SCORES.DAT").string();
  int busyError = 0, againError = -1;
  bool first = false, busy = true, afterRelease = false, inEnd = true;
  uint64_t waited = 0;
  FileLock kept;  // outlives the body: the door's end lets it go
  run([&](Door& door) {
    FileLock lock = door.lockFile(table);
    first = static_cast<bool>(lock);
    EXPECT_TRUE(door.replaceFile(table, "Ann 100\r\n"));
    const uint64_t start = sim.simClock().elapsedMs();
    busy = static_cast<bool>(door.lockFile(table, 3000, &busyError));
    waited = sim.simClock().elapsedMs() - start;
    lock.release();
    kept = door.lockFile(table, 0, &againError);
    afterRelease = static_cast<bool>(kept);
    door.atEnd([&](Door& d, int) {
      // Still held in the end action; let go after it.
      inEnd = static_cast<bool>(d.lockFile(table, 0));
      reason = d.endReason();
    });
    sim.line.carrier = false;
    door.getKey();
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(busy);
  EXPECT_EQ(busyError, 32);
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 3100u);
  EXPECT_TRUE(afterRelease);
  EXPECT_EQ(againError, 0);
  EXPECT_FALSE(inEnd);
  EXPECT_EQ(reason, EndReason::CallerLeft);
  // The door's end let the lock go.
  EXPECT_FALSE(kept);
  std::unique_ptr<platform::FileLockHandle> handle;
  EXPECT_EQ(sim.files().tryLock(table, handle), 0);
  EXPECT_EQ(support::readBytes(table), "Ann 100\r\n");
}

TEST_F(DoorCallsTest, AWaitForALockEndsOnATerminationRequestAndALinkIsNoLockFile) {
  const fs::path table = tmp / "door" / "SCORES.DAT";
  fs::create_symlink(tmp / "elsewhere", tmp / "door" / "LINKED.DAT.lck");
  std::unique_ptr<platform::FileLockHandle> other;
  ASSERT_EQ(sim.files().tryLock(table.string(), other), 0);
  int linkError = 0;
  uint64_t ended = 0;
  run([&](Door& door) {
    EXPECT_FALSE(door.lockFile((tmp / "door" / "LINKED.DAT").string(), 1000, &linkError));
    sim.at(sim.simClock().elapsedMs() + 2000, [&] {
      sim.proc().terminate = true;
      ended = sim.simClock().elapsedMs();
    });
    door.lockFile(table.string(), 60000);
    ADD_FAILURE() << "the termination request did not end the wait";
  });
  EXPECT_EQ(linkError, 5);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  EXPECT_EQ(reason, EndReason::Terminated);
  EXPECT_LT(sim.simClock().elapsedMs(), ended + 1000);
}

TEST_F(DoorCallsTest, EverySharedFileCallTellsItsErrorNumber) {
  const std::string dir = (tmp / "door").string() + "/";
  fs::create_symlink(tmp / "elsewhere", tmp / "door" / "LINK.TXT");
  std::vector<std::pair<std::string, int>> errors;
  run([&](Door& door) {
    int e = -1;
    door.readFileTail(dir + "MISSING.TXT", 10, &e);
    errors.emplace_back("tail of a missing file", e);
    door.fileSize(dir + "LINK.TXT", &e);
    errors.emplace_back("size of a link", e);
    door.takeFile(dir + "MISSING.TXT", 10, &e);
    errors.emplace_back("take of a missing file", e);
    door.replaceFile(dir + "NODIR/FILE.TXT", "x", &e);
    errors.emplace_back("replace in a missing directory", e);
    door.appendToFile(dir + "LINK.TXT", "x", &e);
    errors.emplace_back("append through a link", e);
    door.replaceFile(dir + "NEW.TXT", "abc", &e);
    errors.emplace_back("replace", e);
    door.fileSize(dir + "NEW.TXT", &e);
    errors.emplace_back("size", e);
  });
  const std::vector<std::pair<std::string, int>> expected = {
      {"tail of a missing file", 2},  {"size of a link", 5},
      {"take of a missing file", 2},  {"replace in a missing directory", 3},
      {"append through a link", 5},   {"replace", 0},
      {"size", 0},
  };
  EXPECT_EQ(errors, expected);
}

TEST_F(DoorCallsTest, FormattedOutputInterpretsTheFormatsCodesButNotTheValues) {
  struct Case {
    const char* what;
    std::function<void(Door&)> print;
    std::string shown;  // on the console's first row
  };
  const Case cases[] = {
      {"aligned", [](Door& d) { d.print("{:<5}|{:>4}|{:.1f}", "Ann", 42, 2.25); },
       "Ann  |  42|2.2"},
      {"numbered and escaped", [](Door& d) { d.print("{1}{{}}{0}", "b", "a"); }, "a{}b"},
      {"width from a value", [](Door& d) { d.print("[{:>{}}]", "ab", 4); }, "[  ab]"},
      {"a value's codes shown as typed",
       [](Door& d) { d.print("{}!", std::string("`A12:x\x01") + "\x06" "A"); }, "`A12:x??A!"},
      {"the format's codes act", [](Door& d) { d.print("`A14:{}`A7:.", 7); }, "7."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string row;
    run([&](Door& door) {
      door.clearScreen();
      c.print(door);
      for (int col = 0; col < static_cast<int>(c.shown.size()); ++col) {
        row.push_back(static_cast<char>(sim.console().cell(col, 0).ch));
      }
    });
    EXPECT_EQ(row, c.shown);
  }
  EXPECT_EQ(sim.console().cell(0, 0).attr, 0x0E);  // the last case's 7, in yellow
  EXPECT_EQ(sim.console().cell(1, 0).attr, 0x07);
}

TEST_F(DoorCallsTest, AFormatFoundWrongWhileWritingWritesNothing) {
  bool threw = false;
  run([&](Door& door) {
    door.clearScreen();
    sim.line.sent.clear();
    try {
      door.print(fmt::runtime("shown? {} {:d}"), "a", "not a number");
    } catch (const std::runtime_error&) {  // fmt::format_error
      threw = true;
    }
  });
  EXPECT_TRUE(threw);
  EXPECT_EQ(sim.line.sent.find("shown?"), std::string::npos);
}

TEST_F(DoorCallsTest, TheCallersScreenSizeIsAskedOnceAndKeysTypedMeanwhileAreKept) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the terminal answers" : "no answer");
    sim.line.sent.clear();
    sim.line.type("x");  // typed before the question
    ScreenSize size, again;
    std::vector<int> keys;
    unsigned screenLength = 0;
    uint64_t took = 0;
    run([&](Door& door) {
      screenLength = door.caller().screenLength;
      door.moveCursor(5, 3);
      const uint64_t start = sim.simClock().elapsedMs();
      sim.at(start + 200, [&] { sim.line.type(answers ? "\x1b[50;132Ry" : "y"); });
      size = door.screenSize();
      took = sim.simClock().elapsedMs() - start;
      again = door.screenSize();
      keys = {door.getKey(), door.getKey()};
    });
    EXPECT_EQ(size.columns, answers ? 132 : 80);
    EXPECT_EQ(size.rows, answers ? 50 : static_cast<int>(screenLength ? screenLength : 25));
    EXPECT_EQ(again.columns, size.columns);
    EXPECT_EQ(keys, (std::vector<int>{'x', 'y'}));
    EXPECT_EQ(took >= 1000, !answers) << took;
    // Asked once; the cursor put back where it was.
    const std::string question = "\x1b[999;999H\x1b[6n\x1b[3;5H";
    const size_t at = sim.line.sent.find(question);
    EXPECT_NE(at, std::string::npos) << sim.line.sent;
    EXPECT_EQ(sim.line.sent.find("\x1b[6n", at + question.size()), std::string::npos);
  }
}

TEST_F(DoorCallsTest, ALargerCallersScreenIsReachedBeyondTheConsolesOwn) {
  for (bool large : {true, false}) {
    SCOPED_TRACE(large ? "132 x 50" : "80 x 25");
    sim.line.sent.clear();
    std::string row5;
    run([&](Door& door) {
      door.clearScreen();
      door.showStatusPage(10);  // all 25 rows are the door's
      door.moveCursor(10, 5);
      if (large) sim.at(sim.simClock().elapsedMs() + 100, [&] { sim.line.type("\x1b[50;132R"); });
      door.screenSize();
      sim.line.sent.clear();
      door.moveCursor(100, 40);
      door.write("far");
      door.moveCursor(10, 5);  // where the console's cursor still is
      door.write("near");
      for (int col = 9; col < 13; ++col) {
        row5.push_back(static_cast<char>(sim.console().cell(col, 4).ch));
      }
    });
    const std::string& sent = sim.line.sent;
    if (large) {
      EXPECT_EQ(sent, "\x1b[40;100Hfar\x1b[5;10Hnear");
    } else {
      // Clamped to the last cell, as always.
      EXPECT_EQ(sent.substr(0, 8), "\x1b[25;80H") << sent;
    }
    EXPECT_EQ(row5, "near");
    // Beyond the console, the text is the caller's alone.
    std::string console;
    for (int r = 0; r < 25; ++r) {
      for (int col = 0; col < 80; ++col) {
        console.push_back(static_cast<char>(sim.console().cell(col, r).ch));
      }
    }
    EXPECT_EQ(console.find("far") != std::string::npos, !large);
  }
}

}  // namespace
}  // namespace vesk
