/*
 * Checks how a record kind is picked from a path and how raw record bytes are turned into readable
 * text with a status. The status is 0 for a clean dump, 1 when a warning was written and 2 for an
 * unknown kind. Input is built in memory, from filled-in records through imageOf or from plain
 * strings, and the text is caught in a string stream and searched for fragments.
 */
#include "sample/record_dump.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "core/records.h"
#include "support/files.h"

namespace vesk::sample {
namespace {

using support::imageOf;

// Matching ignores case and takes the whole part after the last slash or backslash. A further
// suffix breaks the match, and a trailing slash leaves no name to match.
TEST(RecordDumpTest, KindComesFromTheFileName) {
  EXPECT_EQ(recordKindOf("/srv/ra/EXITINFO.BBS"), RecordKind::ExitInfo);
  EXPECT_EQ(recordKindOf("node1/exitinfo.bbs"), RecordKind::ExitInfo);
  EXPECT_EQ(recordKindOf("C:\\RA\\Config.Ra"), RecordKind::Config);
  EXPECT_EQ(recordKindOf("modem.ra"), RecordKind::Modem);
  EXPECT_EQ(recordKindOf("Users.Bbs"), RecordKind::Users);
  EXPECT_EQ(recordKindOf("UserOn.BBS"), RecordKind::UserOn);
  EXPECT_EQ(recordKindOf("LIMITS.RA"), RecordKind::Limits);
  EXPECT_EQ(recordKindOf("Language.Ra"), RecordKind::Language);
  EXPECT_EQ(recordKindOf("USERS.BBS.bak"), RecordKind::Unknown);
  EXPECT_EQ(recordKindOf("CONFIG.RA/"), RecordKind::Unknown);
}

TEST(RecordDumpTest, ListsFieldsOfEveryRecord) {
  UserOnRecord a, b;
  a.setName("Ann \xC9 Tromsoe");  // code page 437 shown as UTF-8
  a.setLine(1);
  b.setName("Bo \"Q\"");
  b.setLine(2);
  b.setBaud(2400);
  std::ostringstream out;
  // Joining two images makes a two-record file, so the second record starts where the first ends,
  // at offset 214.
  EXPECT_EQ(dumpRecordFile(RecordKind::UserOn, imageOf(a) + imageOf(b), out), 0);
  const std::string text = out.str();
  EXPECT_NE(text.find("2 whole records"), std::string::npos);
  EXPECT_NE(text.find("Record 1 (offset 0)"), std::string::npos);
  EXPECT_NE(text.find("Record 2 (offset 214)"), std::string::npos);
  EXPECT_NE(text.find("\"Ann \u2554 Tromsoe\""), std::string::npos);
  // A quote inside a name comes out as \x22, so it can't be taken for the closing quote.
  EXPECT_NE(text.find("\"Bo \\x22Q\\x22\""), std::string::npos);
  EXPECT_NE(text.find("baud      2400"), std::string::npos);

  ExitInfoRecord e;
  e.setBaud(0);
  e.setName("Caller");
  e.setSecurity(100);
  std::ostringstream exitOut;
  EXPECT_EQ(dumpRecordFile(RecordKind::ExitInfo, imageOf(e), exitOut), 0);
  EXPECT_NE(exitOut.str().find("baud             0 (local)"), std::string::npos);
  EXPECT_NE(exitOut.str().find("userInfo (offset 241)"), std::string::npos);
  EXPECT_NE(exitOut.str().find("    security         100"), std::string::npos);
}

TEST(RecordDumpTest, ShortAndPartialFilesAreReported) {
  // 1516 Users bytes leave 500 after the first 1016, and 79 Limits bytes do not fill even one
  // record. ExitInfo and Config hold a single record, so a short file is padded and extra bytes
  // are skipped.
  struct Case {
    RecordKind kind;
    std::string bytes;
    const char* warning;
  } cases[] = {
      {RecordKind::ExitInfo, std::string(100, '\0'), "the missing tail reads as zeros"},
      {RecordKind::Config, std::string(6331 + 5, '\0'), "bytes after the first record are ignored"},
      {RecordKind::Users, std::string(1016 + 500, 'x'), "the last 500 bytes are a partial record"},
      {RecordKind::Limits, std::string(79, '\0'), "the last 79 bytes are a partial record"},
      {RecordKind::Language, "", "the file is empty"},
      {RecordKind::Modem, "", "the file is empty"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(dumpRecordFile(c.kind, c.bytes, out), 1) << c.warning;
    EXPECT_NE(out.str().find(c.warning), std::string::npos) << out.str();
  }
  std::ostringstream out;
  EXPECT_EQ(dumpRecordFile(RecordKind::Unknown, "abc", out), 2);
}

TEST(RecordDumpTest, GarbageOfAnySizeNeverCrashes) {
  // The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const RecordKind kinds[] = {RecordKind::ExitInfo, RecordKind::Config, RecordKind::Modem,
                              RecordKind::Users,    RecordKind::UserOn, RecordKind::Limits,
                              RecordKind::Language};
  for (RecordKind kind : kinds) {
    // 213 is one byte short of a UserOn record and 6331 is exactly one Config record.
    for (size_t size : {1u, 2u, 79u, 213u, 466u, 2363u, 4000u, 6331u}) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      std::ostringstream out;
      int status = dumpRecordFile(kind, bytes, out);
      EXPECT_TRUE(status == 0 || status == 1);
      EXPECT_FALSE(out.str().empty());
    }
  }
}

}  // namespace
}  // namespace vesk::sample
