#include "session/charset_probe.h"

#include <gtest/gtest.h>

#include "support/sim_runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

const std::string kQuestion = "\r\xC3\xA9\x1b[6n";
const std::string kErase = "\r\x1b[K";

TEST(ReportedColumn, ReadsOnlyWholeReports) {
  EXPECT_EQ(reportedColumn("\x1b[5;2R"), 2);
  EXPECT_EQ(reportedColumn("\x1b[12;13R"), 13);
  EXPECT_EQ(reportedColumn("typed\x1b[1;3R"), 3);
  EXPECT_EQ(reportedColumn("\x1b[5;"), std::nullopt);
  EXPECT_EQ(reportedColumn("\x1b[5;xR"), std::nullopt);
  EXPECT_EQ(reportedColumn("\x1b[A"), std::nullopt);
  EXPECT_EQ(reportedColumn("5;2R"), std::nullopt);
}

class CharsetProbeTest : public support::SimRuntimeTest {
 protected:
  void SetUp() override {
    sim.line.charsetUnknown = true;
    support::openRemoteDoor(rt);
    rt.session.exitInfo.setAttribute(0x08);  // ANSI
    sim.line.sent.clear();
  }
};

TEST_F(CharsetProbeTest, TheCursorAfterOneUtf8CharacterTellsTheCharacterSet) {
  struct Case {
    std::string answer;
    bool utf8;
  };
  for (const Case& c : {Case{"\x1b[3;2R", true}, Case{"\x1b[3;3R", false}}) {
    sim.line.charsetUnknown = true;
    sim.line.sent.clear();
    const uint64_t start = sim.simClock().elapsedMs();
    sim.at(start + 200, [&] { sim.line.type(c.answer); });
    EXPECT_EQ(settleCallerCharset(rt), c.utf8) << c.answer;
    EXPECT_EQ(sim.line.translation, c.utf8);
    // The question, then the line cleared again: nothing stays on screen.
    EXPECT_EQ(sim.line.sent, kQuestion + kErase);
    EXPECT_LT(sim.simClock().elapsedMs() - start, 500u);
    EXPECT_TRUE(sim.line.input.empty());
  }
}

// What the caller types while the door waits for the answer (before it, or
// instead of it) is the caller's input: only the report itself is taken.
TEST_F(CharsetProbeTest, KeysTypedDuringTheQuestionStayInput) {
  struct Case {
    std::string typed, answer;
    bool utf8;
  };
  const Case cases[] = {
      {"ab", "\x1b[3;2R", true},
      {"\x1b[A", "\x1b[3;3R", false},  // an arrow key, then the report
      {"no\r", "", false},               // no answer at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    sim.line.charsetUnknown = true;
    sim.line.type(c.typed);
    const uint64_t start = sim.simClock().elapsedMs();
    sim.at(start + 200, [&] { sim.line.type(c.answer); });
    EXPECT_EQ(settleCallerCharset(rt), c.utf8);
    std::string received;
    while (charWaiting(rt)) received.push_back(static_cast<char>(receiveChar(rt)));
    EXPECT_EQ(received, c.typed);
  }
}

// A caller who floods the line instead of answering: the door takes no
// more than a report's length for the answer and leaves the rest unread,
// instead of collecting all of it.
TEST_F(CharsetProbeTest, AFloodInsteadOfAnAnswerIsReadOnlyAsFarAsAReport) {
  const size_t flood = 20000;
  sim.line.type(std::string(flood, 'x'));
  EXPECT_FALSE(settleCallerCharset(rt));
  EXPECT_EQ(sim.line.sent, kQuestion + kErase);
  EXPECT_GE(sim.line.input.size(), flood - 100);
}

TEST_F(CharsetProbeTest, NoAnswerWithinASecondIsCodePage437) {
  const uint64_t start = sim.simClock().elapsedMs();
  EXPECT_FALSE(settleCallerCharset(rt));
  EXPECT_EQ(sim.line.translation, false);
  EXPECT_EQ(sim.line.sent, kQuestion + kErase);
  const uint64_t waited = sim.simClock().elapsedMs() - start;
  EXPECT_GE(waited, 900u);
  EXPECT_LE(waited, 1200u);
}

// A key the sysop typed on the local console before the door opened waits
// unread meanwhile: the wait for the answer still sleeps its second.
TEST_F(CharsetProbeTest, AKeyWaitingLocallyDoesNotTurnTheWaitIntoASpin) {
  sim.keys().press('x');
  const uint64_t start = sim.simClock().elapsedMs();
  EXPECT_FALSE(settleCallerCharset(rt));
  const uint64_t waited = sim.simClock().elapsedMs() - start;
  EXPECT_GE(waited, 900u);
  EXPECT_LE(waited, 1200u);
  EXPECT_TRUE(sim.keys().keyWaiting());  // the sysop's key is still there
}

TEST_F(CharsetProbeTest, OnlyAnAnsiCallerOnAnAutoLinkIsAsked) {
  rt.session.exitInfo.setAttribute2(0x02);  // AVATAR: always code page 437
  EXPECT_FALSE(settleCallerCharset(rt));
  EXPECT_EQ(sim.line.translation, false);
  EXPECT_EQ(sim.line.sent, "");

  sim.line.translation.reset();
  sim.line.charsetUnknown = false;  // ":utf8" or no translation asked for
  rt.session.exitInfo.setAttribute2(0);
  EXPECT_FALSE(settleCallerCharset(rt));
  EXPECT_FALSE(sim.line.translation.has_value());
  EXPECT_EQ(sim.line.sent, "");
}

}  // namespace
}  // namespace vesk
