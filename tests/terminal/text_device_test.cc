#include "terminal/text_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <utility>

#include "bbsfiles/language.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/keys.h"
#include "input/line_editor.h"
#include "platform/sim_platform.h"
#include "sample/ral_file.h"
#include "session/startup.h"
#include "support/files.h"
#include "terminal/code_interpreter.h"
#include "terminal/fossil.h"
#include "terminal/remote_codes.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::string F(const std::string& code) { return "\x06" + code; }
std::string K(const std::string& code) { return "\x0b" + code; }

// A remote ANSI caller on COM1 with a known record, a node directory, a BBS
// directory and a message base directory in a temporary tree. The standard
// streams are left alone here; TextDeviceTest puts the device on them.
class TextDeviceBase : public ::testing::Test {
 protected:
  TextDeviceBase() {
    dir = tmp.withSlash();
    for (const char* sub : {"node", "ra", "msg"}) fs::create_directories(dir + sub);

    sim.simClock().setDateTime(2024, 3, 15, 14, 5, 9);  // a Friday
    DoorSession& s = rt.session;
    TerminalState& t = rt.terminal;
    s.startDir = dir + "node/";
    s.raSystemDir = dir + "ra/";
    s.raConfig.setMsgBasePath(dir + "msg/");
    s.raConfig.setLogPath(dir + "VESK.LOG");
    s.nodeNumber = 3;
    s.portNumber = 1;
    s.doorOpen = true;
    t.ansiOn = true;

    ExitInfoRecord& e = s.exitInfo;
    e.setStatusPage(10);  // no status line: the whole screen is the door's
    e.setBaud(19200);
    e.setTotalCalls(31337);
    e.setLastCaller("Sam Spade");
    e.setPageCount(2);
    e.setMinutesLeft(60);
    e.setEventTime("03:00");
    e.setDownloadLimit(500);
    e.setName("Jane Q Caller");
    e.setLocation("Springfield");
    e.setDataPhone("555-0100");
    e.setVoicePhone("555-0199");
    e.setLastDate("03-14-24");
    e.setLastTime("21:30");
    e.setFlags(0, 0x05);
    e.setFlags(1, 0x00);
    e.setFlags(2, 0xFF);
    e.setFlags(3, 0x80);
    e.setCredit(1500);
    e.setMsgsPosted(42);
    e.setHighMsgRead(1234);
    e.setSecurity(100);
    e.setTimesCalled(77);
    e.setUploads(4);
    e.setUploadsKb(400);
    e.setDownloads(10);
    e.setDownloadsKb(9000);
    e.setMinutesUsed(25);
    e.setScreenLength(24);
    e.setAttribute(0x08 | 0x40);  // ANSI, bit 6
    e.setAttribute2(0x02);        // AVATAR
    e.setHandle("jq");
    e.setFirstDate("01-02-20");
    e.setBirthDate("07-04-90");
    e.setSubDate("12-31-25");
    e.setDateFormat(1);  // DD-MM-YY
    e.setSex(2);
    e.setDefaultProtocol('Z');
    e.setComment("likes doors");
    e.setAddress1("1 Main St");
    e.setAddress2("Apt 2");
    e.setAddress3("Shelbyville");
    e.setFileGroup(2);
    e.setMsgGroup(1);
    e.setMsgArea(3);
    e.setFileArea(7);
    startLink(rt);
    connectSubsystems(rt);
  }
  void out(std::string_view s) { writeText(rt, s); }
  std::string sent() { return std::exchange(sim.line.sent, std::string()); }
  platform::Console& con() { return sim.console(); }
  std::string row(int y) {
    auto chars = con().rowChars(y - 1);
    std::string s(chars.begin(), chars.end());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  std::pair<int, int> cursor() { return {con().whereX(), con().whereY()}; }

  // First, so it is removed after the runtime has let go of its files.
  support::TempDir tmp{"textdev"};
  platform::SimPlatform sim;
  Runtime rt{sim};
  std::string dir;
};

class TextDeviceTest : public TextDeviceBase {
 protected:
  TextDeviceTest() {
    installTextDevice(rt);
    sim.line.sent.clear();
  }
  ~TextDeviceTest() override { restoreStandardStreams(rt); }
};

// ------------------------------------------------------------ output --

TEST_F(TextDeviceTest, WritesReachTheCallerAndTheLocalScreen) {
  out("Hello\r\n");
  out("world");
  EXPECT_EQ(sent(), "Hello\r\nworld");
  EXPECT_EQ(row(1), "Hello");
  EXPECT_EQ(row(2), "world");
  EXPECT_EQ(cursor(), std::make_pair(6, 2));
  // A text longer than the device's buffer arrives whole.
  const std::string text(300, 'z');
  std::cout << text << 'y' << 42 << std::endl;
  EXPECT_EQ(sent(), text + "y42\r\n");
}

// What the door body writes through std::cout goes the device's way; a line
// feed that follows no carriage return (std::endl, "\n") ends the line as
// CR LF does, on both screens, and one after a carriage return, also in an
// earlier write, is not doubled.
TEST_F(TextDeviceTest, BodyLineFeedsThroughStandardOutputEndTheLine) {
  std::cout << "one" << std::endl << "two\n";
  std::cout << "three\r\n" << "four\r";
  std::cout << "\nfive";
  EXPECT_EQ(sent(), "one\r\ntwo\r\nthree\r\nfour\r\nfive");
  EXPECT_EQ(row(2), "two");
  EXPECT_EQ(row(4), "four");
  EXPECT_EQ(cursor(), std::make_pair(5, 5));
  // The runtime's own writes are sent as they are.
  out("\n");
  EXPECT_EQ(sent(), "\n");
}

// An AVATAR command's bytes are no line ends, also when the body writes them
// through std::cout: a colour, a position or a repeat count of 10 passes as
// it is, split across writes or not, and the next bare LF still gets its CR.
TEST_F(TextDeviceTest, BodyAvatarCommandsKeepTheirTenAsItIs) {
  rt.terminal.avatarOn = true;
  std::cout << "\x16\x01\x0a" "a" "\x19-\x0a" "\x16\x08\x0a";
  std::cout << "\x05" "b\n";
  EXPECT_EQ(sent(), "\x16\x01\x0a" "a" "\x19-\x0a" "\x16\x08\x0a\x05" "b\r\n");
  EXPECT_EQ(row(1), "a----------");
  EXPECT_EQ(row(10), "    b");
  EXPECT_EQ(rt.terminal.textAttr, 0x0a);
}

// A repeat command is written out where it stands, through the codes: the
// caller gets the pattern repeated (never the command) before the text that
// follows it, codes inside the pattern take effect, and a command split
// across writes completes.
TEST_F(TextDeviceTest, RepeatPatternsAreWrittenOutThroughTheCodes) {
  rt.terminal.avatarOn = true;
  out("<\x16\x19\x02" "ab\x03>");
  EXPECT_EQ(sent(), "<ababab>");
  out("\x16\x19\x05`F4:x\x02");
  EXPECT_EQ(sent(), "\x16\x01\x04xx");
  EXPECT_EQ(rt.terminal.textAttr, 4);
  out("\x16\x19\x02" "c");
  out("d\x02|");
  EXPECT_EQ(sent(), "cdcd|");
  EXPECT_EQ(row(1), "<ababab>xxcdcd|");
  EXPECT_EQ(rt.screen.patternDepth, 0);
}

// ------------------------------------------------------ data codes --

struct CodeCase {
  std::string code;
  std::string text;
};

class DataCodesTest : public TextDeviceTest {
 protected:
  void SetUp() override {
    support::writeBytes(dir + "msg/MSGINFO.BBS", std::string("\x05\x00\xfa\x00\xc8\x00", 6));
    support::writeBytes(dir + "msg/USERS.BBS", std::string(3 * RaUserRecord::kSize, '\0'));
    support::writeBytes(dir + "node/FGROUPS.RA", groups({"Games", "Utilities"}));
    support::writeBytes(dir + "ra/FGROUPS.RA", groups({"Wrong", "Wrong"}));
    support::writeBytes(dir + "ra/MGROUPS.RA", groups({"General"}));
  }
  static std::string groups(std::initializer_list<const char*> names) {
    std::string bytes;
    for (const char* n : names) {
      GroupRecord g;
      g.setGroupName(n);
      bytes.append(reinterpret_cast<const char*>(g.data()), GroupRecord::kSize);
    }
    return bytes;
  }
};

TEST_F(DataCodesTest, EveryCodeGivesItsText) {
  const CodeCase cases[] = {
      {F("A"), "Jane Q Caller"}, {F("a"), "Jane Q Caller"}, {F("B"), "Springfield"},
      {F("C"), "Unknown"},       {F("D"), "555-0100"},      {F("E"), "555-0199"},
      {F("F"), "14-03-24 "},     {F("G"), "21:30"},         {F("H"), "X-X-----"},
      {F("I"), "--------"},      {F("J"), "XXXXXXXX"},      {F("K"), "-------X"},
      {F("L"), "1500"},          {F("M"), "42"},            {F("N"), "1234"},
      {F("O"), "100"},           {F("P"), "77"},            {F("Q"), "4"},
      {F("R"), "400"},           {F("S"), "10"},            {F("T"), "9000"},
      {F("U"), "25"},            {F("V"), "24"},            {F("W"), "Jane"},
      {F("X"), "ON "},           {F("Y"), "OFF"},           {F("Z"), "OFF"},
      {F("0"), "ON "},           {F("1"), "OFF"},           {F("2"), "OFF"},
      {F("8"), "ON "},           {F(";"), "OFF"},           {F("("), "OFF"},
      {F("3"), "jq"},            {F("4"), "02-01-20 "},     {F("5"), "04-07-90 "},
      {F("6"), "31-12-25 "},     {F("<"), "DD-MM-YY"},      {F("="), "OFF"},
      {F(">"), "Nobody"},        {F("?"), "2"},             {F("@"), "22"},
      {F("["), "500"},           {F("\\"), "Default"},      {F("]"), "likes doors"},
      {F("$"), "1 Main St"},     {F("%"), "Apt 2"},         {F("&"), "Shelbyville"},
      {F("'"), "Female"},        {F("!"), "Z"},             {F("#"), "Utilities"},
      {F(")"), "General"},       {F("*"), "2"},             {F("+"), "1"},
      {F("9"), ""},              {K("1"), "3"},             {K("2"), "7"},
      {K("A"), "31337"},         {K("B"), "Sam Spade"},     {K("C"), "200"},
      {K("D"), "5"},             {K("E"), "250"},           {K("F"), "2"},
      {K("G"), "Friday"},        {K("H"), "3"},             {K("I"), "14:05"},
      {K("J"), "15-03-24 "},     {K("M"), "25"},            {K("N"), "00"},
      {K("O"), "60"},            {K("P"), "00"},            {K("R"), "19200"},
      {K("S"), "Fri"},           {K("s"), "Fri"},           {K("V"), "03:00"},
      {K("W"), "03"},            {K("Q"), ""},
  };
  for (const CodeCase& c : cases) {
    out("[" + c.code + "]");
    EXPECT_EQ(sent(), "[" + c.text + "]") << "code " << int(c.code[0]) << " " << c.code.substr(1);
  }
  // What the caller was sent is what the local screen shows.
  EXPECT_EQ(row(1).substr(0, 15), "[Jane Q Caller]");
}

TEST_F(DataCodesTest, FieldsThatVaryGiveTheirOwnTexts) {
  ExitInfoRecord& e = rt.session.exitInfo;
  e.setName("Cher");
  e.setFlags(0, 0);
  e.setUploads(0);
  e.setForwardTo("Bob");
  e.setSex(1);
  rt.session.nodeNumber = 12;
  rt.language.languageName = "Deutsch";
  out(F("W") + "|" + F("H") + "|" + F("?") + "|" + F("=") + "|" + F(">") + "|" + F("'") + "|" +
      K("W") + "|" + F("\\"));
  EXPECT_EQ(sent(), "Cher|--------|10|ON |Bob|Male|12|Deutsch");
  // Damaged counts divide without a fault.
  e.setUploads(-1);
  e.setDownloads(INT32_MIN);
  out(F("?"));
  EXPECT_EQ(sent(), "0");
}

TEST_F(DataCodesTest, FilesThatCannotBeReadGiveZeroOrNothing) {
  fs::remove(dir + "msg/MSGINFO.BBS");
  fs::remove(dir + "msg/USERS.BBS");
  out("[" + K("C") + K("D") + K("E") + K("H") + "]");
  EXPECT_EQ(sent(), "[0000]");
  // A short MSGINFO.BBS counts as unreadable.
  support::writeBytes(dir + "msg/MSGINFO.BBS", "ab");
  out("[" + K("C") + "]");
  EXPECT_EQ(sent(), "[0]");
  rt.session.exitInfo.setFileGroup(0);
  rt.session.exitInfo.setMsgGroup(9);  // beyond the end of MGROUPS.RA
  out("[" + F("#") + F(")") + "]");
  EXPECT_EQ(sent(), "[]");
  fs::remove(dir + "node/FGROUPS.RA");
  rt.session.exitInfo.setFileGroup(1);
  out("[" + F("#") + "]");  // found in the BBS directory instead
  EXPECT_EQ(sent(), "[Wrong]");
}

TEST_F(DataCodesTest, LanguageTextCodesAndTheirOwnColourCodes) {
  out(K("]117") + "|" + K("]118"));
  EXPECT_EQ(sent(), "ON |OFF");

  // A language file whose text 117 has a colour of its own and whose text
  // 120 names itself.
  std::vector<sample::RalText> texts = sample::defaultRalTexts();
  texts.resize(std::max<size_t>(texts.size(), 120));
  texts[116] = {14, "ON "};
  texts[119] = {0, "me" + K("]120")};
  support::writeBytes(dir + "LANG.RAL", sample::buildRal(texts));
  rt.language.file = openShared(rt, dir + "LANG.RAL", kModeReadDenyWrite);
  ASSERT_TRUE(rt.language.file);
  rt.language.textCount = static_cast<uint16_t>(texts.size());
  ASSERT_EQ(getText(rt, 117), "`A14:ON ");

  // The text's colour code takes effect instead of being shown.
  out("[" + F("X") + "]");
  EXPECT_EQ(sent(), "[\x1b[1;33mON ]");
  EXPECT_EQ(row(1).substr(7, 5), "[ON ]");
  EXPECT_EQ(con().cell(8, 0).attr, 14);
  // The centring counts what the text shows.
  gotoXY(rt, 1, 3);
  out("`C:" + F("X") + "x");
  EXPECT_EQ(row(3), std::string(38, ' ') + "ON x");
  // Texts that name each other end after a few rounds.
  sent();
  out(K("]120") + "!");
  EXPECT_EQ(sent(), "memememe!");
  EXPECT_EQ(rt.codes.languageTextDepth, 0);
  EXPECT_TRUE(rt.codes.langTextBuffer.empty());
}

// ------------------------------------------------- backquote codes --

TEST_F(TextDeviceTest, SequencesThatAreNoCodesPassAsText) {
  const CodeCase cases[] = {
      {"``", "`"},        {"`1", "`1"},   {"`AB", "`AB"},     {"`A ", "`A "},
      {"`:", "`:"},       {"`A1x", "`A1x"}, {"a`Zb", "a`Zb"}, {"`G1,2`", "`G1,2`"},
  };
  for (const CodeCase& c : cases) {
    out(c.code);
    EXPECT_EQ(sent(), c.text) << c.code;
  }
  EXPECT_TRUE(rt.codes.codeBuffer.empty());
}

TEST_F(TextDeviceTest, ColourCodeActsOnlyForColourTerminals) {
  rt.terminal.ansiOn = false;
  out("`A14:x");
  EXPECT_EQ(sent(), "x");
  EXPECT_EQ(rt.terminal.textAttr, 7);
  EXPECT_EQ(con().cell(0, 0).attr, 7);

  rt.terminal.ansiOn = true;
  out("`A14:y");
  EXPECT_EQ(sent(), "\x1b[1;33my");
  EXPECT_EQ(rt.terminal.textAttr, 14);
  EXPECT_EQ(con().cell(1, 0).attr, 14);
  // Values are taken as bytes.
  out("`a263:");
  EXPECT_EQ(rt.terminal.textAttr, 7);
}

TEST_F(TextDeviceTest, CodeSplitAcrossWritesWorksAsIfWrittenAtOnce) {
  out("`A1");
  out("4:");
  EXPECT_EQ(rt.terminal.textAttr, 14);
  EXPECT_EQ(sent(), "\x1b[1;33m");
  out("\x06");
  out("A");
  EXPECT_EQ(sent(), "Jane Q Caller");
  out("\x0b]1");
  out("17");
  EXPECT_EQ(sent(), "ON ");
  out("`");
  out("`");
  EXPECT_EQ(sent(), "`");
}

struct MoveCase {
  int fromX, fromY;
  std::string code;
  int toX, toY;
};

TEST_F(TextDeviceTest, CursorCodesMoveWithinTheScreen) {
  const MoveCase cases[] = {
      {78, 4, "`X+5:", 80, 4},  {40, 4, "`X-90:", 1, 4},  {40, 4, "`X10:", 10, 4},
      {40, 4, "`x300:", 44, 4}, {40, 4, "`Y5:", 40, 5},   {40, 4, "`Y+2:", 40, 6},
      {40, 4, "`Y-9:", 40, 1},  {3, 4, "`G10,+2:", 10, 6}, {2, 2, "`G-3,-3:", 1, 1},
      {2, 2, "`g20,10:", 20, 10}, {5, 5, "`G15:", 5, 5},   {5, 5, "`G+1,:", 6, 1},
      {5, 5, "`G99,99:", 80, 25},
  };
  for (const MoveCase& c : cases) {
    gotoXY(rt, static_cast<uint8_t>(c.fromX), static_cast<uint8_t>(c.fromY));
    ASSERT_EQ(cursor(), std::make_pair(c.fromX, c.fromY));
    out(c.code);
    EXPECT_EQ(cursor(), std::make_pair(c.toX, c.toY)) << c.code;
  }
  EXPECT_EQ(row(1), "");  // no code left text behind
}

TEST_F(TextDeviceTest, RepeatAndScreenCodes) {
  out("`D45,10:|");
  EXPECT_EQ(row(1), "----------|");
  EXPECT_EQ(sent(), "----------|");
  out("`D45:");  // no count: ignored
  EXPECT_EQ(sent(), "");

  rt.terminal.avatarOn = true;
  out("`D45,10:");
  EXPECT_EQ(sent(), "\x19-\x0a");
  EXPECT_EQ(row(1), "----------|----------");
  rt.terminal.avatarOn = false;

  gotoXY(rt, 5, 1);
  sent();
  out("`E:");
  EXPECT_EQ(row(1), "----");
  EXPECT_EQ(sent(), "\x1b[K");
  out("`H:");
  EXPECT_EQ(rt.terminal.textAttr, 15);
  out("`L:");
  EXPECT_EQ(rt.terminal.textAttr, 7);
  out("`F2:`B1:");
  EXPECT_EQ(rt.terminal.textAttr, 0x12);
  out("`S:");
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

TEST_F(TextDeviceTest, CentringCodeCentresTheLine) {
  gotoXY(rt, 7, 5);
  out("`C:Hello");
  EXPECT_EQ(row(5), std::string(38, ' ') + "Hello");
  // The data a code stands for counts, the codes themselves do not; the
  // line ends at its first line end.
  gotoXY(rt, 1, 7);
  out("`c:`A14:" + F("A") + "\r\nnext line");
  EXPECT_EQ(row(7), std::string(34, ' ') + "Jane Q Caller");
  EXPECT_EQ(row(8), "next line");
  // An attribute code in the line is carried out once and eats nothing.
  gotoXY(rt, 1, 10);
  out("`C:" + K("[1E") + "Hi");
  EXPECT_EQ(row(10), std::string(39, ' ') + "Hi");
  EXPECT_EQ(con().cell(39, 9).attr, 0x1E);
  EXPECT_TRUE(rt.codes.hexAttrBuffer.empty());
  // Longer than the screen: from column 1.
  gotoXY(rt, 30, 12);
  out("`C:" + std::string(81, 'w'));
  EXPECT_EQ(row(12), std::string(80, 'w'));
}

// --------------------------------------------------- ^K and control --

TEST_F(TextDeviceTest, AttributeAndClearCodes) {
  out(K("[1E") + "x");
  EXPECT_EQ(rt.terminal.textAttr, 0x1E);
  EXPECT_EQ(sent(), "\x1b[1;33;44mx");
  // Characters that are no hex digits are skipped.
  out(K("[g7"));
  EXPECT_EQ(rt.terminal.textAttr, 0x07);
  out("abcdef");
  gotoXY(rt, 3, 1);
  sent();
  out(K("\\"));
  EXPECT_EQ(row(1), "xa");
  EXPECT_EQ(sent(), "\x1b[K");
}

TEST_F(TextDeviceTest, SingleControlCharacters) {
  out("a\x07" "b\x1a" "c");
  EXPECT_EQ(sent(), "a\x07" "bc");
  EXPECT_EQ(con().bellCount(), 0u);  // the bell is the caller's only
  EXPECT_EQ(row(1), "abc");

  const uint64_t before = sim.simClock().elapsedMs();
  out("\x17");
  EXPECT_GE(sim.simClock().elapsedMs() - before, 950u);  // 18 ticks

  sim.line.type("xy\r");
  out("\x01" "done");
  EXPECT_EQ(sent(), "done");
  EXPECT_TRUE(rt.keys.remoteKeys.empty());

  // ^X does nothing unless the BBS allows shell codes.
  out("\x18" "echo|z");
  EXPECT_EQ(sent(), "echo|z");
  EXPECT_TRUE(sim.proc().runs.empty());

  // ^K X hangs up; the next key poll finds the carrier gone.
  EXPECT_THROW(out(K("X")), DoorExit);
  EXPECT_EQ(sim.line.dtrLowered, 1);
}

TEST_F(TextDeviceTest, FileCodeShowsTheFileAndHidesItsName) {
  const std::string file = dir + "node/SHOWN.ASC";
  support::writeBytes(file, "file body\r\n");
  out("before" + K("!") + file + "|after");
  const std::string got = sent();
  EXPECT_NE(got.find("before"), std::string::npos);
  EXPECT_NE(got.find("file body"), std::string::npos);
  EXPECT_NE(got.find("after"), std::string::npos);
  EXPECT_EQ(got.find("SHOWN"), std::string::npos);
  EXPECT_TRUE(rt.codes.displayNameBuffer.empty());
}

TEST_F(TextDeviceTest, TextOfOtherCallersCannotRunCommandsOpenFilesOrWait) {
  const std::string file = dir + "node/SECRET.ASC";
  support::writeBytes(file, "top secret\r\n");
  rt.session.raConfig.setAllowShellCodes(true);
  rt.codes.untrustedText = true;
  out("a" + K("!") + file + "|b\x18/bin/echo pwned|c" + K("X") + "d");
  EXPECT_EQ(sent(), "abcd");
  EXPECT_TRUE(sim.proc().runs.empty());
  EXPECT_EQ(sim.line.dtrLowered, 0);  // nor can they hang this caller up
  EXPECT_TRUE(rt.codes.shellCommandBuffer.empty());
  EXPECT_TRUE(rt.codes.displayNameBuffer.empty());
  // The buffers are bounded however long the swallowed argument is.
  out("\x18" + std::string(500, 'q'));
  EXPECT_LE(rt.codes.shellCommandBuffer.size(), 81u);
  EXPECT_EQ(sent(), "");
  rt.codes.shellCommandBuffer.clear();
  // Nor can they hold this caller up: their pauses (^W) and waits for
  // Enter (^A) are dropped.
  const uint64_t before = sim.simClock().elapsedMs();
  out(std::string(300, '\x17') + "\x01" "e");
  EXPECT_EQ(sent(), "e");
  EXPECT_LT(sim.simClock().elapsedMs() - before, 1000u);
}

TEST_F(TextDeviceTest, ShellCodeRunsTheCommandAndPutsTheScreenBack) {
  DoorSession& s = rt.session;
  s.raConfig.setAllowShellCodes(true);
  s.initialDir = dir + "node";
  s.exitInfoPath = dir + "node/EXITINFO.BBS";
  support::writeBytes(s.exitInfoPath, std::string(ExitInfoRecord::kSize, '\0'));
  s.exitInfoLoaded = true;
  s.localLogin = true;
  sim.proc().onRun = [](const platform::RunRequest&) { return 0; };
  out("kept");
  out("\x18" "/bin/echo hi|");
  ASSERT_EQ(sim.proc().runs.size(), 1u);
  EXPECT_EQ(sim.proc().runs[0].arguments, std::vector<std::string>{"hi"});
  EXPECT_EQ(row(1), "kept");
}

// A runtime whose subsystems were never connected (no door started it):
// the codes that reach above the terminal are read and do nothing.
TEST_F(TextDeviceTest, UnconnectedFileAndShellCodesDoNothing) {
  rt.hooks.displayFile = nullptr;
  rt.hooks.runCommand = nullptr;
  const std::string file = dir + "node/SHOWN.ASC";
  support::writeBytes(file, "file body\r\n");
  rt.session.raConfig.setAllowShellCodes(true);
  sim.proc().onRun = [](const platform::RunRequest&) { return 0; };
  out("a" + K("!") + file + "|b\x18/bin/echo hi|c");
  EXPECT_EQ(sent(), "abc");
  EXPECT_TRUE(sim.proc().runs.empty());
  EXPECT_TRUE(rt.codes.displayNameBuffer.empty());
  EXPECT_TRUE(rt.codes.shellCommandBuffer.empty());
}

// ------------------------------------------------------- abort keys --

TEST_F(TextDeviceTest, AbortKeyStopsTheRestOfTheOutput) {
  setAbortKeys(rt, "sS");
  sim.line.type("s");
  out(std::string(200, 'a'));
  EXPECT_EQ(sent(), "a");  // the character that saw the key is still written
  EXPECT_EQ(row(1), "a");
  EXPECT_EQ(rt.keys.remoteKeys, "s");
  ASSERT_FALSE(rt.keys.abortKeys.empty());
  EXPECT_EQ(rt.keys.abortKeys[0], '\0');
  out("more");
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(abortKeyHit(rt));
  EXPECT_EQ(waitAbortKey(rt), 's');
  out("again");
  EXPECT_EQ(sent(), "again");
}

TEST_F(TextDeviceTest, OtherKeysAreDroppedWhileAbortKeysAreArmed) {
  setAbortKeys(rt, "sS");
  sim.line.type("x");
  out("abc");
  EXPECT_EQ(sent(), "abc");
  EXPECT_TRUE(rt.keys.remoteKeys.empty());
  EXPECT_EQ(rt.keys.abortKeys, "sS");
}

// ----------------------------------------------------------- input --

TEST_F(TextDeviceTest, ReadLineEditsAndEchoes) {
  sim.line.type("ab\bc");
  sim.line.type(std::string("\0K", 2));  // an extended key: ignored
  sim.line.type("\x02`d\r");
  std::string line;
  std::getline(std::cin, line);
  EXPECT_EQ(line, "ac`d\r");
  EXPECT_EQ(row(1), "ac`d");
  EXPECT_EQ(cursor(), std::make_pair(1, 2));
  EXPECT_EQ(sent(), "ab\b \bc`d\r\n");

  // With the codes off a backquote is an ordinary character: echoed once.
  rt.codes.backquoteCodesOn = false;
  sim.line.type("e`f\r");
  std::getline(std::cin, line);
  EXPECT_EQ(line, "e`f\r");
  EXPECT_EQ(row(2), "e`f");
  EXPECT_EQ(sent(), "e`f\r\n");
}

TEST_F(TextDeviceTest, ReadLineTakesAtMost126Characters) {
  sim.line.type(std::string(130, 'x') + "\byz\r");
  const std::string line = readLine(rt);
  EXPECT_EQ(line, std::string(125, 'x') + "y\r\n");
  EXPECT_LE(line.size(), DoorTextDevice::kBufferSize);
}

// ------------------------------------------------- ends and streams --

TEST_F(TextDeviceTest, AnEndRaisedWhileWritingReachesTheWriterAndStreamsStayUsable) {
  sim.line.carrier = false;
  bool ended = false;
  try {
    out("x");
  } catch (const DoorExit& e) {
    ended = true;
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(std::cout.good());

  ended = false;
  try {
    std::string line;
    std::getline(std::cin, line);
  } catch (const DoorExit&) {
    ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(std::cin.good());

  sim.line.carrier = true;
  out("still here");
  EXPECT_EQ(row(1), "xstill here");
}

TEST_F(TextDeviceBase, StreamsBeforeDuringAndAfterTheDoor) {
  std::streambuf* processOut = std::cout.rdbuf();
  std::streambuf* processIn = std::cin.rdbuf();
  const auto flags = std::cout.flags();

  installConsoleStream(rt);
  out("local only\r\n");
  EXPECT_EQ(row(1), "local only");
  EXPECT_EQ(sent(), "");

  installTextDevice(rt);
  EXPECT_EQ(std::cout.rdbuf(), rt.textDevice.get());
  EXPECT_EQ(std::cin.rdbuf(), rt.textDevice.get());
  EXPECT_TRUE(std::cout.flags() & std::ios::unitbuf);
  installTextDevice(rt);  // a second install keeps the streams it saved
  EXPECT_EQ(rt.savedOutput, rt.consoleBuf.get());
  EXPECT_EQ(rt.savedInput, processIn);
  out("both");
  EXPECT_EQ(sent(), "both");

  restoreStandardStreams(rt);
  EXPECT_EQ(std::cout.rdbuf(), rt.consoleBuf.get());
  EXPECT_EQ(std::cin.rdbuf(), processIn);
  EXPECT_EQ(std::cout.flags(), flags);
  out(" after");
  EXPECT_EQ(row(2), "both after");
  EXPECT_EQ(sent(), "");

  std::cout.rdbuf(processOut);
}

// Two sessions in one process (as tests make them): the one that goes away
// leaves the streams to the one still using them.
TEST(TextDeviceSessionsTest, ASessionEndingLeavesAnotherSessionsStreamsAlone) {
  std::streambuf* processOut = std::cout.rdbuf();
  std::streambuf* processIn = std::cin.rdbuf();
  const auto exceptions = std::cout.exceptions();
  platform::SimPlatform simA, simB;
  auto a = std::make_unique<Runtime>(simA);
  Runtime b(simB);
  installTextDevice(*a);
  installTextDevice(b);
  a.reset();
  EXPECT_EQ(std::cout.rdbuf(), b.textDevice.get());
  EXPECT_EQ(std::cout.exceptions(), std::ios::badbit);
  EXPECT_TRUE(std::cout.flags() & std::ios::unitbuf);
  // The second session saved what the first one had set up, which is gone:
  // the test gives the process its own streams back.
  b.savedOutput = processOut;
  b.savedInput = processIn;
  restoreStandardStreams(b);
  EXPECT_EQ(std::cout.rdbuf(), processOut);
  EXPECT_EQ(std::cin.rdbuf(), processIn);
  std::cout.exceptions(exceptions);
  std::cin.exceptions(exceptions);
  std::cout.unsetf(std::ios::unitbuf);
}

// A display file that names itself, or a chain of them that loops, is not
// shown again while it is being shown; a chain of distinct files is cut at
// five displays in progress.
TEST_F(TextDeviceTest, DisplayFilesNamedInsideDisplayFilesNestABoundedWay) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string sent;
  } cases[] = {
      {"a file naming itself", {{"SELF.ASC", "<\x0B!SELF|>"}}, "<>"},
      {"a loop of two", {{"PING.ASC", "ping \x0B!PONG| "}, {"PONG.ASC", "pong \x0B!PING|."}},
       "ping pong . "},
      {"a long chain",
       {{"C1.ASC", "1\x0B!C2|"}, {"C2.ASC", "2\x0B!C3|"}, {"C3.ASC", "3\x0B!C4|"},
        {"C4.ASC", "4\x0B!C5|"}, {"C5.ASC", "5\x0B!C6|"}, {"C6.ASC", "6\x0B!C7|"},
        {"C7.ASC", "7"}},
       "12345"},
      {"the same file twice in a row", {{"TWICE.ASC", "\x0B!ONE|\x0B!ONE|"}, {"ONE.ASC", "1"}},
       "11"},
  };
  rt.terminal.ansiOn = false;
  rt.terminal.avatarOn = false;
  rt.session.homeDir = dir;
  for (const auto& c : cases) {
    for (const auto& [name, text] : c.files) support::writeBytes(dir + name, text);
    sent();
    out(std::string("\x0B!") + c.files.front().first.substr(0, c.files.front().first.find('.')) +
        "|");
    EXPECT_EQ(sent(), c.sent) << c.what;
    EXPECT_FALSE(rt.display.displayActive) << c.what;
    EXPECT_TRUE(rt.display.showing.empty()) << c.what;
  }
}

// --------------------------------------------------------- bad input --

// Any bytes, in any pieces, leave both screens and the interpreter in a
// defined state: the cursor on the grid, every collecting buffer bounded.
TEST_F(TextDeviceTest, ArbitraryBytesNeverEscapeTheGrid) {
  std::mt19937 random(20241215);
  rt.session.raConfig.setAllowShellCodes(true);
  rt.codes.untrustedText = true;  // ^X and ^K! only collect
  sim.proc().onRun = [](const platform::RunRequest&) { return 0; };
  const char* alphabet = "`AaBbCcDdEeFfGgHhLlSsXxYy+-,:0123456789|[]!\\\x06\x0b\x16\x19\x0c\x1b\x18\x07\r\n ";
  const size_t alphabetSize = std::strlen(alphabet);
  for (int round = 0; round < 400; ++round) {
    rt.terminal.avatarOn = round % 3 == 0;
    rt.terminal.ansiOn = round % 3 != 2;
    std::string piece;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      piece.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256)
                                        : alphabet[random() % alphabetSize]);
    }
    // ^A waits for Enter and ^K X hangs up: give the one its key, and let
    // the other end the door, which must leave the streams usable.
    sim.line.type("\r");
    sim.line.carrier = true;
    try {
      out(piece);
    } catch (const DoorExit&) {
    }
    ASSERT_TRUE(std::cout.good());
    const auto [x, y] = cursor();
    ASSERT_TRUE(x >= 1 && x <= 80 && y >= 1 && y <= 25) << x << "," << y;
    ASSERT_LE(rt.codes.codeBuffer.size(), 10u);
    ASSERT_LE(rt.codes.hexAttrBuffer.size(), 3u);
    ASSERT_LE(rt.codes.langTextBuffer.size(), 4u);
    ASSERT_LE(rt.codes.displayNameBuffer.size(), 81u);
    ASSERT_LE(rt.codes.shellCommandBuffer.size(), 81u);
  }
  EXPECT_TRUE(sim.proc().runs.empty());
}

}  // namespace
}  // namespace vesk
