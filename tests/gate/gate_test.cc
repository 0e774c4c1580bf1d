#include "gate/gate.h"

#include <gtest/gtest.h>

#include "session/door_fixture.h"
#include "session/file_access.h"
#include "session/startup.h"

namespace vesk {
namespace {

using testing::DoorTest;

TEST(GateConfigTest, FirstLineTurnsAlwaysCheckOnOnlyWhenExact) {
  const std::pair<std::string, bool> cases[] = {
      {"ON", true}, {"on", true}, {"On", false}, {"oN", false},
      {" ON", false}, {"ON ", false}, {"", false}, {"OFF", false},
  };
  for (const auto& [line, on] : cases) {
    GateState gate;
    TextReader reader(line + "\r\n*\r\n5\r\n6\r\n");
    readGateSettings(reader, gate);
    EXPECT_EQ(gate.alwaysCheck, on) << '"' << line << '"';
    EXPECT_EQ(gate.maskChar, '*');
    EXPECT_EQ(gate.fieldColumn, 5);
    EXPECT_EQ(gate.fieldRow, 6);
  }
}

TEST(GateConfigTest, MaskIsTheFirstCharacterAndTheRestIsSkipped) {
  GateState gate;
  TextReader reader("off\r\n#mask comment\r\n  30 column\r\n\t12\r\n");
  readGateSettings(reader, gate);
  EXPECT_EQ(gate.maskChar, '#');
  EXPECT_EQ(gate.fieldColumn, 30);
  EXPECT_EQ(gate.fieldRow, 12);
}

TEST(GateConfigTest, EmptyMaskLineSwallowsTheColumnLine) {
  GateState gate;
  TextReader reader("ON\r\n\r\n30\r\n12\r\n7\r\n");
  readGateSettings(reader, gate);
  EXPECT_EQ(gate.maskChar, 13);
  EXPECT_EQ(gate.fieldColumn, 12);
  EXPECT_EQ(gate.fieldRow, 7);
}

TEST(GateConfigTest, NumberSyntax) {
  const std::pair<std::string, uint16_t> cases[] = {
      {"42", 42},        {"+42", 42},         {"-1", 0xFFFF}, {"$1F", 31},
      {"70000", 4464},   {"\r\n\r\n  9", 9},  {"", 0},        {"   \r\n", 0},
  };
  for (const auto& [text, value] : cases) {
    TextReader reader(text);
    EXPECT_EQ(readGateNumber(reader), value) << '"' << text << '"';
  }
}

TEST(GateConfigTest, TextThatIsNoNumberIsFatalError106) {
  for (std::string text : {"12abc", "abc", "$", "-", "1.5"}) {
    TextReader reader(text + "\r\n");
    try {
      readGateNumber(reader);
      ADD_FAILURE() << text << " was read as a number";
    } catch (const DoorExit& e) {
      EXPECT_EQ(e.code, 106) << text;
      EXPECT_TRUE(e.fatal);
    }
  }
}

TEST(GateConfigTest, NumberSkipsTheRestOfItsLine) {
  TextReader reader("10 level ten\r\npassword\r\n");
  EXPECT_EQ(readGateNumber(reader), 10);
  EXPECT_EQ(reader.readLine(), "password");
}

TEST(GateTextTest, TwoDigit) {
  const std::pair<uint16_t, std::string> cases[] = {
      {0, "00"}, {7, "07"}, {9, "09"}, {12, "12"}, {59, "59"}, {123, "123"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(twoDigit(n), text) << n;
}

// The user lookup over a USERS.BBS in ra/.
class LookUpTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    initRuntime(*rt);
    gate.gateRaConfig.setMsgBasePath(ra.string() + "/");
    rt->session.exitInfo = exitInfo;
  }
  void callerOnLine(const std::string& name, uint16_t baud) {
    rt->session.userOn = userOnFor(name, 1, baud);
    rt->session.userOnFound = true;
  }
  GateState gate;
};

TEST_F(LookUpTest, FindsTheCallerByExactName) {
  writeUsers({userFor("Amy", "a", 5), userFor("Jane Caller", "jc", 20),
              userFor("jane caller", "x", 99)});
  callerOnLine("Jane Caller", 2400);
  lookUpCaller(*rt, gate);
  EXPECT_EQ(gate.callerRecord.security(), 20);
  EXPECT_EQ(gate.callerRecord.handle(), "jc");
}

TEST_F(LookUpTest, UnknownCallerIsJudgedByTheRecordInExitInfo) {
  writeUsers({userFor("Amy", "a", 5), userFor("Last User", "last", 99)});
  callerOnLine("Jane Caller", 2400);
  lookUpCaller(*rt, gate);
  EXPECT_EQ(gate.callerRecord.name(), "Jane Caller");
  EXPECT_EQ(gate.callerRecord.handle(), "jc");
  EXPECT_EQ(gate.callerRecord.security(), 10);
}

TEST_F(LookUpTest, WithoutAUserOnRecordTheNameAndBaudComeFromExitInfo) {
  writeUsers({userFor("Amy", "a", 5), userFor("Jane Caller", "jc", 20)});
  rt->session.exitInfo.setBaud(19200);
  ASSERT_FALSE(rt->session.userOnFound);
  EXPECT_EQ(gateCallerName(*rt), "Jane Caller");
  EXPECT_EQ(gateCallerBaud(*rt), 19200);
  lookUpCaller(*rt, gate);
  EXPECT_EQ(gate.callerRecord.security(), 20);

  callerOnLine("Amy", 0);
  EXPECT_EQ(gateCallerBaud(*rt), 0);
  lookUpCaller(*rt, gate);
  EXPECT_EQ(gate.callerRecord.security(), 5);
}

TEST_F(LookUpTest, EmptyOrTruncatedUserFileIsFatalError100) {
  for (std::string bytes : {std::string(), std::string(500, '\0')}) {
    testing::writeBytes(ra / "USERS.BBS", bytes);
    DoorExit end = endOf([&] { lookUpCaller(*rt, gate); });
    EXPECT_EQ(end.code, 100);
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
    gate.callerRecord = userFor("Jane Caller", "jc", 10);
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
  checkLevelPasswords(*rt, gate);
  EXPECT_EQ(gate.triesUsed, 0);
}

TEST_F(TableTest, LettersInALevelLineAreFatalEvenAfterOtherEntries) {
  writeTable("20\r\ntwenty\r\nlevel\r\nx\r\n");
  DoorExit end = endOf([&] { checkLevelPasswords(*rt, gate); });
  EXPECT_EQ(end.code, 106);
  EXPECT_TRUE(end.fatal);
}

TEST_F(TableTest, ShortFileReadsOneEntryOfLevelZero) {
  // No table at all: the one entry read is level 0 with an empty password,
  // which a caller at level 10 does not meet.
  writeTable("");
  checkLevelPasswords(*rt, gate);
  EXPECT_EQ(gate.triesUsed, 0);
}

}  // namespace
}  // namespace vesk
