#include "gate/guess_record.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/door_access.h"
#include "gate/gate.h"
#include "input/keys.h"
#include "session/door_fixture.h"
#include "session/startup.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

using testing::readBytes;

TEST(GuessRecordTest, SecondsCountFrom1970) {
  EXPECT_EQ(secondsOf(DateTime{1970, 1, 1, 4, 0, 0, 0}), 0);
  EXPECT_EQ(secondsOf(DateTime{2000, 3, 1, 3, 12, 0, 0}), 951912000);
  EXPECT_EQ(secondsOf(DateTime{2024, 2, 29, 4, 23, 59, 59}) -
                secondsOf(DateTime{2024, 2, 29, 4, 0, 0, 0}),
            86399);
}

// Only the hour up to now counts, and a pass starts the count again.
TEST(GuessRecordTest, WrongTriesWithinTheHourSinceTheLastPass) {
  const int64_t now = 1'000'000;
  auto ev = [&](int64_t ago, bool wrong, const std::string& name) {
    return guessLine(now - ago, wrong, name);
  };
  const std::string amy = "Amy Caller";
  const struct {
    const char* what;
    std::string events;
    int count;
  } cases[] = {
      {"none", "", 0},
      {"three of hers", ev(100, true, amy) + ev(50, true, amy) + ev(1, true, amy), 3},
      {"another user's do not count", ev(10, true, "Bob") + ev(5, true, amy), 1},
      {"case and runs of blanks do not make another user",
       ev(10, true, "AMY CALLER") + ev(5, true, " Amy  Caller ") + ev(4, true, "amy   caller"), 3},
      {"other letters do", ev(10, true, "Amy Callers") + ev(5, true, "AmyCaller"), 0},
      {"edge of the hour", ev(3600, true, amy) + ev(3599, true, amy), 1},
      {"from the future", ev(-5, true, amy), 0},
      {"a pass starts again", ev(30, true, amy) + ev(20, false, amy) + ev(10, true, amy), 1},
      {"unreadable lines are skipped",
       "x - Amy Caller\r\n999 ? Amy Caller\r\n-5 - Amy Caller\r\n\r\n" + ev(1, true, amy), 1},
      {"a last line without its end", ev(2, true, amy) + std::to_string(now) + " - Amy Caller", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recentWrongTries(c.events, amy, now), c.count) << c.what;
  }
  // What is kept when the file is rewritten: the last hour's events only.
  EXPECT_EQ(recentEvents(ev(4000, true, amy) + ev(10, true, "Bob") + ev(3600, false, amy), now),
            ev(10, true, "Bob"));
}

// The challenge over the state file: wrong tries of one call are counted
// in the next, and three within the hour send the caller away at once.
class GuessAcrossCallsTest : public testing::DoorTest {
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
    installTextDevice(*rt);
  }
  // One call's challenges, one for each password of the level in turn: the
  // keys typed, then the end (a termination request a minute on, if the
  // call has not ended by then).
  void call(const std::string& keys, const std::vector<std::string>& passwords = {"secret"}) {
    const int id = ++calls_;
    sim.proc().terminate = false;
    sim.at(sim.simClock().elapsedMs() + 60000, [this, id] {
      if (id == calls_) sim.proc().terminate = true;
    });
    GateState gate;
    gate.fieldColumn = 30;
    gate.fieldRow = 12;
    gate.caller = UserEntry{"Jane Caller", "jc", 10};
    sim.keys().type(keys);
    try {
      withDoor([&](Door& d) {
        for (size_t i = 0; i < passwords.size(); ++i) {
          gate.challengesAhead = static_cast<uint16_t>(passwords.size() - 1 - i);
          challengeCaller(d, gate, passwords[i]);
        }
      });
    } catch (const DoorExit&) {
    }
  }
  void withDoor(const std::function<void(Door&)>& f) { DoorAccess::over(*rt, f); }
  int tries() {
    int n = 0;
    withDoor([&](Door& d) { n = wrongTriesWithinTheHour(d, "Jane Caller"); });
    return n;
  }
  void note(bool wrongTry) {
    withDoor([&](Door& d) { noteTry(d, "Jane Caller", wrongTry); });
  }
  int64_t nowSeconds() {
    int64_t seconds = 0;
    withDoor([&](Door& d) { seconds = secondsOf(d.now()); });
    return seconds;
  }
  int calls_ = 0;
};

TEST_F(GuessAcrossCallsTest, ThreeWrongTriesInTheHourSendTheCallerAwayBeforeATry) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  call("one\rtwo\rsecret\r");
  EXPECT_EQ(tries(), 0) << "the pass starts the count again";
  call("three\rfour\rsecret\r");
  call("five\rsecret\r");
  EXPECT_EQ(tries(), 0);
  // Two wrong, then a third on the next call: three within the hour.
  testing::fs::remove(door / "tolvarin.log");
  sim.simClock().setDateTime(2027, 3, 7, 9, 10, 0);
  call("six\rseven\r");
  call("eight\r");
  EXPECT_EQ(tries(), 3);
  // The next call meets the farewell screen before any try: even the
  // right password is not taken.
  sim.simClock().setDateTime(2027, 3, 7, 9, 20, 0);
  call("secret\r");
  EXPECT_EQ(shown().find("granted :)"), std::string::npos);
  EXPECT_NE(readBytes(door / "VESK.LOG").find("sent away without a try"), std::string::npos);
  EXPECT_NE(readBytes(door / "tolvarin.log").find("Jane Caller alias jc"), std::string::npos);
  // An hour after the first of them, the caller may try again.
  sim.simClock().setDateTime(2027, 3, 7, 10, 11, 0);
  EXPECT_LT(tries(), 3);
}

// On a level with two passwords, passing the first is no pass: a guesser
// who knows it cannot clear the count of wrong tries at the second by
// giving it again on every call.
TEST_F(GuessAcrossCallsTest, OnlyThePassOfTheLastPasswordStartsTheCountAgain) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  call("first\rone\rtwo\r", {"first", "secret"});
  EXPECT_EQ(tries(), 2);
  call("first\rthree\r", {"first", "secret"});
  EXPECT_EQ(tries(), 3);
  call("first\rsecret\r", {"first", "secret"});
  EXPECT_EQ(shown().find("granted :)"), std::string::npos);
  EXPECT_NE(readBytes(door / "VESK.LOG").find("sent away without a try"), std::string::npos);
  // Both passwords given an hour on: the count starts again.
  sim.simClock().setDateTime(2027, 3, 7, 10, 5, 0);
  call("first\rsecret\r", {"first", "secret"});
  EXPECT_EQ(tries(), 0);
}

// The limit holds within a call too, and across nodes: the record is looked
// at before every try (and again when it is given), not once per call.
TEST_F(GuessAcrossCallsTest, TheLimitIsCheckedBeforeEveryTry) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  call("one\rtwo\r");
  EXPECT_EQ(tries(), 2);
  // The third wrong try of the hour is the last: the right password after
  // it is not taken.
  call("three\rsecret\r");
  EXPECT_EQ(shown().find("granted :)"), std::string::npos);
  EXPECT_EQ(tries(), 3);
  flushKeys(*rt);  // what the farewell took in (a new call starts with none)

  // Another node's wrong tries while this caller types count at Enter.
  sim.simClock().setDateTime(2027, 3, 7, 11, 0, 0);
  ASSERT_EQ(tries(), 0);
  const int64_t now = nowSeconds();
  sim.at(sim.simClock().elapsedMs() + 5000, [&] {
    std::string three;
    for (int i = 0; i < 3; ++i) three += guessLine(now, true, "jane  caller");
    testing::writeBytes(door / "tolvarin.try", readBytes(door / "tolvarin.try") + three);
    sim.keys().type("secret\r");
  });
  call("");
  EXPECT_EQ(shown().find("granted :)"), std::string::npos);
  EXPECT_NE(readBytes(door / "VESK.LOG").find("sent away"), std::string::npos);
}

// A line cut short (no line end) does not swallow the next try noted.
TEST_F(GuessAcrossCallsTest, ALastLineWithoutItsEndKeepsTheNextTryApart) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  testing::writeBytes(door / "tolvarin.try", std::to_string(nowSeconds()) + " - Jane Caller");
  note(true);
  EXPECT_EQ(tries(), 2);
}

// A state file past its bound is rewritten with the last hour's events.
TEST_F(GuessAcrossCallsTest, LargeStateFileKeepsOnlyTheLastHour) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  const int64_t now = nowSeconds();
  std::string old;
  while (old.size() <= kGuessCompactBytes) old += guessLine(now - 7200, true, "Jane Caller");
  testing::writeBytes(door / "tolvarin.try", old + guessLine(now - 60, true, "Jane Caller"));
  note(true);
  EXPECT_EQ(readBytes(door / "tolvarin.try"),
            guessLine(now - 60, true, "Jane Caller") + guessLine(now, true, "Jane Caller"));
  EXPECT_EQ(tries(), 2);
}

// Another account may plant a link or a FIFO at the state file's name: it is
// neither followed (read or written through) nor waited on.
TEST_F(GuessAcrossCallsTest, PlantedLinkOrFifoIsNeitherFollowedNorWaitedOn) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  const int64_t now = nowSeconds();
  std::string three;
  for (int i = 0; i < 3; ++i) three += guessLine(now - 10, true, "Jane Caller");
  testing::writeBytes(door / "target", three);
  testing::fs::create_symlink(door / "target", door / "tolvarin.try");
  EXPECT_EQ(tries(), 0);
  note(true);
  EXPECT_EQ(readBytes(door / "target"), three);

  testing::fs::remove(door / "tolvarin.try");
  ASSERT_EQ(::mkfifo((door / "tolvarin.try").c_str(), 0600), 0);
  EXPECT_EQ(tries(), 0);
  note(true);
  EXPECT_TRUE(testing::fs::is_fifo(door / "tolvarin.try"));
}

// A try that cannot be noted (a directory or a link at the name, the
// file-size limit) is not lost silently: the system log says so.
TEST_F(GuessAcrossCallsTest, ATryThatCannotBeNotedIsLogged) {
  sim.simClock().setDateTime(2027, 3, 7, 9, 0, 0);
  testing::fs::create_directory(door / "tolvarin.try");
  note(true);
  const std::string log = readBytes(door / "VESK.LOG");
  EXPECT_NE(log.find("Wrong try of Jane Caller not noted in "), std::string::npos) << log;
  EXPECT_NE(log.find("tolvarin.try (error 5)"), std::string::npos) << log;
  note(false);
  EXPECT_NE(readBytes(door / "VESK.LOG").find("Pass of Jane Caller not noted in "),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
