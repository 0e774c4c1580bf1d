#include "core/drop_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "support/drop_file_texts.h"
#include "support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using support::joinLines;

std::vector<std::string> door32Lines() {
  support::DropCaller c;
  c.minutes = "45";
  return support::door32Lines(c);
}

std::vector<std::string> doorSysLines() {
  support::DropCaller c;
  c.node = "4";
  return support::doorSysLines(c);
}

std::vector<std::string> dorInfoLines() {
  return {"Test BBS", "Sam", "Sysop", "COM2", "19200 BAUD,N,8,1", "0", "Ann", "Caller",
          "Springfield", "1", "30", "45", "-1"};
}

std::vector<std::string> chainLines() {
  std::vector<std::string> l(31, "0");
  l[0] = "17";
  l[1] = "Annie";
  l[2] = "Ann Caller";
  l[8] = "80";
  l[9] = "24";
  l[10] = "30";
  l[13] = "1";
  l[14] = "1";
  l[15] = "2700.000";
  return l;
}

DropFile parseOk(DropFileKind kind, const std::string& text) {
  DropFile d;
  std::string error;
  EXPECT_TRUE(parseDropFile(kind, text, "FILE", d, error)) << error;
  return d;
}

TEST(DropFileKind, NamesAnyCaseAnyDirectory) {
  EXPECT_EQ(dropFileKindOf("/srv/bbs/node1/door32.sys"), DropFileKind::kDoor32);
  EXPECT_EQ(dropFileKindOf("DOOR32.SYS"), DropFileKind::kDoor32);
  EXPECT_EQ(dropFileKindOf("C:\\SBBS\\NODE1\\Door.Sys"), DropFileKind::kDoorSys);
  EXPECT_EQ(dropFileKindOf("dorinfo1.def"), DropFileKind::kDorInfo);
  EXPECT_EQ(dropFileKindOf("DORINFOA.DEF"), DropFileKind::kDorInfo);
  EXPECT_EQ(dropFileKindOf("node/CHAIN.TXT"), DropFileKind::kChainTxt);
  EXPECT_EQ(dropFileKindOf("EXITINFO.BBS"), std::nullopt);
  EXPECT_EQ(dropFileKindOf("door32.sys.bak"), std::nullopt);
  EXPECT_EQ(dropFileKindOf("1"), std::nullopt);
}

TEST(DropFileParse, EachLayoutGivesTheSameSession) {
  struct Case {
    DropFileKind kind;
    std::string text;
    DropComm comm;
    std::string alias;
    uint8_t node;
    uint16_t screenLength;
  };
  const Case cases[] = {
      {DropFileKind::kDoor32, joinLines(door32Lines()), DropComm::kTelnet, "Annie", 3, 0},
      {DropFileKind::kDoorSys, joinLines(doorSysLines()), DropComm::kSerial, "Annie", 4, 24},
      {DropFileKind::kDorInfo, joinLines(dorInfoLines()), DropComm::kSerial, "Ann Caller", 1, 0},
      {DropFileKind::kChainTxt, joinLines(chainLines()), DropComm::kSerial, "Annie", 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DropFile d;
    std::string error;
    ASSERT_TRUE(parseDropFile(c.kind, c.text, "DORINFO1.DEF", d, error)) << error;
    EXPECT_EQ(d.realName, "Ann Caller");
    EXPECT_EQ(d.alias, c.alias);
    EXPECT_EQ(d.security, 30);
    EXPECT_EQ(d.minutesLeft, 45);
    EXPECT_TRUE(d.ansi);
    EXPECT_EQ(d.comm, c.comm);
    EXPECT_EQ(d.node, c.node);
    EXPECT_EQ(d.screenLength, c.screenLength);
    EXPECT_EQ(d.text, c.text);
  }
}

TEST(DropFileParse, LineEndsAndTheFieldsEachLayoutAddsAreRead) {
  // LF-only lines (as Linux hosts write them), AVATAR and the handle.
  DropFile d = parseOk(DropFileKind::kDoor32, joinLines(door32Lines(), "\n"));
  EXPECT_EQ(d.handle, 5);
  EXPECT_EQ(d.baud, 38400u);
  EXPECT_EQ(d.userRecord, 17);
  auto lines = door32Lines();
  lines[9] = "2";
  EXPECT_TRUE(parseOk(DropFileKind::kDoor32, joinLines(lines)).avatar);
  lines[9] = "0";
  EXPECT_FALSE(parseOk(DropFileKind::kDoor32, joinLines(lines)).ansi);

  // The 31-line DOOR.SYS has no alias line; COM0: with no speed is local.
  auto door = doorSysLines();
  door.resize(31);
  door[0] = "COM0:";
  door[1] = "0";
  door[19] = "ng";
  d = parseOk(DropFileKind::kDoorSys, joinLines(door));
  EXPECT_EQ(d.alias, "Ann Caller");
  EXPECT_EQ(d.comm, DropComm::kLocal);
  EXPECT_FALSE(d.ansi);
  EXPECT_EQ(d.comPort, 0);

  // DORINFO: the COM port, AVATAR graphics and the node from the name.
  auto info = dorInfoLines();
  info[9] = "2";
  info.resize(12);  // the optional thirteenth line is missing
  std::string error;
  ASSERT_TRUE(parseDropFile(DropFileKind::kDorInfo, joinLines(info), "/n/dorinfo3.def", d,
                            error))
      << error;
  EXPECT_EQ(d.comPort, 2);
  EXPECT_TRUE(d.avatar);
  EXPECT_EQ(d.node, 3);
  EXPECT_EQ(d.baud, 19200u);
}

TEST(DropFileParse, DorInfoNamesTheBbsAndItsSysopAsWritten) {
  // Lines 1-3 are read up to 80 characters and trimmed, never checked: a
  // line of any length is accepted.
  struct Case {
    std::string bbs, first, last;
    std::string wantBbs, wantSysop;
  };
  const Case cases[] = {
      {"  Night Owl BBS ", "Sam", "Sysop", "Night Owl BBS", "Sam Sysop"},
      {"Test BBS", " Sam ", "  ", "Test BBS", "Sam"},
      {"", "", "Sysop", "", "Sysop"},
      {std::string(78, 'B') + "  cut off", "Sam", "Sysop", std::string(78, 'B'), "Sam Sysop"},
      {std::string(300, 'L'), "Sam", std::string(300, 'S'), std::string(80, 'L'),
       "Sam " + std::string(80, 'S')},
  };
  for (const Case& c : cases) {
    auto info = dorInfoLines();
    info[0] = c.bbs;
    info[1] = c.first;
    info[2] = c.last;
    std::string error;
    DropFile d;
    ASSERT_TRUE(parseDropFile(DropFileKind::kDorInfo, joinLines(info), "DORINFO1.DEF", d, error))
        << error;
    EXPECT_EQ(d.bbsName, c.wantBbs) << c.bbs;
    EXPECT_EQ(d.sysopName, c.wantSysop) << c.first << "|" << c.last;
  }
}

TEST(DropFileParse, KnownHostDeviations) {
  // A host that writes 0 (local) in line 1 for a telnet caller still gives
  // the caller's speed: the caller is remote.
  auto lines = door32Lines();
  lines[0] = "0";
  EXPECT_EQ(parseOk(DropFileKind::kDoor32, joinLines(lines)).comm, DropComm::kTelnet);
  lines[2] = "0";
  EXPECT_EQ(parseOk(DropFileKind::kDoor32, joinLines(lines)).comm, DropComm::kLocal);

  // "2" with handle "-1": telnet with no descriptor named.
  lines = door32Lines();
  lines[1] = "-1";
  DropFile d = parseOk(DropFileKind::kDoor32, joinLines(lines));
  EXPECT_EQ(d.comm, DropComm::kTelnet);
  EXPECT_EQ(d.handle, -1);

  // Seconds in the minutes line: beyond a day of minutes, within a day of
  // seconds.
  struct Time {
    std::string value;
    uint16_t minutes;
  };
  for (const Time& t : std::vector<Time>{{"546", 546}, {"1440", 1440}, {"2700", 45},
                                          {"86400", 1440}, {"0", 0}}) {
    lines = door32Lines();
    lines[8] = t.value;
    EXPECT_EQ(parseOk(DropFileKind::kDoor32, joinLines(lines)).minutesLeft, t.minutes)
        << t.value;
  }
  // WWIV names itself on line 4 and always writes line 9 in seconds: 1200
  // is 20 minutes there, though it is within a day of minutes.
  for (const std::string software : {"WWIV 5.9.0", "wwiv"}) {
    lines = door32Lines();
    lines[3] = software;
    lines[8] = "1200";
    EXPECT_EQ(parseOk(DropFileKind::kDoor32, joinLines(lines)).minutesLeft, 20) << software;
  }
  lines = door32Lines();
  lines[3] = "WWIVTOOLS BBS";
  lines[8] = "1200";
  EXPECT_EQ(parseOk(DropFileKind::kDoor32, joinLines(lines)).minutesLeft, 1200);
  // CHAIN.TXT counts seconds, possibly with a decimal part.
  auto chain = chainLines();
  chain[15] = "86220";
  EXPECT_EQ(parseOk(DropFileKind::kChainTxt, joinLines(chain)).minutesLeft, 1437);
  chain[14] = "0";
  EXPECT_EQ(parseOk(DropFileKind::kChainTxt, joinLines(chain)).comm, DropComm::kLocal);
}

TEST(DropFileParse, BadFilesAreErrorsNamingFileAndLine) {
  struct Bad {
    DropFileKind kind;
    std::vector<std::string> lines;
    size_t line;  // 1-based line to change, 0 to cut the file short
    std::string value;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {DropFileKind::kDoor32, door32Lines(), 0, "", "FILE: has 10 lines, needs at least 11"},
      {DropFileKind::kDoor32, door32Lines(), 1, "3", "FILE line 1: number out of range"},
      {DropFileKind::kDoor32, door32Lines(), 2, "five", "FILE line 2: not a number: \"five\""},
      {DropFileKind::kDoor32, door32Lines(), 6, "", "FILE line 6: no caller name"},
      {DropFileKind::kDoor32, door32Lines(), 6, "Ann\x1b[2JCaller",
       "FILE line 6: control character"},
      {DropFileKind::kDoor32, door32Lines(), 7, std::string(36, 'a'),
       "FILE line 7: name longer than 35"},
      {DropFileKind::kDoor32, door32Lines(), 7, std::string(300, 'a'),
       "FILE line 7: line longer than 255"},
      {DropFileKind::kDoor32, door32Lines(), 8, "70000", "FILE line 8: number out of range"},
      {DropFileKind::kDoor32, door32Lines(), 8, "-1", "FILE line 8: number out of range"},
      {DropFileKind::kDoor32, door32Lines(), 9, "-5", "FILE line 9: negative time left"},
      {DropFileKind::kDoor32, door32Lines(), 9, "86401", "FILE line 9: implausible time left"},
      {DropFileKind::kDoor32, door32Lines(), 9, "99999999999999999999",
       "FILE line 9: number out of range"},
      {DropFileKind::kDoor32, door32Lines(), 10, "7", "FILE line 10: number out of range"},
      {DropFileKind::kDoor32, door32Lines(), 11, "300", "FILE line 11: number out of range"},
      {DropFileKind::kDoorSys, doorSysLines(), 1, "LPT1:", "FILE line 1: not a COM port"},
      {DropFileKind::kDoorSys, doorSysLines(), 15, "high", "FILE line 15: not a number"},
      {DropFileKind::kDoorSys, doorSysLines(), 18, "-60", "FILE line 18: negative time left"},
      {DropFileKind::kDoorSys, doorSysLines(), 20, "XX", "FILE line 20: not GR, NG or 7E"},
      {DropFileKind::kDoorSys, doorSysLines(), 36, "Bad\x07", "FILE line 36: control character"},
      {DropFileKind::kDorInfo, dorInfoLines(), 5, "fast", "FILE line 5: not a number"},
      {DropFileKind::kDorInfo, dorInfoLines(), 7, "", "FILE line 7: no caller name"},
      {DropFileKind::kChainTxt, chainLines(), 16, "lots", "FILE line 16: not a number"},
      {DropFileKind::kChainTxt, chainLines(), 14, "2", "FILE line 14: number out of range"},
  };
  for (const Bad& c : cases) {
    auto lines = c.lines;
    if (c.line == 0) {
      lines.pop_back();
    } else {
      lines[c.line - 1] = c.value;
    }
    DropFile d;
    d.realName = "unchanged";
    std::string error;
    EXPECT_FALSE(parseDropFile(c.kind, joinLines(lines), "FILE", d, error)) << c.message;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_EQ(d.realName, "unchanged");
  }
  // The 31-line DOOR.SYS is the shortest there is.
  auto door = doorSysLines();
  door.resize(30);
  DropFile d;
  std::string error;
  EXPECT_FALSE(parseDropFile(DropFileKind::kDoorSys, joinLines(door), "DOOR.SYS", d, error));
  EXPECT_EQ(error, "DOOR.SYS: has 30 lines, needs at least 31");
}

TEST(DoorSysWriteBack, ChangesOnlyTheValuesThatChanged) {
  const std::string text = joinLines(doorSysLines());
  EXPECT_EQ(doorSysWithChanges(text, 30, 45), text);

  // No time left: lines 18 and 19, and only they, change.
  auto expected = doorSysLines();
  expected[17] = "0";
  expected[18] = "0";
  EXPECT_EQ(doorSysWithChanges(text, 30, 0), joinLines(expected));

  // A security change (the sysop's lock-out sets 0) keeps LF-only lines,
  // blanks around the value and the lines after the last changed one.
  auto lines = doorSysLines();
  lines[14] = " 30 ";
  lines[51] = "last line";
  const std::string lf = joinLines(lines, "\n") + "\x1a";
  lines[14] = " 0 ";
  lines[18] = "12";
  lines[17] = "720";
  EXPECT_EQ(doorSysWithChanges(lf, 0, 12), joinLines(lines, "\n") + "\x1a");

  // Too short to hold the lines: left alone.
  EXPECT_EQ(doorSysWithChanges("COM1:\r\n", 0, 0), "COM1:\r\n");
}

class DropFileReadTest : public ::testing::Test {
 protected:
  support::TempDir dir{"drop"};
  std::unique_ptr<platform::FileSystem> files =
      platform::makeHostFileSystem([](const std::string&) { return std::nullopt; });
};

TEST_F(DropFileReadTest, FindsAndReadsByNameInAnyCase) {
  const std::string d = dir.withSlash();
  EXPECT_TRUE(findDropFiles(*files, d, 1).empty());
  support::writeBytes(dir / "dorinfo4.def", joinLines(dorInfoLines()));
  EXPECT_TRUE(findDropFiles(*files, d, 1).empty());
  EXPECT_EQ(findDropFiles(*files, d, 4), std::vector<std::string>{d + "DORINFO4.DEF"});
  support::writeBytes(dir / "dorinfo1.def", joinLines(dorInfoLines()));  // one kind
  EXPECT_EQ(findDropFiles(*files, d, 4), std::vector<std::string>{d + "DORINFO4.DEF"});
  fs::remove(dir / "dorinfo4.def");
  fs::remove(dir / "dorinfo1.def");
  support::writeBytes(dir / "door32.sys", joinLines(door32Lines()));
  const std::vector<std::string> found = findDropFiles(*files, d, 4);
  ASSERT_EQ(found, std::vector<std::string>{d + "DOOR32.SYS"});

  DropFile drop;
  std::string error;
  ASSERT_TRUE(readDropFile(*files, found.front(), drop, error)) << error;
  EXPECT_EQ(drop.kind, DropFileKind::kDoor32);
  EXPECT_EQ(drop.realName, "Ann Caller");
}

// Which file describes the caller. Looking finds one file, or refuses
// when another kind lies beside it (one the host wrote, one planted: the
// door cannot tell which); a RemoteAccess node's own record wins over a
// drop file its command line names.
TEST_F(DropFileReadTest, WhichFileDescribesTheCaller) {
  const std::string d = dir.withSlash();
  const std::string door32 = joinLines(door32Lines());
  struct Case {
    const char* what;
    std::vector<std::string> present;  // in the node directory
    std::vector<std::string> arguments;
    bool raSystem;
    std::string path, ignored;
    bool refused;
    std::string refusedNames;  // the entries a refusal names, as they are on disk
  };
  const Case cases[] = {
      {"one drop file found", {"door.sys"}, {}, false, d + "DOOR.SYS", "", false},
      {"a second kind beside it", {"DOOR.SYS", "door32.sys"}, {}, false, "", "", true,
       "(" + d + "door32.sys, " + d + "DOOR.SYS)"},
      {"a record beside a drop file", {"door32.sys", "exitinfo.bbs"}, {}, false, "", "", true,
       "(" + d + "door32.sys, " + d + "exitinfo.bbs)"},
      {"a record alone", {"EXITINFO.BBS"}, {}, false, "", "", false},
      {"a record with its DORINFO1.DEF", {"EXITINFO.BBS", "DORINFO1.DEF"}, {}, false, "", "",
       false},
      {"named: nothing else counts", {"DOOR.SYS", "door32.sys"}, {d + "DOOR.SYS", "1"}, false,
       d + "DOOR.SYS", "", false},
      {"a RemoteAccess node's record wins", {"EXITINFO.BBS", "DORINFO1.DEF"},
       {"DORINFO1.DEF"}, true, "", "DORINFO1.DEF", false},
      {"a RemoteAccess system without the node's record", {"door.sys"}, {d + "door.sys"}, true,
       d + "door.sys", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    for (const std::string& name : c.present) support::writeBytes(dir / name, door32);
    support::CurrentDir here{dir.path()};
    const DropFileChoice choice =
        chooseDropFile(*files, "", c.arguments, c.raSystem, c.raSystem ? d : "", d, 1);
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.ignored, c.ignored);
    EXPECT_EQ(!choice.refusal.empty(), c.refused) << choice.refusal;
    EXPECT_NE(choice.refusal.find(c.refusedNames), std::string::npos) << choice.refusal;
  }
}

TEST_F(DropFileReadTest, UnreadableOrOversizedFilesAreErrors) {
  DropFile d;
  std::string error;
  EXPECT_FALSE(readDropFile(*files, dir.withSlash() + "DOOR32.SYS", d, error));
  EXPECT_NE(error.find("DOOR32.SYS: cannot be opened"), std::string::npos) << error;

  EXPECT_FALSE(readDropFile(*files, dir.withSlash() + "notes.txt", d, error));
  EXPECT_NE(error.find("not a drop file name"), std::string::npos) << error;

  support::writeBytes(dir / "door32.sys",
                      joinLines(door32Lines()) + std::string(kDropFileMaxBytes, ' '));
  EXPECT_FALSE(readDropFile(*files, dir.withSlash() + "door32.sys", d, error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;

  // Planted in the node directory: a FIFO must neither block nor be read, a
  // link must not lead to a file elsewhere.
  ASSERT_EQ(::mkfifo((dir / "door.sys").c_str(), 0600), 0);
  EXPECT_FALSE(readDropFile(*files, dir.withSlash() + "door.sys", d, error));
  support::TempDir elsewhere{"drop-other"};
  support::writeBytes(elsewhere / "dorinfo1.def", joinLines(dorInfoLines()));
  ASSERT_TRUE(readDropFile(*files, (elsewhere / "dorinfo1.def").string(), d, error)) << error;
  fs::create_symlink(elsewhere / "dorinfo1.def", dir / "dorinfo1.def");
  EXPECT_FALSE(readDropFile(*files, dir.withSlash() + "dorinfo1.def", d, error));
}

}  // namespace
}  // namespace vesk
