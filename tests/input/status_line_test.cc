#include "input/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "core/runtime.h"
#include "input/session_clock.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

constexpr uint8_t kStatusAttr = 0x1F;  // white on blue
constexpr uint8_t kChatAttr = 0xCE;    // blinking yellow on red

class StatusLineTest : public support::SimRuntimeTest {
 protected:
  StatusLineTest() {
    rt.session.raSystemDir = dir_.withSlash();
    RaConfigRecord& c = rt.session.raConfig;
    c.setStatusFore(15);
    c.setStatusBack(1);
    c.setChatFore(14);
    c.setChatBack(4);
    ExitInfoRecord& info = rt.session.exitInfo;
    info.setName("John Doe");
    info.setLocation("Springfield");
    info.setBaud(2400);
    info.setSecurity(100);
    info.setMinutesLeft(45);
    rt.session.nodeNumber = 3;
    rt.terminal.textAttr = 0x07;
    pageState("2");  // paging off
    rt.link.link = sim.openLink(0);
  }

  void pageState(const std::string& s) { support::writeBytes(dir_ / "PageStat.RA", s + "\r\n"); }

  std::string row(int r) {
    auto chars = sim.console().rowChars(r);
    return std::string(chars.begin(), chars.end());
  }
  uint8_t attrAt(int col, int r) { return sim.console().cell(col, r).attr; }
  // Shows `page` from a different one, so that it is drawn.
  void show(uint8_t page) { showStatusPage(rt, static_cast<uint8_t>(page + 10)); }

 private:
  support::TempDir dir_{"status"};
};

// ------------------------------------------------------------------ page 1 --

TEST_F(StatusLineTest, CallerPageAtItsColumns) {
  rt.terminal.ansiOn = true;
  rt.terminal.avatarOn = true;
  show(1);
  const std::string l1 = row(23), l2 = row(24);
  EXPECT_EQ(l1.substr(0, 36), "John Doe of Springfield at 2400 bps ");
  EXPECT_EQ(l1.substr(58, 10), "[PAGE OFF]");
  EXPECT_EQ(l1.substr(69, 11), "[Line: 3]  ");
  // The level is padded to five characters, so the minutes start at 22.
  EXPECT_EQ(l2.substr(0, 30), "Security: 100   Time: 45 mins ");
  EXPECT_EQ(l2.substr(43, 6), "[ANSI]");
  EXPECT_EQ(l2.substr(50, 5), "[AVT]");
  EXPECT_EQ(l2.substr(69, 11), "[F9]=Help  ");
  for (int col : {0, 40, 79}) {
    EXPECT_EQ(attrAt(col, 23), kStatusAttr);
    EXPECT_EQ(attrAt(col, 24), kStatusAttr);
  }
  EXPECT_EQ(rt.session.exitInfo.statusPage(), 1);
  EXPECT_EQ(rt.terminal.textAttr, 0x07);
  EXPECT_TRUE(sim.line.sent.empty());
}

TEST_F(StatusLineTest, CallerPageMarks) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setName(std::string(35, 'N'));
  info.setEmsiSession(true);
  info.setSnFlag(true);
  info.setRipOn(true);
  info.setWantChat(true);
  rt.terminal.ansiOn = true;  // RIP takes the place of ANSI and AVATAR
  pageState("3");
  show(1);
  const std::string l1 = row(23), l2 = row(24);
  EXPECT_EQ(l1.substr(0, 51), std::string(35, 'N') + " of Springfield ");
  EXPECT_EQ(l1.substr(51, 7), "[EMSI] ");
  EXPECT_EQ(l1.substr(58, 9), "[PAGE ON]");
  EXPECT_EQ(l1.substr(69, 9), "[Line: 3]");
  EXPECT_EQ(l2.substr(38, 11), "[SN] [RIP] ");
  EXPECT_EQ(l2.find("[ANSI]"), std::string::npos);
  EXPECT_EQ(l2.substr(56, 12), "[WANTS CHAT]");
  EXPECT_EQ(attrAt(56, 24), kChatAttr);
  EXPECT_EQ(attrAt(67, 24), kChatAttr);
  EXPECT_EQ(attrAt(55, 24), kStatusAttr);
}

TEST_F(StatusLineTest, ConnectSuffix) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setConnectSuffixOn(true);
  for (const char* suffix : {"ARQ/V42", "/ARQ/V42"}) {
    rt.session.modemInfo.setConnectSuffix(suffix);
    show(1);
    EXPECT_EQ(row(23).substr(0, 44), "John Doe of Springfield at 2400/ARQ/V42 bps ") << suffix;
  }
}

// ----------------------------------------------------- switching and window --

TEST_F(StatusLineTest, ThePageShownIsNotDrawnAgainUnlessForced) {
  show(1);
  rt.env.console().setCell(0, 23, {'#', 0x07});
  showStatusPage(rt, 1);
  EXPECT_EQ(row(23)[0], '#');
  showStatusPage(rt, 11);
  EXPECT_EQ(row(23)[0], 'J');
  for (uint8_t bad : {0, 21, 200}) {
    showStatusPage(rt, bad);
    EXPECT_EQ(rt.session.exitInfo.statusPage(), 1) << int(bad);
  }
}

TEST_F(StatusLineTest, PageTenBlanksTheRowsOnceAndFreesTheWindow) {
  show(3);
  EXPECT_EQ(sim.console().window().bottom, 23);
  showStatusPage(rt, 10);
  EXPECT_EQ(row(23), std::string(80, ' '));
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(attrAt(0, 23), 0x07);
  EXPECT_EQ(attrAt(79, 24), 0x07);
  EXPECT_EQ(sim.console().window().bottom, 25);

  // Staying at page 10 leaves the rows to the door's text.
  rt.env.console().setCell(5, 24, {'d', 0x0E});
  showStatusPage(rt, 20);
  EXPECT_EQ(sim.console().cell(5, 24), (platform::Cell{'d', 0x0E}));
}

TEST_F(StatusLineTest, TheCursorMovesAboveTheStatusLine) {
  showStatusPage(rt, 20);
  platform::Console& con = rt.env.console();
  con.gotoXY(17, 25);
  show(1);
  EXPECT_EQ(con.whereX(), 17);
  EXPECT_EQ(con.whereY(), 23);
  con.gotoXY(9, 12);
  showStatusPage(rt, 20);
  EXPECT_EQ(con.whereX(), 9);
  EXPECT_EQ(con.whereY(), 12);
}

// ------------------------------------------------------------- pages 2 - 9 --

TEST_F(StatusLineTest, HistoryPage) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setVoicePhone("555-0100");
  info.setDataPhone("555-0199");
  info.setLastTime("21:30");
  info.setLastDate("12-20-94");
  info.setFirstDate("06-01-90");
  info.setTimesCalled(77);
  info.setBirthDate("02-29-80");
  sim.simClock().setDateTime(1995, 1, 10, 12, 0, 0);
  show(2);
  const std::string l1 = row(23), l2 = row(24);
  EXPECT_EQ(l1.substr(0, 22), "Voice#: 555-0100      ");
  EXPECT_EQ(l1.substr(22, 57), "Last Call    : 21:30 on 20-Dec-94  First Call : 01-Jun-90");
  EXPECT_EQ(l2.substr(0, 40), "Data #: 555-0199      Times Called : 77 ");
  EXPECT_EQ(l2.substr(47, 8), "Age : 14");
  EXPECT_EQ(l2.substr(58, 21), "Birthdate : 29-Feb-80");
}

TEST_F(StatusLineTest, Age) {
  struct Case { const char* birth; int y, m, d; int age; } cases[] = {
      {"02-29-80", 1995, 1, 10, 14}, {"02-29-80", 1995, 3, 1, 15},
      {"02-28-80", 1995, 2, 28, 15}, {"02-28-80", 1995, 2, 27, 14},
      // Born in the last century, counted in this one.
      {"02-29-80", 2026, 12, 21, 46}, {"01-01-00", 2026, 12, 21, 26},
      {"13-01-80", 1995, 1, 10, 0},  {"12-32-80", 1995, 1, 10, 0},
      {"", 1995, 1, 10, 0},          {"aa-bb-cc", 1995, 1, 10, 0},
  };
  for (const Case& c : cases) {
    rt.session.exitInfo.setBirthDate(c.birth);
    sim.simClock().setDateTime(c.y, c.m, c.d, 12, 0, 0);
    EXPECT_EQ(callerAge(rt), c.age) << c.birth << " on " << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST_F(StatusLineTest, TransferPage) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setUploadsKb(120);
  info.setUploads(3);
  info.setDownloadsKb(4500);
  info.setDownloads(17);
  info.setFlags(0, 5);
  info.setFlags(3, 128);
  show(3);
  EXPECT_EQ(row(23).substr(0, 62),
            "UpLoads: 120k, 3 files          Downloads: 4500k, 17 files    ");
  EXPECT_EQ(row(24).substr(0, 71),
            "Flags: (A):X-X-----  (B):--------  (C):--------  (D):-------X          ");
}

TEST_F(StatusLineTest, SystemPage) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setLastCaller("Jane Roe");
  info.setTotalCalls(1234);
  sim.simClock().setDateTime(2026, 12, 21, 9, 7, 0);
  show(4);
  EXPECT_EQ(row(23).substr(0, 51), "Last Caller: Jane Roe    Total System Calls : 1234 ");
  EXPECT_EQ(row(23).substr(67, 13), "[Time:09:07] ");
  EXPECT_EQ(row(24), std::string("Next Event: none, errlvl: 0") + std::string(53, ' '));

  info.setEventStatus(1);
  info.setEventTime("03:00");
  info.setEventErrorLevel(12);
  info.setComment("  pays monthly ");
  show(4);
  EXPECT_EQ(row(24).substr(0, 50), "Next Event: 03:00, errlvl: 12, Com: pays monthly  ");
}

TEST_F(StatusLineTest, MessagePage) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setMsgsPosted(42);
  info.setHighMsgRead(1001);
  info.setUserGroup(2);
  info.setCredit(150);
  info.setHandle("JD");
  rt.language.languageName = "English";
  show(5);
  const std::string l1 = row(23);
  EXPECT_EQ(l1.substr(0, 45), "Msgs posted    : 42          Highread : 1001 ");
  EXPECT_EQ(l1.substr(58, 7), "English");  // ends at column 64
  EXPECT_EQ(l1.substr(65, 11), "  Group : 2");
  EXPECT_EQ(row(24).substr(0, 44), "Netmail credit : 150         Handle   : JD  ");

  // A name too long for its place follows the text before it.
  rt.language.languageName = std::string(70, 'L');
  show(5);
  EXPECT_EQ(row(23).substr(44, 36), std::string(36, 'L'));
}

TEST_F(StatusLineTest, CreditsAreCentred) {
  rt.session.creditLine1 = "vesk";
  rt.session.creditLine2 = std::string(80, 'c');
  show(6);
  EXPECT_EQ(row(23), std::string(38, ' ') + "vesk" + std::string(38, ' '));
  EXPECT_EQ(row(24), std::string(80, 'c'));
}

TEST_F(StatusLineTest, EmsiPageWithoutEmsi) {
  show(7);
  EXPECT_NE(row(23).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(row(24), std::string(80, ' '));
}

TEST_F(StatusLineTest, EmsiPageMovesTheLastWordDown) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setEmsiSession(true);
  info.setEmsiTextB("Fred Bloggs, Bloggs BBS, Anytown");
  info.setEmsiTextA("Mailer 1.0");
  show(7);
  const std::string l1 = row(23), l2 = row(24);
  const size_t b = l1.find("Fred");
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(l1.substr(b), "Fred Bloggs, Bloggs BBS, " + std::string(80 - b - 25, ' '));
  EXPECT_NE(l2.find("Anytown"), std::string::npos);
  EXPECT_LT(l2.find("Anytown"), 69u);
  EXPECT_EQ(l2.substr(69, 11), "Mailer 1.0 ");  // ends at column 78
}

TEST_F(StatusLineTest, EmsiPageCutsTheFirstRowBeforeLookingForAWord) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setEmsiSession(true);
  std::string words = "x";
  for (int i = 0; i < 12; ++i) words += "word" + std::to_string(i) + " ";
  info.setEmsiTextB(words);  // longer than the rest of the row
  show(7);
  const std::string l1 = row(23), l2 = row(24);
  const size_t b = l1.find("xword0");
  ASSERT_NE(b, std::string::npos);
  // The last word that fits whole stays; the cut one goes to row 25.
  const std::string onRow = words.substr(0, 80 - b);
  const size_t lastSpace = onRow.rfind(' ');
  ASSERT_LT(lastSpace + 1, onRow.size()) << "the row must end inside a word";
  EXPECT_EQ(l1.substr(b), onRow.substr(0, lastSpace + 1) + std::string(80 - b - lastSpace - 1, ' '));
  EXPECT_NE(l2.find(onRow.substr(lastSpace + 1)), std::string::npos);
}

TEST_F(StatusLineTest, BlankAndHelpPages) {
  rt.env.console().setCell(4, 23, {'x', 7});
  show(8);
  EXPECT_EQ(row(23), std::string(80, ' '));
  EXPECT_EQ(attrAt(4, 23), kStatusAttr);
  show(9);
  EXPECT_EQ(row(23).substr(0, rt.session.hotkeyHelpLine1.size()), rt.session.hotkeyHelpLine1);
  EXPECT_EQ(row(24).substr(0, rt.session.hotkeyHelpLine2.size()), rt.session.hotkeyHelpLine2);
}

// ---------------------------------------------------------------- refresh --

TEST_F(StatusLineTest, RefreshRedrawsOnlyTheMinutesAndTheChatMark) {
  show(1);
  refreshStatus(rt);  // brings the refresh memory up to date
  rt.env.console().setCell(0, 24, {'#', 7});
  rt.env.console().setCell(40, 24, {'#', 7});
  refreshStatus(rt);  // nothing changed
  EXPECT_EQ(row(24).substr(0, 30), "#ecurity: 100   Time: 45 mins ");

  rt.session.exitInfo.setMinutesLeft(9);
  rt.session.exitInfo.setWantChat(true);
  refreshStatus(rt);
  const std::string l2 = row(24);
  EXPECT_EQ(l2.substr(0, 32), "#ecurity: 100   Time: 9 mins    ");
  EXPECT_EQ(l2[40], '#');
  EXPECT_EQ(l2.substr(56, 12), "[WANTS CHAT]");
  EXPECT_EQ(attrAt(22, 24), kStatusAttr);
  EXPECT_EQ(attrAt(60, 24), kChatAttr);
  EXPECT_EQ(rt.terminal.textAttr, 0x07);
}

TEST_F(StatusLineTest, RefreshRedrawsTheClockAboutOnceAMinute) {
  show(4);
  auto clock = [&] { return row(23).substr(67, 12); };
  refreshStatus(rt);
  EXPECT_EQ(clock(), "[Time:14:05]");
  sim.simClock().advanceMs(30'000);  // 14:05:39
  rt.env.console().setCell(70, 23, {'#', 7});
  refreshStatus(rt);
  EXPECT_EQ(row(23)[70], '#');
  sim.simClock().advanceMs(31'000);  // past one minute of ticks since the draw
  refreshStatus(rt);
  EXPECT_EQ(clock(), "[Time:14:06]");
}

TEST_F(StatusLineTest, RefreshLeavesOtherPagesAlone) {
  show(3);
  const uint64_t before = sim.console().generation();
  rt.session.exitInfo.setMinutesLeft(1);
  sim.simClock().advanceMs(120'000);
  refreshStatus(rt);
  EXPECT_EQ(sim.console().generation(), before);
}

}  // namespace
}  // namespace vesk
