#include "gate/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/door_access.h"
#include "core/file_access.h"
#include "session/door_fixture.h"
#include "session/shutdown.h"
#include "session/startup.h"

namespace vesk {
namespace {

using testing::DoorTest;

GateState settingsOf(const std::string& text) {
  GateState gate;
  EXPECT_TRUE(takeGateSettings(readGateConfig(text), gate)) << text;
  return gate;
}

TEST(GateConfigTest, FirstLineTurnsAlwaysCheckOnOnlyWhenExact) {
  const std::pair<std::string, bool> cases[] = {
      {"ON", true}, {"on", true}, {"On", false}, {"oN", false},
      {" ON", false}, {"ON ", false}, {"", false}, {"OFF", false},
  };
  for (const auto& [line, on] : cases) {
    const GateState gate = settingsOf(line + "\r\n*\r\n5\r\n6\r\n");
    EXPECT_EQ(gate.alwaysCheck, on) << '"' << line << '"';
    EXPECT_EQ(gate.maskChar, '*');
    EXPECT_EQ(gate.fieldColumn, 5);
    EXPECT_EQ(gate.fieldRow, 6);
  }
}

TEST(GateConfigTest, MaskIsTheFirstCharacterAndTheRestIsSkipped) {
  const GateState gate = settingsOf("off\r\n#mask comment\r\n  30 column\r\n\t12\r\n");
  EXPECT_EQ(gate.maskChar, '#');
  EXPECT_EQ(gate.fieldColumn, 30);
  EXPECT_EQ(gate.fieldRow, 12);
}

TEST(GateConfigTest, EmptyMaskLineSwallowsTheColumnLine) {
  const GateState gate = settingsOf("ON\r\n\r\n30\r\n12\r\n7\r\n");
  EXPECT_EQ(gate.maskChar, 13);
  EXPECT_EQ(gate.fieldColumn, 12);
  EXPECT_EQ(gate.fieldRow, 7);
}

// The field's column read as a number, and the line it was found on.
TEST(GateConfigTest, NumberSyntax) {
  const std::tuple<std::string, uint16_t, size_t> cases[] = {
      {"42", 42, 3},      {"+42", 42, 3},           {"-1", 0xFFFF, 3}, {"$1F", 31, 3},
      {"70000", 4464, 3}, {"\r\n\r\n  9", 9, 5}, {"", 0, 3},        {"   \r\n", 0, 4},
  };
  for (const auto& [text, value, line] : cases) {
    const GateConfigText cfg = readGateConfig("ON\r\n*\r\n" + text);
    EXPECT_TRUE(cfg.column.valid) << '"' << text << '"';
    EXPECT_EQ(cfg.column.low16(), value) << '"' << text << '"';
    EXPECT_EQ(cfg.column.line, line) << '"' << text << '"';
  }
}

TEST(GateConfigTest, TextThatIsNoNumberIsNone) {
  for (std::string text : {"12abc", "abc", "$", "-", "1.5"}) {
    const GateConfigText cfg = readGateConfig("ON\r\n*\r\n" + text + "\r\n5\r\n");
    EXPECT_FALSE(cfg.column.valid) << text;
    EXPECT_EQ(cfg.column.text, text);
  }
  GateState gate;
  EXPECT_FALSE(takeGateSettings(readGateConfig("ON\r\n*\r\n30\r\nrow\r\n"), gate));
}

// The table from line 16, as pairs: blank lines before a level line are
// skipped, a number skips the rest of its line, the end of the file reads
// as one more entry, and a level line that is no number stops the scan.
TEST(GateConfigTest, TableEntriesWithTheirLines) {
  std::string head = "ON\r\n*\r\n30\r\n12\r\n";
  for (int i = 5; i <= 15; ++i) head += "\r\n";
  const GateConfigText cfg = readGateConfig(head + "10 level ten\r\none\r\n\n\r20\ntwo\r\n\r\n");
  ASSERT_EQ(cfg.entries.size(), 3u);
  EXPECT_EQ(cfg.entries[0].level.low16(), 10);
  EXPECT_EQ(cfg.entries[0].password, "one");
  EXPECT_EQ(cfg.entries[0].passwordLine, 17u);
  EXPECT_EQ(cfg.entries[1].level.line, 20u);
  EXPECT_EQ(cfg.entries[1].password, "two");
  EXPECT_TRUE(cfg.entries[2].level.atEnd);

  const GateConfigText bad = readGateConfig(head + "10\r\none\r\nten\r\ntwo\r\n");
  ASSERT_TRUE(bad.badLevel);
  EXPECT_EQ(bad.badLevel->line, 18u);
  EXPECT_EQ(bad.entries.size(), 1u);

  // What follows a ^Z is not read; the mark's line is kept for --check.
  const GateConfigText cut = readGateConfig(head + "10\r\none\r\n\x1a" "20\r\ntwo\r\n");
  ASSERT_EQ(cut.entries.size(), 1u);
  EXPECT_EQ(cut.endMarkLine, 18u);
  EXPECT_EQ(levelsIn(cut.afterEndMark), std::vector<uint16_t>{20});
}

TEST(GateTextTest, TwoDigit) {
  // Two digits are the least width, not a limit: 7 is padded to "07", while 123 keeps its three
  // digits.
  const std::pair<uint16_t, std::string> cases[] = {
      {0, "00"}, {7, "07"}, {9, "09"}, {12, "12"}, {59, "59"}, {123, "123"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(twoDigit(n), text) << n;
}

// The user lookup over a USERS.BBS in ra/.
class LookUpTest : public DoorTest {
 protected:
  // gateSetup does not run here, so what the lookup needs is filled in by hand: the BBS directory
  // with its trailing slash and the EXITINFO.BBS record.
  void SetUp() override {
    DoorTest::SetUp();
    initRuntime(*rt);
    gate.bbsConfig.messageBaseDirectory = ra.string() + "/";
    rt->session.exitInfo = exitInfo;
  }
  void lookUp() {
    DoorAccess::over(*rt, [&](Door& d) { lookUpCaller(d, gate); });
  }
  void callerOnLine(const std::string& name, uint16_t baud) {
    // The record counts only together with userOnFound; while the flag is false, name and baud are
    // taken from exitInfo.
    rt->session.userOn = userOnFor(name, 1, baud);
    rt->session.userOnFound = true;
  }
  GateState gate;
};

TEST_F(LookUpTest, FindsTheCallerByExactName) {
  // The lower-case namesake with level 99 stands last, so a search that ignored case and kept the
  // last match would give 99 instead of 20.
  writeUsers({userFor("Amy", "a", 5), userFor("Jane Caller", "jc", 20),
              userFor("jane caller", "x", 99)});
  callerOnLine("Jane Caller", 2400);
  lookUp();
  EXPECT_EQ(gate.caller.security, 20);
  EXPECT_EQ(gate.caller.handle, "jc");
}

TEST_F(LookUpTest, UnknownCallerIsJudgedByTheRecordInExitInfo) {
  // Level 99 in the last record would show up if the lookup kept the record it read last. The
  // expected 10 and "jc" come from exitInfo instead.
  writeUsers({userFor("Amy", "a", 5), userFor("Last User", "last", 99)});
  callerOnLine("Jane Caller", 2400);
  lookUp();
  EXPECT_EQ(gate.caller.name, "Jane Caller");
  EXPECT_EQ(gate.caller.handle, "jc");
  EXPECT_EQ(gate.caller.security, 10);
}

TEST_F(LookUpTest, WithoutAUserOnRecordTheNameAndBaudComeFromExitInfo) {
  writeUsers({userFor("Amy", "a", 5), userFor("Jane Caller", "jc", 20)});
  // The baud differs from the 2400 used further down, so each value shows its source. Jane is
  // still looked up in USERS.BBS by the name from exitInfo, which gives 20 and not the 10 in
  // exitInfo.
  rt->session.exitInfo.setBaud(19200);
  ASSERT_FALSE(rt->session.userOnFound);
  CallerInfo seen;
  DoorAccess::over(*rt, [&](Door& d) { seen = d.caller(); });
  EXPECT_EQ(seen.name, "Jane Caller");
  EXPECT_EQ(seen.baud, 19200u);
  lookUp();
  EXPECT_EQ(gate.caller.security, 20);

  // Now the user-on record wins for both fields, although exitInfo still holds Jane Caller at
  // 19200.
  callerOnLine("Amy", 2400);
  DoorAccess::over(*rt, [&](Door& d) { seen = d.caller(); });
  EXPECT_EQ(seen.name, "Amy");
  EXPECT_EQ(seen.baud, 2400u);
  lookUp();
  EXPECT_EQ(gate.caller.security, 5);
}

// Only whole records are read: a partial last record is a user the BBS is
// appending just then. A file without the caller leaves the caller to be
// judged by EXITINFO.BBS; one without any whole record fails its first
// read, the fatal error 100.
TEST_F(LookUpTest, PartialLastRecordIsNotRead) {
  const std::string amy = testing::imageOf(userFor("Amy", "a", 5));
  const std::string jane = testing::imageOf(userFor("Jane Caller", "jc", 20));
  const std::pair<std::string, uint16_t> cases[] = {
      {amy + jane + jane.substr(0, 500), 20},
      {amy + jane.substr(0, RaUserRecord::kSize - 1), 10},
  };
  callerOnLine("Jane Caller", 2400);
  for (const auto& [bytes, security] : cases) {
    testing::writeBytes(ra / "USERS.BBS", bytes);
    lookUp();
    EXPECT_EQ(gate.caller.security, security) << bytes.size() << " bytes";
  }
  for (const std::string& bytes : {std::string(500, '\0'), std::string()}) {
    testing::writeBytes(ra / "USERS.BBS", bytes);
    DoorExit end = endOf([&] { lookUp(); });
    EXPECT_EQ(end.code, platform::kErrReadPastEnd) << bytes.size() << " bytes";
    EXPECT_TRUE(end.fatal);
  }
}

// The password table scan. Callers whose level has no entry meet no
// challenge, so no key is needed.
class TableTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    initRuntime(*rt);
    gate.caller = UserEntry{"Jane Caller", "jc", 10};
  }
  void check() {
    DoorAccess::over(*rt, [&](Door& d) { checkLevelPasswords(d, gate); });
  }
  void writeTable(const std::string& table) {
    std::string head = "ON\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) head += "comment line\r\n";
    testing::writeBytes(door / "tolvarin.cfg", head + table);
  }
  GateState gate;
};

TEST_F(TableTest, LevelWithoutEntryIsNotChallenged) {
  writeTable("20\r\ntwenty\r\n30\r\nthirty\r\n");
  check();
  EXPECT_EQ(gate.triesUsed, 0);
}

TEST_F(TableTest, LettersInALevelLineAreFatalEvenAfterOtherEntries) {
  // The pair for level 20 reads well and is not the caller's, so the scan goes on to "level",
  // where a number is due. That ends the door with 106 instead of being skipped.
  writeTable("20\r\ntwenty\r\nlevel\r\nx\r\n");
  DoorExit end = endOf([&] { check(); });
  EXPECT_EQ(end.code, 106);
  EXPECT_TRUE(end.fatal);
}

TEST_F(TableTest, ShortFileReadsOneEntryOfLevelZero) {
  // No table at all: the one entry read is level 0 with an empty password,
  // which a caller at level 10 does not meet.
  writeTable("");
  check();
  EXPECT_EQ(gate.triesUsed, 0);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The gate's start-up over a whole system: BBS files in ra/, the gate's
// files in door/ (the program directory). Needs the whole door open.
class GateSetupTest : public DoorTest {
 protected:
  // The log path is set before writeSystem, so that the configuration written to disk sends the
  // log to door/, where a later test reads it.
  void SetUp() override {
    DoorTest::SetUp();
    config.setLogPath((door / "VESK.LOG").string());
    writeSystem();
    writeUsers({userFor("Jane Caller", "jc", 10)});
    writeGateConfig("off");
  }
  // The default table has an entry for level 10, Jane's own level, so whether she is challenged
  // depends on the first line and on her being local or remote.
  void writeGateConfig(const std::string& first, const std::string& table = "10\r\nsecret\r\n") {
    std::string text = first + "\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) text += "\r\n";
    testing::writeBytes(door / "tolvarin.cfg", text + table);
  }
  // Runs the gate's set-up and the door's end, as the program does; -1 when
  // the set-up went through.
  int runSetup() {
    // A failing gateSetup does not return to the lambda, so the flag is set only when it went
    // through. The exit code alone could not tell that.
    bool through = false;
    const int code = DoorAccess::run(*rt, {}, [&](Door& d) {
      gateSetup(d, gate);
      through = true;
    }, {}, kGateDoor);
    return through ? -1 : code;
  }
  int runGate() {
    return DoorAccess::run(*rt, {}, [&](Door& d) { gateMain(d, gate); }, {}, kGateDoor);
  }
  // The door open, as the runtime opens it before the gate's body runs.
  void openForSetup() {
    initRuntime(*rt);
    openDoor(*rt);
    DoorAccess::over(*rt, [&](Door& d) { gateSetup(d, gate); });
  }
  static inline const DoorOptions kGateDoor{true};
  GateState gate;
};

TEST_F(GateSetupTest, ReadsTheConfigurationAndLocksTheStatusLine) {
  writeGateConfig("ON");
  openForSetup();
  EXPECT_TRUE(gate.alwaysCheck);
  EXPECT_EQ(gate.maskChar, '*');
  EXPECT_EQ(gate.fieldColumn, 30);
  EXPECT_EQ(gate.fieldRow, 12);
  EXPECT_EQ(gate.maxTries, 3);
  EXPECT_EQ(gate.triesUsed, 0);
  // raDir has no trailing slash while the directory in bbsConfig has one, which matters when file
  // names are appended.
  EXPECT_EQ(gate.raDir, ra.string());
  EXPECT_EQ(gate.bbsConfig.messageBaseDirectory, ra.string() + "/");
  EXPECT_TRUE(rt->session.statusLocked);
  EXPECT_EQ(rt->session.exitInfo.statusPage(), 10);
  EXPECT_FALSE(rt->hooks.hotkeyProcs[46]);
  EXPECT_TRUE(rt->hooks.hotkeyProcs[35]);
  EXPECT_EQ(rt->session.hotkeyHelpLine1,
            "ALT: [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS");
  // Both credit lines fill a row of 80 columns; the 21 characters compared start at offset 23.
  EXPECT_EQ(rt->session.creditLine1.size(), 80u);
  EXPECT_EQ(rt->session.creditLine2.size(), 80u);
  EXPECT_EQ(rt->session.creditLine2.substr(23, 21), "tolvarin hackers v1.o");
  // The intruder log is created empty.
  EXPECT_TRUE(testing::fs::exists(door / "tolvarin.log"));
  EXPECT_EQ(testing::fs::file_size(door / "tolvarin.log"), 0u);
}

TEST_F(GateSetupTest, ExistingIntruderLogIsKept) {
  testing::writeBytes(door / "tolvarin.log", "old line\r\n");
  openForSetup();
  EXPECT_EQ(testing::readBytes(door / "tolvarin.log"), "old line\r\n");
}

TEST_F(GateSetupTest, MissingConfigurationEndsWithOneAndWritesTheCallerBack) {
  testing::fs::remove(door / "tolvarin.cfg");
  const std::string before = testing::readBytes(ra / "EXITINFO.BBS");
  EXPECT_EQ(runSetup(), 1);
  // The space after \xFE also ends the hex escape; without it the e of "error" would be read as a
  // further digit.
  EXPECT_NE(shown().find("\xFE error! " + door.string() + "/tolvarin.cfg is not found"),
            std::string::npos);
  const std::string after = testing::readBytes(ra / "EXITINFO.BBS");
  EXPECT_NE(after, before);  // written back: the status page and the time stamp
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(GateSetupTest, MissingRaVariableEndsWithOne) {
  // The BBS is still found through the CONFIG.RA in the node's directory.
  testing::writeBytes(node / "CONFIG.RA", testing::imageOf(config));
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    if (value) {
      sim.proc().env["RA"] = *value;
    } else {
      sim.proc().env.erase("RA");
    }
    rt = std::make_unique<Runtime>(sim);
    EXPECT_EQ(runSetup(), 1);
    const std::string out = shown();
    EXPECT_NE(out.find("\xFE error! remoteaccess (ra) environment not found"), std::string::npos);
    EXPECT_NE(out.find("set ra=<path to ra> "), std::string::npos);
  }
}

TEST_F(GateSetupTest, MissingUsersEndsWithOne) {
  testing::fs::remove(ra / "USERS.BBS");
  EXPECT_EQ(runSetup(), 1);
  EXPECT_NE(shown().find("\xFE error! " + ra.string() + "/users.bbs is not found"),
            std::string::npos);
}

TEST_F(GateSetupTest, MissingConfigRaInTheRaDirectoryEndsWithOne) {
  // The door finds the BBS through the node's CONFIG.RA; RA names a
  // directory without one.
  testing::writeBytes(node / "CONFIG.RA", testing::imageOf(config));
  testing::fs::create_directories(root / "empty");
  sim.proc().env["RA"] = (root / "empty").string();
  EXPECT_EQ(runSetup(), 1);
  EXPECT_NE(shown().find("\xFE error! " + (root / "empty").string() + "\\config.ra is not found"),
            std::string::npos);
}

TEST_F(GateSetupTest, BadNumberInTheConfigurationIsFatal106AndLogged) {
  testing::writeBytes(door / "tolvarin.cfg", "ON\r\n*\r\nthirty\r\n12\r\n");
  EXPECT_EQ(runSetup(), 106);
  EXPECT_NE(testing::readBytes(door / "VESK.LOG").find("Runtime error 106 at "),
            std::string::npos);
}

// When the gate cannot finish its check, the caller goes back with no time
// left, so the BBS ends the call instead of letting it through unchecked.
TEST_F(GateSetupTest, GateThatCannotCheckSendsTheCallerBackWithNoTime) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    int code;
  };
  // The CONFIG.RA case must stay last: the loop writes the configuration, the users and
  // EXITINFO.BBS anew, but not CONFIG.RA, so a case after it would meet the cut file.
  const Case cases[] = {
      {"configuration missing", [&] { testing::fs::remove(door / "tolvarin.cfg"); }, 1},
      {"bad number in the header",
       [&] { testing::writeBytes(door / "tolvarin.cfg", "ON\r\n*\r\nthirty\r\n12\r\n"); }, 106},
      {"bad level line in the table",
       [&] { writeGateConfig("ON", "ten\r\nsecret\r\n"); }, 106},
      {"CONFIG.RA cut short",
       [&] { testing::fs::resize_file(ra / "CONFIG.RA", RaConfigRecord::kSize - 1); }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "ON" is needed because this caller is local; with "off" no challenge would be due and the
    // bad level line would go unnoticed.
    writeGateConfig("ON");
    writeUsers({userFor("Jane Caller", "jc", 10)});
    c.breakIt();
    rt = std::make_unique<Runtime>(sim);
    gate = GateState{};
    EXPECT_EQ(runGate(), c.code);
    ExitInfoRecord back;
    const std::string bytes = testing::readBytes(ra / "EXITINFO.BBS");
    // Checked before the copy, which would otherwise read past the end of a short file.
    ASSERT_GE(bytes.size(), ExitInfoRecord::kSize);
    std::copy_n(bytes.begin(), ExitInfoRecord::kSize, back.data());
    EXPECT_EQ(back.minutesLeft(), 0);
    // A fresh record for the next case.
    writeExitInfoFile(ra);
  }
}

TEST_F(GateSetupTest, LocalCallerWithoutAlwaysCheckIsNotChallenged) {
  EXPECT_EQ(runGate(), 0);
  EXPECT_EQ(shown().find("eh? wrong!"), std::string::npos);
  EXPECT_NE(shown().find("hacker protection door"), std::string::npos);
}

TEST_F(GateSetupTest, RemoteCallerWithoutUserOnRecordIsStillChallenged) {
  // The baud makes the caller remote, and writeSystem must run again to bring it to disk. The
  // configuration still says "off", so only the remote line can cause the challenge.
  exitInfo.setBaud(19200);
  writeSystem();
  writeUserOn({userOnFor("Someone Else", 1)});
  sim.linkPort = 1;
  sim.line.type("secret\r");
  EXPECT_EQ(runGate(), 0);
  EXPECT_NE((shown() + sim.line.sent).find("granted :)"), std::string::npos);
}

TEST_F(GateSetupTest, RemoteCallerWhoseUserOnRecordShowsNoSpeedIsStillChallenged) {
  exitInfo.setBaud(19200);
  writeSystem();
  // The same user's record left at speed 0 by a local log-on on another
  // node: the caller on the line is not local for that.
  writeUserOn({userOnFor("Jane Caller", 3, 0)});
  sim.linkPort = 1;
  // Three wrong answers use up the three tries. The exit code is 0 as after a pass, so the text
  // shown and the minutes written back are what tell the two apart.
  sim.line.type("wrong\rwrong\rwrong\r");
  EXPECT_EQ(runGate(), 0);
  EXPECT_NE((shown() + sim.line.sent).find("eh? wrong!"), std::string::npos);
  EXPECT_EQ((shown() + sim.line.sent).find("granted :)"), std::string::npos);
  const std::string bytes = testing::readBytes(ra / "EXITINFO.BBS");
  ASSERT_GE(bytes.size(), ExitInfoRecord::kSize);
  ExitInfoRecord back;
  std::copy_n(bytes.begin(), ExitInfoRecord::kSize, back.data());
  EXPECT_EQ(back.minutesLeft(), 0);
}

}  // namespace
}  // namespace vesk
