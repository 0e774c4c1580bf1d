#include "input/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "input/session_clock.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

using platform::SimPlatform;
using support::endCode;

constexpr uint8_t kEsc = 27;

// A remote caller with the door open, the port open on the simulated line and
// the system log in a fresh directory.
class KeysTest : public ::testing::Test {
 protected:
  KeysTest() {
    rt.session.raConfig.setLogPath((dir / "vesk.log").string());
    rt.session.exitInfo.setMinutesLeft(60);
    support::openRemoteDoor(rt);
  }

  std::string logText() const { return support::readBytes(dir / "vesk.log"); }
  std::vector<int> keys(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(getKey(rt));
    return out;
  }
  // Polls until the caller's bytes are all taken.
  void pollAllCallerBytes() {
    for (int i = 0; i < 100 && !line.input.empty(); ++i) pollKeys(rt);
  }
  uint64_t elapsed() { return plat.simClock().elapsedMs(); }

  support::TempDir dir{"keys"};
  SimPlatform plat;
  platform::SimLine& line = plat.line;
  platform::SimKeyboard& kb = plat.keys();
  Runtime rt{plat};
};

struct Translation {
  const char* what;
  std::string received;
  std::string delivered;
};

TEST_F(KeysTest, CallerKeysAreTranslatedToTheLocalKeyboardsForm) {
  const std::string z(1, '\0');
  const Translation table[] = {
      {"Up", "\x1b[A", z + "H"},
      {"Down", "\x1b[B", z + "P"},
      {"Right", "\x1b[C", z + "M"},
      {"Left", "\x1b[D", z + "K"},
      {"Home", "\x1b[H", z + "G"},
      {"End", "\x1b[K", z + "O"},
      {"other ESC [ x passes", "\x1b[Z", "\x1b[Z"},
      {"ESC x passes", "\x1bx", "\x1bx"},
      {"^A Ctrl-Left", "\x01", z + "s"},
      {"^C PgDn", "\x03", z + "Q"},
      {"^F Ctrl-Right", "\x06", z + "t"},
      {"^G Del", "\x07", z + "S"},
      {"^R PgUp", "\x12", z + "I"},
      {"^V Ins", "\x16", z + "R"},
      {"DEL", "\x7f", z + "S"},
      {"extended pair", z + "\x3b", z + "\x3b"},
      {"a zero at the end is dropped", "ab" + z, "ab"},
      {"plain text", "Hi\r", "Hi\r"},
  };
  for (const Translation& t : table) {
    SCOPED_TRACE(t.what);
    rt.keys.remoteKeys.clear();
    line.type(t.received);
    pollAllCallerBytes();
    EXPECT_EQ(rt.keys.remoteKeys, t.delivered);
  }
}

TEST_F(KeysTest, GetKeyGivesAnArrowAsZeroAndScanCode) {
  line.type("\x1b[A\x12");
  EXPECT_EQ(keys(4), (std::vector<int>{0, 72, 0, 73}));
  EXPECT_FALSE(rt.keys.lastKeyLocal);
}

TEST_F(KeysTest, LoneEscIsDeliveredAfterAboutATenthOfASecond) {
  line.type("\x1b");
  EXPECT_EQ(getKey(rt), kEsc);
  EXPECT_GE(elapsed(), 100u);
  EXPECT_LT(elapsed(), 160u);
  EXPECT_TRUE(rt.keys.remoteKeys.empty());
}

TEST_F(KeysTest, EscSequenceSplitAcrossPackets) {
  // "[" within the look-ahead joins the ESC; "A" a fifth of a second later
  // still completes the sequence.
  line.type("\x1b");
  plat.at(60, [&] { line.type("["); });
  plat.at(260, [&] { line.type("A"); });
  EXPECT_EQ(keys(2), (std::vector<int>{0, 72}));
  EXPECT_GE(elapsed(), 260u);
  EXPECT_TRUE(rt.keys.remoteKeys.empty());
}

// A caller's ESC "[" with nothing after it holds nothing up: the sysop's
// keys are taken meanwhile, the two bytes are delivered as they are after
// a bounded wait, and the idle caller meets the inactivity limit.
TEST_F(KeysTest, UnfinishedEscBracketIsDeliveredAfterABoundedWait) {
  line.type("\x1b[");
  kb.press('x');
  EXPECT_EQ(getKey(rt), 'x');
  EXPECT_LT(elapsed(), 100u);
  EXPECT_EQ(keys(2), (std::vector<int>{kEsc, '['}));
  EXPECT_GE(elapsed(), 200u);
  EXPECT_LE(elapsed(), 400u);
  // A third byte that comes later is a key of its own.
  plat.at(elapsed() + 1000, [&] { line.type("A"); });
  EXPECT_EQ(getKey(rt), 'A');

  rt.hooks.inactivityHook = [](uint16_t idle) { return idle >= 4; };
  line.type("\x1b[");
  EXPECT_EQ(endCode([&] {
              for (;;) getKey(rt);
            }),
            0);
  EXPECT_NE(logText().find("Keyboard inactivity timeout"), std::string::npos) << logText();
  EXPECT_LT(elapsed(), 6u * 60'000);
}

TEST_F(KeysTest, BracketAfterTheLookAheadIsItsOwnKey) {
  line.type("\x1b");
  plat.at(150, [&] { line.type("[A"); });
  EXPECT_EQ(keys(3), (std::vector<int>{kEsc, '[', 'A'}));
}

TEST_F(KeysTest, CarrierLostWhileWaitingForTheThirdByteEndsTheDoor) {
  line.type("\x1b[");
  plat.at(100, [&] { line.carrier = false; });
  EXPECT_EQ(endCode([&] { getKey(rt); }), 0);
  EXPECT_NE(logText().find("Carrier lost."), std::string::npos);
}

TEST_F(KeysTest, LocalKeysComeFirstButNeverSplitACallersExtendedKey) {
  line.type("\x1b[B");
  kb.press('x');
  EXPECT_TRUE(pollKeys(rt));
  EXPECT_EQ(getKey(rt), 'x');
  EXPECT_TRUE(rt.keys.lastKeyLocal);
  EXPECT_EQ(getKey(rt), 0);
  kb.press('y');  // the sysop types between the caller's two characters
  EXPECT_EQ(getKey(rt), 80);
  EXPECT_FALSE(rt.keys.lastKeyLocal);
  EXPECT_EQ(getKey(rt), 'y');
}

TEST_F(KeysTest, BuffersAreReadOnlyBelowTheirLimit) {
  rt.keys.localKeys.assign(250, 'a');
  rt.keys.remoteKeys.assign(250, 'b');
  kb.press('L');
  line.type("R");
  pollKeys(rt);
  EXPECT_EQ(kb.pending(), 1u);
  EXPECT_EQ(line.input.size(), 1u);
  getKey(rt);  // a local 'a' leaves room locally
  pollKeys(rt);
  EXPECT_EQ(kb.pending(), 0u);
  EXPECT_EQ(rt.keys.localKeys.back(), 'L');
  EXPECT_EQ(line.input.size(), 1u);
}

TEST_F(KeysTest, HotkeyRunsWithHotkeysOffAndAbortKeysPutAside) {
  rt.keys.abortKeys = "sS";
  std::vector<int> seen;
  bool enabledInside = true;
  std::string abortInside = "?";
  rt.hooks.hotkeyProcs[35] = [&] {
    enabledInside = rt.keys.hotkeysEnabled;
    abortInside = rt.keys.abortKeys;
    // Keys typed while the procedure runs reach it as ordinary keys, the
    // hotkeys included.
    kb.pressExtended(35);
    kb.press('k');
    seen = keys(3);
  };
  kb.pressExtended(35);
  EXPECT_FALSE(pollKeys(rt));
  EXPECT_FALSE(enabledInside);
  EXPECT_EQ(abortInside, "");
  EXPECT_EQ(seen, (std::vector<int>{0, 35, 'k'}));
  EXPECT_TRUE(rt.keys.hotkeysEnabled);
  EXPECT_EQ(rt.keys.abortKeys, "sS");
  EXPECT_TRUE(rt.keys.localKeys.empty());
}

TEST_F(KeysTest, HotkeyThatEndsTheDoorStillRestoresTheState) {
  rt.hooks.hotkeyProcs[16] = [] { endProgram(0); };
  kb.pressExtended(16);
  EXPECT_EQ(endCode([&] { pollKeys(rt); }), 0);
  EXPECT_TRUE(rt.keys.hotkeysEnabled);
}

TEST_F(KeysTest, ExtendedKeysWithoutAProcedureAreDelivered) {
  rt.hooks.hotkeyProcs[72] = nullptr;
  kb.pressExtended(72);   // empty slot
  kb.pressExtended(200);  // no slot at all
  EXPECT_EQ(keys(4), (std::vector<int>{0, 72, 0, 200}));
}

TEST_F(KeysTest, CallersExtendedKeysNeverRunHotkeys) {
  int runs = 0;
  rt.hooks.hotkeyProcs[35] = [&] { ++runs; };
  line.type(std::string(1, '\0') + "\x23");
  EXPECT_EQ(keys(2), (std::vector<int>{0, 35}));
  EXPECT_EQ(runs, 0);
}

TEST_F(KeysTest, FunctionKeysSwitchStatusPagesAndAreNeverDelivered) {
  kb.pressExtended(61);  // F3
  EXPECT_FALSE(pollKeys(rt));
  EXPECT_EQ(rt.session.exitInfo.statusPage(), 3);
  kb.pressExtended(68);  // F10
  EXPECT_FALSE(pollKeys(rt));
  EXPECT_EQ(rt.session.exitInfo.statusPage(), 10);

  rt.session.statusLocked = true;
  kb.pressExtended(59);  // F1
  EXPECT_FALSE(pollKeys(rt));
  EXPECT_EQ(rt.session.exitInfo.statusPage(), 10);
  EXPECT_TRUE(rt.keys.localKeys.empty());
}

TEST_F(KeysTest, F8RunsItsProcedureThenShowsPage8) {
  int runs = 0;
  rt.hooks.hotkeyProcs[66] = [&] { ++runs; };
  kb.pressExtended(66);
  kb.pressExtended(67);  // F9 without a procedure: the page only
  EXPECT_FALSE(pollKeys(rt));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(rt.session.exitInfo.statusPage(), 8);
  EXPECT_FALSE(pollKeys(rt));
  EXPECT_EQ(rt.session.exitInfo.statusPage(), 9);
  EXPECT_TRUE(rt.keys.localKeys.empty());
}

TEST_F(KeysTest, WaitForKeysSkipsWholeExtendedKeys) {
  kb.pressExtended(72);
  kb.type("a\r");
  EXPECT_EQ(waitForKeys(rt, "\r"), '\r');
  EXPECT_TRUE(rt.keys.localKeys.empty());
  kb.pressExtended(72);
  EXPECT_EQ(waitForKeys(rt, std::string(1, '\0')), 0);
}

TEST_F(KeysTest, GetKeyWaitsByGivingTheProcessorAway) {
  plat.at(10'000, [&] { line.type("z"); });
  EXPECT_EQ(getKey(rt), 'z');
  // The processor is given away while waiting, and an idle wait wakes at
  // most twice a second: no busy loop, and no wake-up every tick.
  EXPECT_GE(plat.timeSlices, 10);
  EXPECT_LE(plat.timeSlices, 10'000 / 500 + 2);
  EXPECT_GE(plat.simClock().elapsedMs(), 10'000u);
}

TEST_F(KeysTest, InactivityHookIsAskedOncePerIdleMinute) {
  std::vector<int> asked;
  rt.hooks.inactivityHook = [&](uint16_t k) {
    asked.push_back(k);
    return k == 4;
  };
  EXPECT_EQ(endCode([&] { getKey(rt); }), 0);
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4}));
  // Each idle minute is counted from the wake that saw the one before, so
  // the end may come up to one wait (half a second) late per minute.
  EXPECT_GE(elapsed(), 4 * 60'000u);
  EXPECT_LT(elapsed(), 4 * 60'000u + 4 * 500u + 1'000u);
  EXPECT_NE(logText().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
  EXPECT_EQ(line.dtrLowered, 1);
}

TEST_F(KeysTest, KeysWaitingInABufferKeepTheIdleCountAtZero) {
  int asked = 0;
  rt.hooks.inactivityHook = [&](uint16_t) {
    ++asked;
    return true;
  };
  line.type("q");
  doorDelay(rt, 60'000);
  doorDelay(rt, 60'000);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(getKey(rt), 'q');
}

TEST_F(KeysTest, DoorDelayRoundsToTicksAndKeepsPolling) {
  doorDelay(rt, 27);
  EXPECT_EQ(elapsed(), 0u);
  doorDelay(rt, 28);
  EXPECT_GT(elapsed(), 0u);
  EXPECT_LE(elapsed(), 110u);

  const uint64_t start = elapsed();
  int runs = 0;
  rt.hooks.hotkeyProcs[34] = [&] { ++runs; };
  plat.at(start + 1'000, [&] {
    line.type("c");
    kb.pressExtended(34);
  });
  doorDelay(rt, 3000);
  EXPECT_GE(elapsed() - start, 2'950u);
  EXPECT_LE(elapsed() - start, 3'100u);
  EXPECT_EQ(runs, 1);                  // the hotkey ran during the delay
  EXPECT_EQ(rt.keys.remoteKeys, "c");  // the caller's key stays buffered
}

TEST_F(KeysTest, DoorDelayWithKeysItCannotTakeDoesNotSpin) {
  rt.keys.localKeys.assign(250, 'a');
  kb.press('b');
  doorDelay(rt, 1000);
  EXPECT_GE(elapsed(), 950u);
  EXPECT_EQ(kb.pending(), 1u);
}

// A termination request makes the platform's wait return at once; while
// the end-of-program handler runs (the tick no longer ends the door), a
// delay must still sleep, not spin.
TEST_F(KeysTest, DoorDelayAfterATerminationRequestDoesNotSpin) {
  rt.endDoorRunning = true;
  plat.proc().terminate = true;
  doorDelay(rt, 1000);
  EXPECT_GE(elapsed(), 950u);
  EXPECT_LE(elapsed(), 1100u);
}

TEST_F(KeysTest, FlushKeysDiscardsTypeAhead) {
  kb.type("abc");
  line.type("de\x1b[A");
  flushKeys(rt);
  EXPECT_TRUE(rt.keys.localKeys.empty());
  EXPECT_TRUE(rt.keys.remoteKeys.empty());
  EXPECT_EQ(kb.pending(), 0u);
  EXPECT_TRUE(line.input.empty());
}

TEST_F(KeysTest, AbortKeyHitWithNoSetCountsAnyKeyWithoutTakingIt) {
  EXPECT_FALSE(abortKeyHit(rt));
  line.type("x");
  EXPECT_TRUE(abortKeyHit(rt));
  EXPECT_EQ(rt.keys.remoteKeys, "x");
}

TEST_F(KeysTest, ArmedAbortSetLosesOtherKeysAndPutsItsKeyBack) {
  setAbortKeys(rt, "sS");
  line.type("x");
  EXPECT_FALSE(abortKeyHit(rt));  // 'x' is consumed
  kb.pressExtended(72);
  EXPECT_FALSE(abortKeyHit(rt));  // an extended key with its scan code
  EXPECT_TRUE(rt.keys.localKeys.empty());
  line.type("s");
  EXPECT_TRUE(abortKeyHit(rt));
  EXPECT_EQ(rt.keys.remoteKeys, "s");
  EXPECT_EQ(waitAbortKey(rt), 's');
  EXPECT_EQ(line.purges, 1);
  EXPECT_TRUE(rt.keys.abortKeys.empty());
}

TEST_F(KeysTest, LocalAbortKeyGoesBackToTheLocalBuffer) {
  setAbortKeys(rt, "sS");
  kb.press('S');
  EXPECT_TRUE(abortKeyHit(rt));
  EXPECT_EQ(rt.keys.localKeys, "S");
  rt.keys.abortKeys.insert(0, 1, '\0');  // the text device's hit mark
  EXPECT_TRUE(abortKeyHit(rt));
}

TEST_F(KeysTest, WaitAbortKeyWaitsForAMemberOfTheSet) {
  setAbortKeys(rt, "sS");
  plat.at(1'000, [&] { line.type("a"); });
  plat.at(2'000, [&] { line.type("S"); });
  EXPECT_EQ(waitAbortKey(rt), 'S');
  EXPECT_GE(elapsed(), 2'000u);
  EXPECT_LT(plat.timeSlices, 60);
}

TEST_F(KeysTest, BeforeTheDoorOpensOnlyTheLocalKeyboardCounts) {
  rt.session.doorOpen = false;
  line.type("r");
  EXPECT_FALSE(pollKeys(rt));
  kb.pressExtended(59);
  EXPECT_TRUE(pollKeys(rt));
  EXPECT_EQ(keys(2), (std::vector<int>{0, 59}));  // no status page, no poll
  EXPECT_EQ(line.input.size(), 1u);
  doorDelay(rt, 500);
  EXPECT_EQ(elapsed(), 500u);
}

}  // namespace
}  // namespace vesk
