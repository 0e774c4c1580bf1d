// The challenge with a hashed password line in tolvarin.cfg.
#include <gtest/gtest.h>

#include "gate/gate.h"
#include "gate/password_hash.h"
#include "session/door_fixture.h"
#include "session/startup.h"
#include "terminal/fossil.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

class HashedChallengeTest : public testing::DoorTest {
 protected:
  // Sets by hand what opening the door would fill in, so that checkLevelPasswords can run alone
  // for a remote caller of level 10. The port is chosen before it is opened, and the answers
  // arrive over sim.line.
  void SetUp() override {
    DoorTest::SetUp();
    initRuntime(*rt);
    DoorSession& s = rt->session;
    s.exitInfo = exitInfo;
    s.exitInfoLoaded = true;
    s.doorOpen = true;
    s.localLogin = false;
    s.exitInfo.setBaud(19200);
    s.raConfig.setLogPath((door / "VESK.LOG").string());
    gate.fieldColumn = 30;
    gate.fieldRow = 12;
    gate.callerRecord = userFor("Jane Caller", "jc", 10);
    installTextDevice(*rt);
    setPort(*rt, 0);
    openPort(*rt);
  }

  void writeTable(const std::string& table) {
    std::string head = "ON\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) head += "\r\n";
    testing::writeBytes(door / "tolvarin.cfg", head + table);
  }

  GateState gate;
};

TEST_F(HashedChallengeTest, TheHashedLevelTakesItsPasswordAndNothingElse) {
  const std::string hash = hashPassword("open sesam");
  // An empty hash would put an empty password into the table, so the test stops before writing it.
  ASSERT_FALSE(hash.empty());
  writeTable("10\r\n" + hash + "\r\n");
  sim.line.type("open sesam\r");
  checkLevelPasswords(*rt, gate);
  EXPECT_EQ(gate.triesUsed, 1);
  EXPECT_NE(sim.line.sent.find("granted :)"), std::string::npos);
}

TEST_F(HashedChallengeTest, TypingTheHashOrAWrongPasswordMakesAnIntruder) {
  const std::string hash = hashPassword("open sesam");
  writeTable("10\r\n" + hash + "\r\n");
  // The field takes ten characters, so the hash typed arrives cut to ten.
  sim.line.type(hash + "\r" + "open sesa\r" + "OPEN SESAM\r");
  // The three lines fail for different reasons: the hash cut to ten characters, a password one
  // character short, and the wrong case. The exit code is 0, so the tries used and the log entry
  // show the refusal.
  DoorExit end = endOf([&] { checkLevelPasswords(*rt, gate); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(gate.triesUsed, 3);
  EXPECT_EQ(sim.line.sent.find("granted :)"), std::string::npos);
  EXPECT_NE(testing::readBytes(door / "tolvarin.log").find("tries to login but failed!"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
