#include <gtest/gtest.h>

#include "api/door_access.h"
#include "core/file_access.h"
#include "gate/gate.h"
#include "gate/password_hash.h"
#include "input/keys.h"
#include "session/door_fixture.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "terminal/fossil.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

using testing::DoorTest;
using testing::readBytes;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(PasswordCompareTest, ExactInCaseAndLength) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"secret", "secret", true}, {"Secret", "secret", false}, {"secre", "secret", false},
      {"secrets", "secret", false}, {"", "", true},             {"", "x", false},
      {std::string("a\0", 2), "a", false},
  };
  for (const auto& [typed, password, same] : cases) {
    EXPECT_EQ(samePassword(typed, password), same) << typed << " / " << password;
  }
}

TEST(IntruderLogTest, LineForSundayMarchSeventhAtNineFive) {
  GateState gate;
  gate.caller.name = "Jane Caller";
  gate.caller.handle = "jc";
  EXPECT_EQ(intruderLogLine(gate, 0, 3, 7, 9, 5),
            "Sunday, 3-7 09:05 : Jane Caller alias jc tries to login but failed!");
  EXPECT_EQ(intruderLogLine(gate, 6, 12, 31, 23, 59).substr(0, 21), "Saturday, 12-31 23:59");
}

TEST(IntruderLogTest, ControlCharactersInNamesCannotStartALine) {
  GateState gate;
  gate.caller.name = "Evil\r\nSunday, 1-1 00:00 : Sysop";
  const std::string line = intruderLogLine(gate, 1, 1, 1, 0, 0);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// A door opened by hand for a local caller (keys from the sysop's keyboard)
// with the gate's files in door/.
class ChallengeTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    initRuntime(*rt);
    DoorSession& s = rt->session;
    s.exitInfo = exitInfo;
    s.exitInfoLoaded = true;
    // The record a challenge writes ahead with no time.
    writeExitInfoFile(ra);
    s.exitInfoPath = (ra / "EXITINFO.BBS").string();
    s.doorOpen = true;
    s.localLogin = true;
    s.raConfig.setLogPath((door / "VESK.LOG").string());
    gate.fieldColumn = 30;
    gate.fieldRow = 12;
    gate.maskChar = '*';
    gate.caller = UserEntry{"Jane Caller", "jc", 10};
    installTextDevice(*rt);
  }

  // The gate's steps with a door over the runtime opened by hand.
  void challenge(GateState& g, const std::string& password) {
    DoorAccess::over(*rt, [&](Door& d) { challengeCaller(d, g, password); });
  }
  void checkLevels(GateState& g) {
    DoorAccess::over(*rt, [&](Door& d) { checkLevelPasswords(d, g); });
  }

  // The caller on a line, typing into the simulated link.
  void remoteCaller() {
    rt->session.localLogin = false;
    rt->session.exitInfo.setBaud(19200);
    setPort(*rt, 0);
    openPort(*rt);
  }

  void writeTable(const std::string& table) {
    std::string head = "ON\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) head += "\r\n";
    testing::writeBytes(door / "tolvarin.cfg", head + table);
  }

  std::string intruderLog() { return readBytes(door / "tolvarin.log"); }
  std::string runtimeLog() { return readBytes(door / "VESK.LOG"); }

  GateState gate;
};

TEST_F(ChallengeTest, RightPasswordFlashesGrantedAndReturns) {
  remoteCaller();
  sim.line.type("secret\r");
  challenge(gate, "secret");
  EXPECT_EQ(gate.triesUsed, 1);
  const std::string out = shown() + sim.line.sent;
  EXPECT_EQ(count(sim.line.sent, "granted :)"), 3u);
  EXPECT_EQ(count(sim.line.sent, "*"), 6u);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(out.find("eh? wrong!"), std::string::npos);
  EXPECT_FALSE(testing::fs::exists(door / "tolvarin.log"));
}

TEST_F(ChallengeTest, EditingKeys) {
  struct Case {
    std::string password, keys;
  };
  const Case cases[] = {
      {"ab", "x\bab\r"},                     // backspace removes the last character
      {"ab", "\b\b\bab\r"},                  // backspace on an empty field does nothing
      {"ab", "a\x1b" "b\r"},                 // ESC is ignored
      {"ab", std::string("a\0K", 3) + "b\r"},  // an extended key (left arrow) is dropped
      {"0123456789", "0123456789XYZ\r"},     // past ten characters nothing is taken
      {"a\tb", "a\tb\r"},                    // a tab is a password character
      {"", "\r"},                            // an empty password: Enter alone
  };
  for (const auto& c : cases) {
    GateState g = gate;
    sim.keys().type(c.keys);
    challenge(g, c.password);
    EXPECT_EQ(g.triesUsed, 1) << "keys " << c.keys;
    EXPECT_EQ(sim.keys().pending(), 0u);
  }
}

// The field takes ten characters wherever it is; a column near 65535 must
// not wrap past the limit.
TEST_F(ChallengeTest, FieldIsTenCharactersWideAtAnyColumn) {
  for (uint16_t column : {uint16_t{1}, uint16_t{65530}, uint16_t{65535}}) {
    GateState g = gate;
    g.fieldColumn = column;
    sim.keys().type("0123456789XYZ\r");
    challenge(g, "0123456789");
    EXPECT_EQ(g.triesUsed, 1) << "column " << column;
  }
}

TEST_F(ChallengeTest, ThreeWrongTriesAtTheConsoleLogAndSendTheCallerBackWithNoTime) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 5, 0);  // a Sunday
  sim.keys().type("one\rtwo\rthree\r");
  const uint64_t start = sim.simClock().elapsedMs();
  DoorExit end = endOf([&] { challenge(gate, "secret"); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.fatal);
  EXPECT_EQ(gate.triesUsed, 3);
  EXPECT_EQ(intruderLog(),
            "Sunday, 3-7 09:05 : Jane Caller alias jc tries to login but failed!\r\n");
  // Three 3000 ms pauses after the wrong tries and 3000 ms after the log.
  EXPECT_GE(sim.simClock().elapsedMs() - start, 12000u);
  // The BBS gets the caller back with no time left, so it ends the call.
  writeExitInfoFile(ra);
  rt->session.exitInfoPath = (ra / "EXITINFO.BBS").string();
  EXPECT_EQ(endDoor(*rt, end), 0);
  ExitInfoRecord written;
  const std::string bytes = readBytes(ra / "EXITINFO.BBS");
  ASSERT_EQ(bytes.size(), ExitInfoRecord::kSize);
  std::copy_n(bytes.data(), ExitInfoRecord::kSize, written.data());
  EXPECT_EQ(written.minutesLeft(), 0);
}

TEST_F(ChallengeTest, PasswordLongerThanTheFieldCanNeverBeGiven) {
  sim.keys().type("0123456789A\r0123456789A\r0123456789A\r");
  DoorExit end = endOf([&] { challenge(gate, "0123456789A"); });
  EXPECT_EQ(end.code, 0);
  EXPECT_NE(intruderLog().find("tries to login but failed!"), std::string::npos);
}

TEST_F(ChallengeTest, EveryEntryForTheLevelAllowsThreeTriesOfItsOwn) {
  writeTable("10\r\none\r\n10\r\ntwo\r\n");
  // The first challenge passes on its third try. Its two wrong tries count
  // against the caller's three within the hour: one wrong try at the second
  // makes the caller an intruder.
  sim.keys().type("x\rx\rone\r" "y\ry\ry\r");
  DoorExit end = endOf([&] { checkLevels(gate); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(gate.triesUsed, 1);
  EXPECT_EQ(count(intruderLog(), "\r\n"), 1u);

  // Without the record of tries (it cannot be written), each challenge
  // still has three tries of its own: a count carried over from the first
  // would pass maxTries and allow any number.
  testing::fs::remove(door / "tolvarin.try");
  testing::fs::create_directory(door / "tolvarin.try");
  gate = GateState{};
  gate.caller = UserEntry{"Jane Caller", "jc", 10};
  flushKeys(*rt);
  sim.keys().type("x\rx\rone\r" "y\ry\ry\r");
  end = endOf([&] { checkLevels(gate); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(gate.triesUsed, 3);
  EXPECT_EQ(count(intruderLog(), "\r\n"), 2u);
  EXPECT_EQ(sim.keys().pending(), 0u);
}

TEST_F(ChallengeTest, TwoEntriesBothGivenPass) {
  remoteCaller();
  writeTable("10\r\none\r\n20\r\nnot mine\r\n10\r\ntwo\r\n");
  sim.line.type("one\rtwo\r");
  checkLevels(gate);
  EXPECT_EQ(count(sim.line.sent, "granted :)"), 6u);
}

TEST_F(ChallengeTest, IntruderOnALineIsHungUp) {
  remoteCaller();
  sim.line.type("a\rb\rc\r");
  DoorExit end = endOf([&] { challenge(gate, "secret"); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
  // "eh? wrong!" after each try, the third too, before the farewell screen.
  EXPECT_EQ(count(sim.line.sent, "eh? wrong!"), 3u);
  EXPECT_NE(intruderLog().find("Jane Caller alias jc"), std::string::npos);
  EXPECT_NE(runtimeLog().find("Carrier lost."), std::string::npos);
  // The caller saw the field and the masks, never the typed text.
  EXPECT_EQ(sim.line.sent.find("a\rb"), std::string::npos);
}

TEST_F(ChallengeTest, ModemThatIgnoresDtrIsLetGoAfterTheBound) {
  remoteCaller();
  sim.line.dropCarrierOnDtr = false;
  sim.line.type("a\rb\rc\r");
  DoorExit end = endOf([&] { challenge(gate, "secret"); });
  const uint64_t hangUpStart = sim.simClock().elapsedMs();
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(sim.line.dtrLowered, 30);
  EXPECT_FALSE(sim.line.open);
  EXPECT_EQ(sim.line.closes, 1);
  EXPECT_NE(runtimeLog().find("Carrier lost."), std::string::npos);
  EXPECT_LE(hangUpStart, 3u * 3000 + 3000 + 31000 + 5000);
}

TEST_F(ChallengeTest, CallerWhoHangsUpWhileTypingLeavesNoIntruderLine) {
  remoteCaller();
  sim.line.type("se");
  sim.at(2000, [this] { sim.line.carrier = false; });
  DoorExit end = endOf([&] { challenge(gate, "secret"); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(testing::fs::exists(door / "tolvarin.log"));
  EXPECT_NE(runtimeLog().find("Carrier lost."), std::string::npos);
}

TEST_F(ChallengeTest, LogThatCannotBeWrittenIsFatalButTheIntruderIsStillDropped) {
  remoteCaller();
  faults().appendFault = [](const std::string& p) {
    return p.find("tolvarin.log") != std::string::npos ? 5 : 0;
  };
  sim.line.type("a\rb\rc\r");
  DoorExit end = endOf([&] { challenge(gate, "secret"); });
  EXPECT_EQ(end.code, 5);
  EXPECT_TRUE(end.fatal);
  // The failure is reported, but the intruder is not handed to the BBS.
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_FALSE(sim.line.carrier);
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 0);
}

// A level whose password line holds a crypt(3) hash takes the password it
// was made from, and nothing else: not the hash typed in, not a near miss.
TEST_F(ChallengeTest, HashedPasswordLineTakesItsPasswordOnly) {
  remoteCaller();
  const std::string hash = hashPassword("open sesam");
  ASSERT_FALSE(hash.empty());
  writeTable("10\r\n" + hash + "\r\n");
  sim.line.type("open sesam\r");
  checkLevels(gate);
  EXPECT_EQ(gate.triesUsed, 1);
  EXPECT_EQ(count(sim.line.sent, "granted :)"), 3u);

  GateState again = gate;
  sim.line.sent.clear();
  sim.line.type(hash.substr(0, 10) + "\r" + "open sesa\r" + "OPEN SESAM\r");
  DoorExit end = endOf([&] { checkLevels(again); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(again.triesUsed, 3);
  EXPECT_EQ(count(sim.line.sent, "granted :)"), 0u);
  EXPECT_NE(intruderLog().find("tries to login but failed!"), std::string::npos);
}

}  // namespace
}  // namespace vesk
