/*
 * Checks that record accessors read and write the byte offsets used in the BBS's binary files. The
 * macros build cases of offset, expected bytes, setter and getter, and checkFields runs each on a
 * zeroed record and compares the whole record. The user fields are one table run with two base
 * offsets, since EXITINFO.BBS contains a user record. Further tests cover what lies around the
 * fields: unnamed bytes, damaged lengths and a path longer than its field. The fixture at the end
 * reads records from real files, including a whole sample BBS.
 */
#include "core/records.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/runtime.h"
#include "platform/host_files.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(RecordsTest, SizesMatchTheBbsFiles) {
  // The size is also the step from one record to the next in a file, so a size wrong by one byte
  // would shift each later record.
  EXPECT_EQ(ExitInfoRecord::kSize, 2363u);
  EXPECT_EQ(RaConfigRecord::kSize, 6331u);
  EXPECT_EQ(RaUserRecord::kSize, 1016u);
  EXPECT_EQ(UserOnRecord::kSize, 214u);
  EXPECT_EQ(ModemRecord::kSize, 1159u);
  EXPECT_EQ(LimitsRecord::kSize, 80u);
  EXPECT_EQ(LanguageRecord::kSize, 466u);
  EXPECT_EQ(GroupRecord::kSize, 153u);
  EXPECT_EQ(sizeof(ExitInfoRecord), 2363u);  // read and written as one block
}

// One field: set through its accessor on a zeroed record, the bytes it must
// leave at its offset, and its getter giving the value back.
template <class R>
struct FieldCase {
  const char* name;
  size_t offset;
  // For a string these are only the length byte and the characters in use, not the whole field.
  std::vector<uint8_t> bytes;
  std::function<void(R&)> set;
  std::function<bool(const R&)> readsBack;
};

// In these macros f names the getter and, as text, the case, while F completes the setter: name
// and Name give name() and setName(). 0xA5 has its top bit set, so a getter that returned a signed
// byte would give -91 and fail.
#define U8(R, f, F, off)                                                                      \
  FieldCase<R> {                                                                              \
#f, off, {0xA5 }, [](R & r) { r.set##F(0xA5); }, [](const R& r) { return r.f() == 0xA5; } \
  }
#define BOOL(R, f, F, off)                                                         \
  FieldCase<R> {                                                                   \
#f, off, {1 }, [](R & r) { r.set##F(true); }, [](const R& r) { return r.f(); } \
  }
// The low byte comes first: 0x1234 is stored as 34 12. The two bytes differ, so a swapped order
// shows.
#define U16(R, f, F, off)                                                                          \
  FieldCase<R> {                                                                                   \
#f, off,                                                                                       \
        {0x34, 0x12 }, [](R & r) { r.set##F(0x1234); }, [](const R& r) { return r.f() == 0x1234; } \
  }
// -2 is 0xFFFE, stored as FE FF. A getter that forgot the sign would give 65534.
#define S16(R, f, F, off)                                                                       \
  FieldCase<R> {                                                                                \
#f, off, {0xFE, 0xFF }, [](R & r) { r.set##F(-2); }, [](const R& r) { return r.f() == -2; } \
  }
// -2 fills all four bytes, FE FF FF FF, so a setter that wrote only the low half would leave zeros
// and fail.
#define S32(R, f, F, off)                                                    \
  FieldCase<R> {                                                             \
#f, off,                                                                 \
        {0xFE, 0xFF, 0xFF, 0xFF },                                           \
         [](R & r) { r.set##F(-2); }, [](const R& r) { return r.f() == -2; } \
  }
// Strings are a length byte followed by the characters, with no terminator: "AB" is 2, 'A', 'B'.
#define STR(R, f, F, off)                                                                         \
  FieldCase<R> {                                                                                  \
#f, off, {2, 'A', 'B' }, [](R & r) { r.set##F("AB"); },                                       \
                                                         [](const R& r) { return r.f() == "AB"; } \
  }

// Sets each field alone and checks that exactly its bytes changed.
template <class R>
void checkFields(const std::vector<FieldCase<R>>& cases) {
  for (const auto& c : cases) {
    // A new record for each case starts as all zeros, so a byte left by an earlier setter cannot
    // hide an error.
    R r;
    c.set(r);
    for (size_t i = 0; i < R::kSize; ++i) {
      uint8_t want = 0;
      // Outside the field the wanted byte stays 0. For a 16-bit field at offset 73, byte 73 must
      // be 0x34, byte 74 must be 0x12 and the rest 0, so a setter that spills into a neighbour is
      // caught.
      if (i >= c.offset && i < c.offset + c.bytes.size()) want = c.bytes[i - c.offset];
      ASSERT_EQ(r.bytes()[i], want) << c.name << " byte " << i;
    }
    EXPECT_TRUE(c.readsBack(r)) << c.name;
  }
}

// The base is where the user record starts in R: 0 in the user file, 241 in EXITINFO.BBS. Both
// record types therefore need accessors with the same names. The flags take an index, which the
// macros cannot express, so that case is written out; index 2 is the third set, C.
template <class R>
std::vector<FieldCase<R>> userCases(size_t base) {
  return {
      STR(R, name, Name, base + 0),
      STR(R, location, Location, base + 36),
      STR(R, address1, Address1, base + 113),
      STR(R, address2, Address2, base + 164),
      STR(R, address3, Address3, base + 215),
      STR(R, handle, Handle, base + 266),
      STR(R, comment, Comment, base + 302),
      STR(R, dataPhone, DataPhone, base + 387),
      STR(R, voicePhone, VoicePhone, base + 403),
      STR(R, lastTime, LastTime, base + 419),
      STR(R, lastDate, LastDate, base + 425),
      U8(R, attribute, Attribute, base + 434),
      U8(R, attribute2, Attribute2, base + 435),
      FieldCase<R>{"flags C",
                   base + 438,
                   {0x81},
                   [](R& r) { r.setFlags(2, 0x81); },
                   [](const R& r) { return r.flags(2) == 0x81; }},
      S32(R, credit, Credit, base + 440),
      U16(R, msgsPosted, MsgsPosted, base + 448),
      U16(R, security, Security, base + 450),
      S32(R, highMsgRead, HighMsgRead, base + 452),
      S32(R, timesCalled, TimesCalled, base + 456),
      S32(R, uploads, Uploads, base + 460),
      S32(R, downloads, Downloads, base + 464),
      S32(R, uploadsKb, UploadsKb, base + 468),
      S32(R, downloadsKb, DownloadsKb, base + 472),
      S16(R, minutesUsed, MinutesUsed, base + 480),
      U16(R, screenLength, ScreenLength, base + 482),
      U16(R, userGroup, UserGroup, base + 485),
      STR(R, firstDate, FirstDate, base + 887),
      STR(R, birthDate, BirthDate, base + 896),
      STR(R, subDate, SubDate, base + 905),
      U8(R, language, Language, base + 915),
      U8(R, dateFormat, DateFormat, base + 916),
      STR(R, forwardTo, ForwardTo, base + 917),
      U16(R, msgArea, MsgArea, base + 953),
      U16(R, fileArea, FileArea, base + 955),
      U8(R, defaultProtocol, DefaultProtocol, base + 957),
      U16(R, fileGroup, FileGroup, base + 958),
      U8(R, sex, Sex, base + 961),
      U16(R, msgGroup, MsgGroup, base + 966),
  };
}

TEST(RecordsTest, UserFieldsSitAtTheirOffsets) {
  checkFields(userCases<RaUserRecord>(0));
  // The same fields inside EXITINFO.BBS, 241 bytes further on.
  checkFields(userCases<ExitInfoRecord>(241));
}

TEST(RecordsTest, ExitInfoFieldsSitAtTheirOffsets) {
  using R = ExitInfoRecord;
  // The user record inside fills 241 to 1256 (241 + 1016 = 1257), so eventStatus is the first
  // field behind it. The fields before and after it are listed here.
  checkFields<R>({
      U16(R, baud, Baud, 0),
      S32(R, totalCalls, TotalCalls, 2),
      STR(R, lastCaller, LastCaller, 6),
      U8(R, eventStatus, EventStatus, 1257),
      STR(R, eventTime, EventTime, 1258),
      U8(R, eventErrorLevel, EventErrorLevel, 1264),
      U16(R, minutesLeft, MinutesLeft, 1293),
      S16(R, userRecord, UserRecord, 1299),
      U16(R, pageCount, PageCount, 1303),
      U16(R, downloadLimit, DownloadLimit, 1305),
      STR(R, writeTime, WriteTime, 1307),
      BOOL(R, wantChat, WantChat, 1317),
      BOOL(R, connectSuffixOn, ConnectSuffixOn, 1971),
      BOOL(R, snFlag, SnFlag, 1972),
      BOOL(R, emsiSession, EmsiSession, 1973),
      STR(R, emsiTextA, EmsiTextA, 2097),
      STR(R, emsiTextB, EmsiTextB, 2138),
      U8(R, statusPage, StatusPage, 2263),
      BOOL(R, ripOn, RipOn, 2276),
  });
}

TEST(RecordsTest, OtherRecordFieldsSitAtTheirOffsets) {
  using C = RaConfigRecord;
  // The array fields are tested away from their first entry to prove the step between entries.
  // Page times take 6 bytes each and count from 0, so Tuesday, index 2, is at 595 + 12 and
  // Saturday, index 6, at 637 + 36. Function keys take 61 bytes each and count from 1, so key 10
  // is at 1552 + 9 * 61 = 2101.
  checkFields<C>({
      U16(C, versionId, VersionId, 0),
      FieldCase<C>{"pageStart Tue",
                   595 + 12,
                   {2, 'A', 'B'},
                   [](C& r) { r.setPageStart(2, "AB"); },
                   [](const C& r) { return r.pageStart(2) == "AB"; }},
      FieldCase<C>{"pageEnd Sat",
                   637 + 36,
                   {2, 'A', 'B'},
                   [](C& r) { r.setPageEnd(6, "AB"); },
                   [](const C& r) { return r.pageEnd(6) == "AB"; }},
      STR(C, textPath, TextPath, 812),
      STR(C, msgBasePath, MsgBasePath, 995),
      STR(C, sysPath, SysPath, 1056),
      STR(C, logPath, LogPath, 1410),
      BOOL(C, directVideo, DirectVideo, 1475),
      BOOL(C, snowCheck, SnowCheck, 1476),
      BOOL(C, allowShellCodes, AllowShellCodes, 1496),
      U8(C, statusFore, StatusFore, 1524),
      U8(C, statusBack, StatusBack, 1525),
      U8(C, chatFore, ChatFore, 1528),
      U8(C, chatBack, ChatBack, 1529),
      BOOL(C, multiLine, MultiLine, 1538),
      BOOL(C, compactLog, CompactLog, 1547),
      FieldCase<C>{"functionKey 1",
                   1552,
                   {2, 'A', 'B'},
                   [](C& r) { r.setFunctionKey(1, "AB"); },
                   [](const C& r) { return r.functionKey(1) == "AB"; }},
      FieldCase<C>{"functionKey 10",
                   1552 + 9 * 61,
                   {2, 'A', 'B'},
                   [](C& r) { r.setFunctionKey(10, "AB"); },
                   [](const C& r) { return r.functionKey(10) == "AB"; }},
      BOOL(C, shellViaHook, ShellViaHook, 3026),
      STR(C, semaphorePath, SemaphorePath, 3027),
  });
  using M = ModemRecord;
  checkFields<M>({BOOL(M, sendBreak, SendBreak, 10), STR(M, connectSuffix, ConnectSuffix, 843)});
  using U = UserOnRecord;
  // Name and handle take 36 bytes each, which puts line at 72 and the 16-bit baud at the odd
  // offset 73. The layout has no padding, and none may be added.
  checkFields<U>({STR(U, name, Name, 0), STR(U, handle, Handle, 36), U8(U, line, Line, 72),
                  U16(U, baud, Baud, 73), STR(U, city, City, 75), U8(U, status, Status, 101),
                  STR(U, statDesc, StatDesc, 103)});
  using L = LimitsRecord;
  // The limits are 16-bit values from offset 4 on, so index 10 is at 4 + 10 * 2 = 24, directly
  // before localDownload at 26.
  checkFields<L>({U16(L, security, Security, 0), U16(L, dailyTime, DailyTime, 2),
                  FieldCase<L>{"downloadLimit other",
                               24,
                               {0x34, 0x12},
                               [](L& r) { r.setDownloadLimit(10, 0x1234); },
                               [](const L& r) { return r.downloadLimit(10) == 0x1234; }},
                  U16(L, localDownload, LocalDownload, 26)});
  using G = LanguageRecord;
  checkFields<G>({STR(G, name, Name, 0), STR(G, textFile, TextFile, 22),
                  STR(G, languageTextPath, LanguageTextPath, 144)});
  checkFields<GroupRecord>({STR(GroupRecord, groupName, GroupName, 2)});
}

TEST(RecordsTest, UnlistedBytesAndStringTailsArePreserved) {
  ExitInfoRecord r;
  // A filler that none of the values set below contains, so each byte written can be told from one
  // left alone.
  r.bytes().fill(0xEE);
  r.setName("Ann");  // string[35] at 241: the field's tail stays
  r.setMinutesLeft(30);
  r.setSecurity(100);
  EXPECT_EQ(r.bytes()[241], 3);
  EXPECT_EQ(r.bytes()[241 + 4], 0xEE);
  EXPECT_EQ(r.bytes()[240], 0xEE);
  // Bytes 1292 and 1295 are the neighbours of minutesLeft, which takes 1293 and 1294.
  EXPECT_EQ(r.bytes()[1292], 0xEE);
  EXPECT_EQ(r.bytes()[1295], 0xEE);
  int changed = 0;
  for (uint8_t b : r.bytes()) changed += b != 0xEE;
  // The name writes its length and three letters, 4 bytes; minutes and security write 2 each. A
  // total above 8 means that a setter touched something else.
  EXPECT_EQ(changed, 4 + 2 + 2);

  // The user record copied out and back keeps every byte.
  ExitInfoRecord copy;
  // The filler bytes that no accessor names have to travel with the block too, which is why the
  // loop compares raw bytes and not fields.
  copy.setUserInfo(r.userInfo());
  for (size_t i = 0; i < RaUserRecord::kSize; ++i) {
    ASSERT_EQ(copy.bytes()[241 + i], r.bytes()[241 + i]) << i;
  }
}

TEST(RecordsTest, DamagedLengthBytesStayInsideFieldAndRecord) {
  ExitInfoRecord r;
  r.bytes()[241] = 200;  // name is a string[35]
  // The length byte says 200, but the getter stops at the field's 35 characters and does not run
  // on into the location.
  EXPECT_EQ(r.name().size(), 35u);
  // emsiTextB's capacity is open: its length byte alone counts, up to the
  // record's end; what is written stops before statusPage.
  r.bytes()[2138] = 200;
  EXPECT_EQ(r.emsiTextB().size(), 200u);
  r.bytes()[2138] = 255;
  // The text starts at 2139, so 2363 - 2139 = 224 bytes are left, fewer than the 255 claimed.
  EXPECT_EQ(r.emsiTextB().size(), ExitInfoRecord::kSize - 2139);
  r.setEmsiTextB(std::string(300, 'x'));
  // 2139 + 124 = 2263, the offset of statusPage, so a write has less room than a read.
  EXPECT_EQ(r.emsiTextB().size(), 124u);
  EXPECT_EQ(r.bytes()[2263], 0);  // statusPage untouched
}

// A log path longer than the field (a deep program directory) is used
// whole until CONFIG.RA is read over the record; one that fits is the field.
TEST(RecordsTest, LongPresetLogPathIsNeverCut) {
  // 9 + 80 + 9 = 98 characters, more than the 60 the field holds.
  const std::string longPath = "/srv/bbs/" + std::string(80, 'd') + "/VESK.LOG";
  RaConfigRecord r;
  r.setLogPath(longPath);
  EXPECT_EQ(r.logPath(), longPath);
  // The record's bytes hold only the first 60 characters; the whole path is available through the
  // getter alone.
  EXPECT_EQ(r.bytes()[1410], 60);
  RaConfigRecord bbs;
  bbs.setLogPath("C:\\RA\\RA.LOG");
  // The bytes are replaced through data(), so no setter runs, yet the getter must now give the new
  // field and not the earlier long path.
  std::copy_n(bbs.data(), RaConfigRecord::kSize, r.data());  // CONFIG.RA read
  EXPECT_EQ(r.logPath(), "C:\\RA\\RA.LOG");
  // Setting a path that fits must replace whatever was there before.
  r.setLogPath("/short/VESK.LOG");
  EXPECT_EQ(r.logPath(), "/short/VESK.LOG");
}

class RecordFileTest : public support::SimRuntimeTest {
 protected:
  // A failed open is reported as a test failure but still returns null, so the caller has to test
  // the pointer before using it.
  std::unique_ptr<platform::File> open(const std::string& path) {
    auto f = openShared(rt, path, kModeReadDenyWrite);
    EXPECT_NE(f, nullptr) << path;
    return f;
  }
  template <class R>
  std::vector<R> readAll(const std::string& path) {
    std::vector<R> out;
    auto f = open(path);
    if (!f) return out;
    for (;;) {
      R r;
      int err = readRecord(*f, r.data(), R::kSize);
      // A read past the end is how the loop normally finishes. Other errors fail the test and stop
      // the loop, which could otherwise run for ever.
      if (err == platform::kErrReadPastEnd) break;
      EXPECT_EQ(err, 0);
      if (err != 0) break;
      out.push_back(r);
    }
    // A partial record at the end gives the same error as a proper end of file; only the remainder
    // tells them apart. A file of 100 bytes with records of 214 would give no records and a
    // remainder of 100.
    EXPECT_EQ(f->size() % R::kSize, 0u) << path;
    return out;
  }

  // Has to be declared before dir, which is initialized from it; members are built in the order of
  // declaration.
  support::TempDir temp{"records"};
  const fs::path dir = temp.path();
};

TEST_F(RecordFileTest, ShortFileIsError100ForRecordsAndPartialForUpTo) {
  const std::string path = (dir / "USERON.BBS").string();
  // The temporary stream closes at the end of the statement, so the 100 bytes, less than one
  // record of 214, are in the file before it is opened below.
  std::ofstream(path, std::ios::binary) << std::string(100, 'u');
  auto f = open(path);
  ASSERT_NE(f, nullptr);
  UserOnRecord r;
  EXPECT_EQ(readRecord(*f, r.data(), UserOnRecord::kSize), platform::kErrReadPastEnd);

  // The failed read may have moved the position, so the second read starts again from the
  // beginning.
  ASSERT_EQ(f->seek(0), 0);
  // Wipes what the failed read may have left, so byte 100 shows whether readUpTo wrote past the
  // 100 bytes it got.
  r.bytes().fill(0x55);
  size_t got = 0;
  // Here a short read is no error; the caller learns the length from got.
  EXPECT_EQ(readUpTo(*f, r.data(), UserOnRecord::kSize, &got), 0);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(r.bytes()[99], 'u');
  EXPECT_EQ(r.bytes()[100], 0x55);  // the rest is left as it was

  // An empty file: the very first record read is error 100.
  std::ofstream((dir / "EMPTY.BBS").string(), std::ios::binary);
  auto e = open((dir / "EMPTY.BBS").string());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(readRecord(*e, r.data(), UserOnRecord::kSize), platform::kErrReadPastEnd);
}

TEST_F(RecordFileTest, SampleBbsReadsBackThroughTheAccessors) {
  sample::SampleOptions o;
  // The index counts from 0 in the list of users, and the same 2 must come back below as
  // userRecord.
  o.callerIndex = 2;
  o.baud = 19200;
  o.comPort = 3;
  o.minutesLeft = 45;
  const auto bbs = sample::writeSampleBbs(dir.string(), o);
  // The directory ends in a separator, because file names are appended to it directly.
  const std::string d = bbs.dir;

  auto config = readAll<RaConfigRecord>(d + "config.ra");  // case does not matter
  ASSERT_EQ(config.size(), 1u);
  EXPECT_GE(config[0].versionId(), 0x200);
  EXPECT_EQ(config[0].sysPath(), d);
  EXPECT_EQ(config[0].msgBasePath(), d);
  EXPECT_EQ(config[0].logPath(), d + "RA.LOG");
  EXPECT_FALSE(config[0].multiLine());
  EXPECT_TRUE(fs::is_directory(config[0].textPath()));

  ASSERT_EQ(readAll<ModemRecord>(d + "MODEM.RA").size(), 1u);

  auto users = readAll<RaUserRecord>(d + "USERS.BBS");
  // Checked with ASSERT because the loop indexes both lists by the same i.
  ASSERT_EQ(users.size(), bbs.users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ(users[i].name(), bbs.users[i].name);
    EXPECT_EQ(users[i].handle(), bbs.users[i].handle);
    EXPECT_EQ(users[i].security(), bbs.users[i].security);
    EXPECT_EQ(users[i].language(), 1);
  }

  auto exitInfo = readAll<ExitInfoRecord>(d + "EXITINFO.BBS");
  ASSERT_EQ(exitInfo.size(), 1u);
  EXPECT_EQ(exitInfo[0].name(), bbs.users[2].name);
  EXPECT_EQ(exitInfo[0].security(), bbs.users[2].security);
  EXPECT_EQ(exitInfo[0].baud(), 19200);
  EXPECT_EQ(exitInfo[0].minutesLeft(), 45);
  EXPECT_EQ(exitInfo[0].userRecord(), 2);
  EXPECT_EQ(exitInfo[0].statusPage(), 1);
  EXPECT_NE(exitInfo[0].attribute() & 0x08, 0);  // ANSI by default

  auto userOn = readAll<UserOnRecord>(d + "USERON.BBS");
  ASSERT_EQ(userOn.size(), 1u);
  EXPECT_EQ(userOn[0].name(), bbs.users[2].name);
  EXPECT_EQ(userOn[0].line(), 1);
  EXPECT_EQ(userOn[0].baud(), 19200);

  auto limits = readAll<LimitsRecord>(d + "LIMITS.RA");
  ASSERT_FALSE(limits.empty());
  bool callerLevel = false;
  // One record with the caller's security level is enough; the other levels do not matter.
  for (const auto& l : limits) callerLevel |= l.security() == bbs.caller.security;
  EXPECT_TRUE(callerLevel);

  auto languages = readAll<LanguageRecord>(d + "LANGUAGE.RA");
  ASSERT_EQ(languages.size(), 1u);
  EXPECT_EQ(languages[0].name(), "English");
  EXPECT_TRUE(fs::is_regular_file(languages[0].textFile()));

  std::string dorinfo;
  auto df = open(d + "DorInfo1.Def");
  ASSERT_NE(df, nullptr);
  ASSERT_EQ(readAllText(*df, dorinfo), 0);
  TextReader lines(dorinfo);
  // The COM port is the fourth line of DORINFO, so three are skipped; port 3 from the options must
  // read "COM3".
  for (int i = 0; i < 3; ++i) lines.skipLine();
  EXPECT_EQ(lines.readLine(), "COM3");
}

}  // namespace
}  // namespace vesk
