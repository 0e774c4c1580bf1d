/*
 * Checks the small files a node shares with the rest of the system: the activity line, the log,
 * the paging switch and the security limits. Tests put files on a D: drive that the fixture maps
 * to a host directory, set up the session and its configuration, call one function and compare the
 * resulting bytes or exit information. The fixture also records the file calls with their modes
 * and can queue clock readings or make appends fail. The session's file mode is shared by the file
 * operations, so several tests check that it is back at its default, even after an error.
 */
#include "bbsfiles/node_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "support/node_files_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using support::FileCall;
using support::NodeFilesTest;

// ------------------------------------------------------------ activity line --

TEST_F(NodeFilesTest, ActivityLineInTheSystemDirectoryWhenNoSemaphorePath) {
  // The fixture's node is 3, which becomes the extension of the file name.
  writeUserDoes(*rt, "Using a door created with VESK v3.00");
  EXPECT_EQ(get("RA/UserDoes.3"), "Using a door created with VESK v3.00\r\n");
  // A single replace call writes the whole line while other nodes are denied all access.
  auto writes = callsOf("replace");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "D:\\RA\\UserDoes.3");
  EXPECT_EQ(writes[0].fileMode, kModeWriteDenyAll);
  EXPECT_EQ(rt->session.fileMode, kModeDefault);

  deleteUserDoes(*rt);
  EXPECT_FALSE(fs::exists(host("RA/UserDoes.3")));
}

TEST_F(NodeFilesTest, ActivityLineInTheSemaphoreDirectoryCutTo70) {
  fs::create_directories(host("SEM"));
  // Given without a trailing backslash; the separator must be added when the file name is joined
  // on.
  rt->session.raConfig.setSemaphorePath("D:\\SEM");
  // The limit applies to the text alone: 80 characters become 70, and the line end follows them.
  writeUserDoes(*rt, std::string(80, 'x'));
  EXPECT_EQ(get("SEM/UserDoes.3"), std::string(70, 'x') + "\r\n");
}

TEST_F(NodeFilesTest, WithoutMultiLineNothingIsWrittenButTheFileIsStillDeleted) {
  put("RA/UserDoes.3", "old\r\n");
  // The setting is tested for writing only. Deleting ignores it, so a file left from earlier is
  // still removed.
  rt->session.raConfig.setMultiLine(false);
  writeUserDoes(*rt, "new");
  EXPECT_EQ(get("RA/UserDoes.3"), "old\r\n");
  deleteUserDoes(*rt);
  EXPECT_FALSE(fs::exists(host("RA/UserDoes.3")));
  deleteUserDoes(*rt);  // already gone: no error reaches the door
}

// --------------------------------------------------------------------- log --

TEST_F(NodeFilesTest, LogLinesOfBothLayouts) {
  rt->session.nodeNumber = 2;
  // "*N" becomes the node number without padding, giving RA2.LOG, while the log line itself pads
  // the number to two digits, RA02. The compact layout drops both the date and the node.
  rt->session.raConfig.setLogPath("D:\\RA\\RA*N.LOG");
  writeLog(*rt, "Carrier lost.");
  rt->session.raConfig.setCompactLog(true);
  writeLog(*rt, "Carrier lost.");
  EXPECT_EQ(get("RA/RA2.LOG"),
            "> 21-Dec 14:05:09 RA02 Carrier lost.\r\n"
            "> 14:05:09  Carrier lost.\r\n");
  auto appends = callsOf("append");
  // Each line is an append of its own, so the log is not held open between two lines.
  ASSERT_EQ(appends.size(), 2u);
  EXPECT_EQ(appends[0].path, "D:\\RA\\RA2.LOG");
  EXPECT_EQ(appends[0].fileMode, kModeReadWriteDenyWrite);
  EXPECT_EQ(rt->session.fileMode, kModeDefault);
}

// One reading of the clock per line: midnight passing between a reading
// of the time and one of the date must not give today's time tomorrow's date.
TEST_F(NodeFilesTest, ALogLineTakesDateAndTimeFromOneReading) {
  rt->session.raConfig.setLogPath("D:\\RA\\SYS.LOG");
  platform::DateTime before{2026, 12, 21, 1, 23, 59, 59, 99};
  platform::DateTime after{2026, 12, 22, 2, 0, 0, 0, 0};
  // A second reading would return the 22nd at 00:00:00, so mixing the two would show up as "22-Dec
  // 23:59:59" or "21-Dec 00:00:00".
  sim.queued.readings = {before, after};
  writeLog(*rt, "Carrier lost.");
  EXPECT_EQ(get("RA/SYS.LOG"), "> 21-Dec 23:59:59 RA03 Carrier lost.\r\n");
}

TEST_F(NodeFilesTest, LogPathIsUpperCasedAndTakesTheNodeNumber) {
  // Only the first marker is replaced, as the path with two of them shows. A DOS path is
  // upper-cased, so "*n" works there as well.
  struct Case { const char* logPath; uint8_t node; const char* expected; } cases[] = {
      {"d:\\ra\\log*n", 2, "D:\\RA\\LOG2"},
      {"D:\\RA\\RA*N.LOG", 2, "D:\\RA\\RA2.LOG"},
      {"D:\\RA\\*N\\*N.LOG", 12, "D:\\RA\\12\\*N.LOG"},
      {"D:\\RA\\SYSTEM.LOG", 2, "D:\\RA\\SYSTEM.LOG"},
      // A Linux path keeps its spelling; "*n" still names the node there.
      {"/srv/ra/Log*n.txt", 4, "/srv/ra/Log4.txt"},
  };
  for (const Case& c : cases) {
    // Calls pile up over the loop; without clearing them the count of one append would fail from
    // the second case on.
    files->calls.clear();
    rt->session.nodeNumber = c.node;
    rt->session.raConfig.setLogPath(c.logPath);
    writeLog(*rt, "x");
    auto appends = callsOf("append");
    ASSERT_EQ(appends.size(), 1u) << c.logPath;
    EXPECT_EQ(appends[0].path, c.expected);
  }
}

TEST_F(NodeFilesTest, NodeNumbersOfThreeDigitsAndLongTexts) {
  // Two digits are a minimum width, so 123 is written in full. The cut to 255 characters applies
  // to the message and leaves out the prefix.
  rt->session.nodeNumber = 123;
  rt->session.raConfig.setLogPath("D:\\RA\\X.LOG");
  writeLog(*rt, std::string(300, 'y'));
  EXPECT_EQ(get("RA/X.LOG"), "> 21-Dec 14:05:09 RA123 " + std::string(255, 'y') + "\r\n");
}

TEST_F(NodeFilesTest, AnUnwritableLogLosesOnlyThatLine) {
  rt->session.raConfig.setLogPath("D:\\NOWHERE\\SYS.LOG");
  // A log failure is swallowed: no exception, and no directory is created to make room for the
  // file.
  writeLog(*rt, "lost");  // missing directory
  EXPECT_FALSE(fs::exists(host("NOWHERE")));

  rt->session.raConfig.setLogPath("D:\\RA\\SYS.LOG");
  files->failAppend = true;  // a read-only disk
  writeLog(*rt, "lost too");
  // The failure is not remembered, so the next line is tried afresh and arrives.
  files->failAppend = false;
  writeLog(*rt, "kept");
  EXPECT_EQ(get("RA/SYS.LOG"), "> 21-Dec 14:05:09 RA03 kept\r\n");
  EXPECT_EQ(rt->session.fileMode, kModeDefault);
}

// ----------------------------------------------------------- paging switch --

TEST_F(NodeFilesTest, PageStateFromTheFile) {
  // Only the first line counts; blanks before the number are accepted, blanks after it are not,
  // and "$" marks hexadecimal. The low byte then decides: 258 = 256 + 2 gives 2, and -253 is
  // 0xFF03 in 16 bits, which gives 3. Anything that does not end up as 2 or 3 is state 1.
  struct Case { const char* content; uint8_t state; } cases[] = {
      {"2\r\n", 2}, {"3", 3},       {"  3\r\n", 3}, {"1\r\n", 1},
      {"", 1},      {"\r\n2\r\n", 1}, {"2 \r\n", 1}, {"x\r\n", 1},
      {"0\r\n", 1}, {"4\r\n", 1},   {"-2\r\n", 1},
      // A valid number counts by its low byte.
      {"258\r\n", 2}, {"515\r\n", 3}, {"256\r\n", 1}, {"-253\r\n", 3},
      {"$3\r\n", 3},
  };
  for (const Case& c : cases) {
    put("RA/PAGESTAT.RA", c.content);
    EXPECT_EQ(readPageState(*rt), c.state) << '"' << c.content << '"';
  }
  fs::remove(host("RA/PAGESTAT.RA"));
  // A missing file reads as state 1, the same as an empty one.
  EXPECT_EQ(readPageState(*rt), 1);
  ASSERT_FALSE(files->opens.empty());
  EXPECT_EQ(files->opens.back().second, kModeReadDenyWrite);
}

TEST_F(NodeFilesTest, WritingThePageStateReplacesTheFileWhole) {
  put("RA/PAGESTAT.RA", "1\r\n");
  writePageState(*rt, 3);
  EXPECT_EQ(get("RA/PAGESTAT.RA"), "3\r\n");
  EXPECT_EQ(readPageState(*rt), 3);
  auto writes = callsOf("replace");
  ASSERT_EQ(writes.size(), 1u);
  // The name is written in mixed case, yet it is the file put above as PAGESTAT.RA that changes:
  // the D: drive ignores case.
  EXPECT_EQ(writes[0].path, "D:\\RA\\PageStat.RA");
  EXPECT_EQ(writes[0].fileMode, kModeWriteDenyAll);
  EXPECT_TRUE(callsOf("create").empty());
}

TEST_F(NodeFilesTest, APageStateThatCannotBeWrittenIsFatal) {
  // Unlike a log line, a lost page state is not ignored: the error ends the door with the code of
  // the failed write.
  rt->session.raSystemDir = "D:\\MISSING\\";
  try {
    writePageState(*rt, 2);
    FAIL() << "no fatal error";
  } catch (const DoorExit& e) {
    EXPECT_TRUE(e.fatal);
    EXPECT_EQ(e.code, platform::kErrPathNotFound);
  }
  // The mode must be restored on the way out through the exception too, or later file operations
  // would inherit the write mode.
  EXPECT_EQ(rt->session.fileMode, kModeDefault);
}

class PagingHoursTest : public NodeFilesTest {
 protected:
  bool allowedAt(int hour, int minute) {
    // The 30 seconds show that only hours and minutes are compared: 08:00:30 still counts as
    // 08:00.
    sim.simClock().setDateTime(2026, 12, 21, hour, minute, 30);  // a Monday
    return pagingAllowed(*rt);
  }
  void hours(const char* start, const char* end) {
    // Index 1 is Monday, the day allowedAt uses; the other days keep what the fixture set.
    rt->session.raConfig.setPageStart(1, start);
    rt->session.raConfig.setPageEnd(1, end);
  }
};

TEST_F(PagingHoursTest, DaytimeHoursExcludeBothEnds) {
  // With the start before the end, the time must lie strictly between them, so 08:01 is the first
  // allowed minute and 21:59 the last.
  hours("08:00", "22:00");
  EXPECT_FALSE(allowedAt(8, 0));
  EXPECT_TRUE(allowedAt(8, 1));
  EXPECT_TRUE(allowedAt(21, 59));
  EXPECT_FALSE(allowedAt(22, 0));
  EXPECT_FALSE(allowedAt(3, 0));
}

TEST_F(PagingHoursTest, HoursOverMidnight) {
  // A start later than the end turns the test around: after 22:00 or before 06:00 is enough. 23:30
  // passes the first half and 05:59 the second, while noon passes neither.
  hours("22:00", "06:00");
  EXPECT_TRUE(allowedAt(23, 30));
  EXPECT_TRUE(allowedAt(5, 59));
  EXPECT_FALSE(allowedAt(12, 0));
  EXPECT_FALSE(allowedAt(22, 0));
  EXPECT_FALSE(allowedAt(6, 0));
}

TEST_F(PagingHoursTest, EqualEndsAllowEveryMinuteButThatOne) {
  // Equal ends follow the over-midnight rule, later than 00:00 or earlier than 00:00, which only
  // 00:00 itself fails.
  hours("00:00", "00:00");
  EXPECT_FALSE(allowedAt(0, 0));
  EXPECT_TRUE(allowedAt(0, 1));
  EXPECT_TRUE(allowedAt(23, 59));
}

TEST_F(PagingHoursTest, TheDaysOwnHoursAreUsed) {
  hours("08:00", "22:00");
  rt->session.raConfig.setPageStart(2, "13:00");  // Tuesday
  rt->session.raConfig.setPageEnd(2, "14:00");
  // Noon lies inside Monday's hours but outside Tuesday's, so a refusal proves that the hours were
  // picked by weekday.
  sim.simClock().setDateTime(2026, 12, 22, 12, 0, 0);
  EXPECT_FALSE(pagingAllowed(*rt));
  sim.simClock().setDateTime(2026, 12, 22, 13, 30, 0);
  EXPECT_TRUE(pagingAllowed(*rt));
}

// The weekday and the time come from one reading: just before midnight on
// a Monday whose hours allow every minute but 00:00, paging is allowed even
// when the clock reaches Tuesday's 00:00 by a second reading.
TEST_F(PagingHoursTest, DayAndTimeComeFromOneReading) {
  hours("00:00", "00:00");
  // Tuesday gets the same hours, so 00:00 would be refused whichever day it was combined with.
  rt->session.raConfig.setPageStart(2, "00:00");  // Tuesday
  rt->session.raConfig.setPageEnd(2, "00:00");
  platform::DateTime monday{2026, 12, 21, 1, 23, 59, 59, 0};
  platform::DateTime tuesday{2026, 12, 22, 2, 0, 0, 0, 0};
  sim.queued.readings = {monday, tuesday, tuesday};
  EXPECT_TRUE(pagingAllowed(*rt));
}

TEST_F(PagingHoursTest, TheSwitchOverridesTheHours) {
  hours("08:00", "22:00");
  // State 2 refuses at noon, inside the hours, and state 3 allows at 03:00, outside them.
  put("RA/PAGESTAT.RA", "2\r\n");
  EXPECT_FALSE(allowedAt(12, 0));
  put("RA/PAGESTAT.RA", "3\r\n");
  EXPECT_TRUE(allowedAt(3, 0));
  put("RA/PAGESTAT.RA", "2 \r\n");  // not a number: the hours decide
  EXPECT_TRUE(allowedAt(12, 0));
  EXPECT_FALSE(allowedAt(3, 0));
}

// ------------------------------------------------------------------ limits --

std::string limitsRecord(uint16_t security, uint16_t daily, uint16_t firstLimit = 0) {
  // Builds one record whose download limits tell their slot: with 500 as the first limit, slot 2
  // holds 502 and the local limit is 550.
  LimitsRecord r;
  r.setSecurity(security);
  r.setDailyTime(daily);
  for (int k = 0; k < 11; ++k) r.setDownloadLimit(k, static_cast<uint16_t>(firstLimit + k));
  r.setLocalDownload(static_cast<uint16_t>(firstLimit + 50));
  return std::string(reinterpret_cast<const char*>(r.data()), LimitsRecord::kSize);
}

TEST_F(NodeFilesTest, LimitsOfTheHighestLevelNotAboveTheNewOne) {
  // Two records share level 50. The first must win: 60 - 30 = 30 minutes, where the second would
  // give 69 minutes and limit 902.
  put("NODE/LIMITS.RA", limitsRecord(10, 20, 100) + limitsRecord(50, 60, 500) +
                            limitsRecord(50, 99, 900) + limitsRecord(100, 90, 1000));
  ExitInfoRecord& info = rt->session.exitInfo;
  info.setMinutesUsed(30);
  info.setBaud(2400);
  applyLimits(*rt, 50);
  EXPECT_EQ(info.security(), 50);
  EXPECT_EQ(info.minutesLeft(), 30);
  EXPECT_EQ(info.downloadLimit(), 502);  // the first record for 50, 2400 baud
  EXPECT_EQ(files->opens.back().second, kModeReadDenyWrite);
}

TEST_F(NodeFilesTest, MinutesLeftFromTheDailyTime) {
  put("RA/LIMITS.RA", limitsRecord(20, 60));  // found in the system directory
  // Minutes left are the daily time less the minutes used, but at least 1: 60 - 70 = -10 becomes
  // 1, and so does 60 - 60 = 0. A negative use adds time, 60 + 5 = 65.
  struct Case { int16_t used; uint16_t left; } cases[] = {{30, 30}, {70, 1}, {60, 1}, {-5, 65}};
  for (const Case& c : cases) {
    rt->session.exitInfo.setMinutesUsed(c.used);
    applyLimits(*rt, 20);
    EXPECT_EQ(rt->session.exitInfo.minutesLeft(), c.left) << c.used;
  }
}

TEST_F(NodeFilesTest, DownloadLimitByBaudRate) {
  put("NODE/LIMITS.RA", limitsRecord(10, 60, 100));
  // The limit less 100 is the slot chosen for the rate. Baud 0 takes the local limit, 100 + 50 =
  // 150, and a rate without a slot of its own, such as 2401, takes the last one.
  struct Case { uint16_t baud, limit; } cases[] = {
      {0, 150},     {300, 100},   {1200, 101},  {4800, 103}, {7200, 104},
      {9600, 105},  {14400, 107}, {19200, 109}, {38400, 110}, {2401, 110},
  };
  for (const Case& c : cases) {
    rt->session.exitInfo.setBaud(c.baud);
    applyLimits(*rt, 10);
    EXPECT_EQ(rt->session.exitInfo.downloadLimit(), c.limit) << c.baud;
  }
}

TEST_F(NodeFilesTest, NoRecordAtOrBelowTheLevel) {
  // The record for level 0 is not used although 0 is below 50; it would have given 470 minutes.
  // With no match the daily time and the limit count as 0, so the minutes end at their minimum of
  // 1.
  put("NODE/LIMITS.RA", limitsRecord(0, 500, 700) + limitsRecord(100, 90, 1000));
  ExitInfoRecord& info = rt->session.exitInfo;
  info.setMinutesUsed(30);
  info.setBaud(9600);
  applyLimits(*rt, 50);
  EXPECT_EQ(info.minutesLeft(), 1);
  EXPECT_EQ(info.downloadLimit(), 0);
  EXPECT_EQ(info.security(), 50);
}

TEST_F(NodeFilesTest, APartialLastRecordIsIgnored) {
  // The second record is cut to 40 bytes. Reading it anyway would give 60 - 5 = 55 minutes; the
  // last whole record gives 20 - 5 = 15.
  put("NODE/LIMITS.RA", limitsRecord(10, 20) + limitsRecord(50, 60).substr(0, 40));
  rt->session.exitInfo.setMinutesUsed(5);
  applyLimits(*rt, 50);
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 15);
}

TEST_F(NodeFilesTest, WithoutLimitsOnlyTheLevelChanges) {
  ExitInfoRecord& info = rt->session.exitInfo;
  info.setMinutesLeft(42);
  info.setDownloadLimit(7);
  // No limits file exists here, which differs from a file without a matching record: minutes and
  // download limit keep their values and are not reset.
  applyLimits(*rt, 200);
  EXPECT_EQ(info.security(), 200);
  EXPECT_EQ(info.minutesLeft(), 42);
  EXPECT_EQ(info.downloadLimit(), 7);
}

}  // namespace
}  // namespace vesk
