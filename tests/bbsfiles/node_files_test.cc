#include "bbsfiles/node_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "platform/host_files.h"
#include "platform/sim_platform.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// One call that changes a file, with the file mode in force when it was made.
struct FileCall {
  std::string op, path;
  uint8_t fileMode;
  std::string data;
};

// The host file system with a record of every changing call, and faults to
// inject: removes that fail (a file another node holds) and appends that fail
// (a read-only disk).
class RecordingFiles : public support::ForwardingFileSystem {
 public:
  RecordingFiles(std::unique_ptr<platform::FileSystem> inner, Runtime*& rt)
      : ForwardingFileSystem(std::move(inner)), rt_(rt) {}

  std::vector<FileCall> calls;
  std::vector<std::pair<std::string, uint8_t>> opens;
  std::vector<platform::Links> openLinks;
  std::vector<std::string> probes;
  bool failRemove = false;
  bool failAppend = false;

  int open(const std::string& path, uint8_t fileMode, std::unique_ptr<platform::File>& out,
           platform::Links links) override {
    opens.emplace_back(path, fileMode);
    openLinks.push_back(links);
    return ForwardingFileSystem::open(path, fileMode, out, links);
  }
  int create(const std::string& path, std::unique_ptr<platform::File>& out) override {
    record("create", path, "");
    return ForwardingFileSystem::create(path, out);
  }
  int append(const std::string& path, std::string_view data) override {
    record("append", path, data);
    if (failAppend) return platform::kErrAccessDenied;
    return ForwardingFileSystem::append(path, data);
  }
  int replace(const std::string& path, std::string_view data) override {
    record("replace", path, data);
    return ForwardingFileSystem::replace(path, data);
  }
  int rename(const std::string& from, const std::string& to) override {
    record("rename", from, to);
    return ForwardingFileSystem::rename(from, to);
  }
  int remove(const std::string& path) override {
    record("remove", path, "");
    if (failRemove) return platform::kErrAccessDenied;
    return ForwardingFileSystem::remove(path);
  }
  bool exists(const std::string& path) override {
    probes.push_back(path);
    return ForwardingFileSystem::exists(path);
  }

 private:
  void record(const char* op, const std::string& path, std::string_view data) {
    calls.push_back({op, path, rt_ ? rt_->session.fileMode : uint8_t{0}, std::string(data)});
  }
  Runtime*& rt_;
};

// Standard output for the test: every character with whether it was handed
// over as untrusted text.
class OutputRecorder : public std::streambuf {
 public:
  explicit OutputRecorder(Runtime& rt) : rt_(rt) {}
  std::string text, untrusted;

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      text.push_back(static_cast<char>(ch));
      untrusted.push_back(rt_.codes.untrustedText ? 'u' : '-');
    }
    return ch;
  }

 private:
  Runtime& rt_;
};

// The simulated platform with a clock whose readings a test can queue: each
// now() takes the next one, so a reading taken twice sees time move on (as
// when midnight passes between the two).
class QueuedClock : public platform::Clock {
 public:
  explicit QueuedClock(platform::SimClock& sim) : sim_(sim) {}
  uint32_t ticks() override { return sim_.ticks(); }
  void delayMs(uint32_t ms) override { sim_.delayMs(ms); }
  platform::DateTime now() override {
    if (readings.empty()) return sim_.now();
    platform::DateTime t = readings.front();
    readings.pop_front();
    return t;
  }
  std::deque<platform::DateTime> readings;

 private:
  platform::SimClock& sim_;
};

class QueuedClockPlatform : public platform::SimPlatform {
 public:
  platform::Clock& clock() override { return queued; }
  QueuedClock queued{simClock()};
};

class NodeFilesTest : public ::testing::Test {
 protected:
  NodeFilesTest() {
    fs::create_directories(root_ / "RA");
    sim.proc().env["VESK_DRIVE_D"] = root_.path().string();
    auto rec = std::make_unique<RecordingFiles>(support::hostFilesOf(sim), rtPtr_);
    files = rec.get();
    sim.setFiles(std::move(rec));
    rt = std::make_unique<Runtime>(sim);
    rtPtr_ = rt.get();
    rt->session.raSystemDir = "D:\\RA\\";
    rt->session.startDir = "D:\\NODE\\";
    rt->session.nodeNumber = 3;
    rt->session.raConfig.setMultiLine(true);
    // 21 December 2026 is a Monday.
    sim.simClock().setDateTime(2026, 12, 21, 14, 5, 9);
  }
  ~NodeFilesTest() override {
    rtPtr_ = nullptr;
    rt.reset();
  }

  fs::path host(const std::string& rel) const { return root_ / rel; }
  void put(const std::string& rel, const std::string& content) {
    support::writeBytes(host(rel), content);
  }
  std::string get(const std::string& rel) const { return support::readBytes(host(rel)); }
  std::vector<FileCall> callsOf(const std::string& op) const {
    std::vector<FileCall> out;
    for (const FileCall& c : files->calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

  support::TempDir root_{"nodefiles"};
  QueuedClockPlatform sim;
  RecordingFiles* files = nullptr;
  std::unique_ptr<Runtime> rt;

 private:
  Runtime* rtPtr_ = nullptr;
};

// ------------------------------------------------------------ activity line --

TEST_F(NodeFilesTest, ActivityLineInTheSystemDirectoryWhenNoSemaphorePath) {
  writeUserDoes(*rt, "Using a door created with VESK v3.00");
  EXPECT_EQ(get("RA/UserDoes.3"), "Using a door created with VESK v3.00\r\n");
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
  rt->session.raConfig.setSemaphorePath("D:\\SEM");
  writeUserDoes(*rt, std::string(80, 'x'));
  EXPECT_EQ(get("SEM/UserDoes.3"), std::string(70, 'x') + "\r\n");
}

TEST_F(NodeFilesTest, WithoutMultiLineNothingIsWrittenButTheFileIsStillDeleted) {
  put("RA/UserDoes.3", "old\r\n");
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
  rt->session.raConfig.setLogPath("D:\\RA\\RA*N.LOG");
  writeLog(*rt, "Carrier lost.");
  rt->session.raConfig.setCompactLog(true);
  writeLog(*rt, "Carrier lost.");
  EXPECT_EQ(get("RA/RA2.LOG"),
            "> 21-Dec 14:05:09 RA02 Carrier lost.\r\n"
            "> 14:05:09  Carrier lost.\r\n");
  auto appends = callsOf("append");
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
  sim.queued.readings = {before, after};
  writeLog(*rt, "Carrier lost.");
  EXPECT_EQ(get("RA/SYS.LOG"), "> 21-Dec 23:59:59 RA03 Carrier lost.\r\n");
}

TEST_F(NodeFilesTest, LogPathIsUpperCasedAndTakesTheNodeNumber) {
  struct Case { const char* logPath; uint8_t node; const char* expected; } cases[] = {
      {"d:\\ra\\log*n", 2, "D:\\RA\\LOG2"},
      {"D:\\RA\\RA*N.LOG", 2, "D:\\RA\\RA2.LOG"},
      {"D:\\RA\\*N\\*N.LOG", 12, "D:\\RA\\12\\*N.LOG"},
      {"D:\\RA\\SYSTEM.LOG", 2, "D:\\RA\\SYSTEM.LOG"},
      // A Linux path keeps its spelling; "*n" still names the node there.
      {"/srv/ra/Log*n.txt", 4, "/srv/ra/Log4.txt"},
  };
  for (const Case& c : cases) {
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
  rt->session.nodeNumber = 123;
  rt->session.raConfig.setLogPath("D:\\RA\\X.LOG");
  writeLog(*rt, std::string(300, 'y'));
  EXPECT_EQ(get("RA/X.LOG"), "> 21-Dec 14:05:09 RA123 " + std::string(255, 'y') + "\r\n");
}

TEST_F(NodeFilesTest, AnUnwritableLogLosesOnlyThatLine) {
  rt->session.raConfig.setLogPath("D:\\NOWHERE\\SYS.LOG");
  writeLog(*rt, "lost");  // missing directory
  EXPECT_FALSE(fs::exists(host("NOWHERE")));

  rt->session.raConfig.setLogPath("D:\\RA\\SYS.LOG");
  files->failAppend = true;  // a read-only disk
  writeLog(*rt, "lost too");
  files->failAppend = false;
  writeLog(*rt, "kept");
  EXPECT_EQ(get("RA/SYS.LOG"), "> 21-Dec 14:05:09 RA03 kept\r\n");
  EXPECT_EQ(rt->session.fileMode, kModeDefault);
}

// ----------------------------------------------------------- paging switch --

TEST_F(NodeFilesTest, PageStateFromTheFile) {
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
  EXPECT_EQ(writes[0].path, "D:\\RA\\PageStat.RA");
  EXPECT_EQ(writes[0].fileMode, kModeWriteDenyAll);
  EXPECT_TRUE(callsOf("create").empty());
}

TEST_F(NodeFilesTest, APageStateThatCannotBeWrittenIsFatal) {
  rt->session.raSystemDir = "D:\\MISSING\\";
  try {
    writePageState(*rt, 2);
    FAIL() << "no fatal error";
  } catch (const DoorExit& e) {
    EXPECT_TRUE(e.fatal);
    EXPECT_EQ(e.code, platform::kErrPathNotFound);
  }
  EXPECT_EQ(rt->session.fileMode, kModeDefault);
}

class PagingHoursTest : public NodeFilesTest {
 protected:
  bool allowedAt(int hour, int minute) {
    sim.simClock().setDateTime(2026, 12, 21, hour, minute, 30);  // a Monday
    return pagingAllowed(*rt);
  }
  void hours(const char* start, const char* end) {
    rt->session.raConfig.setPageStart(1, start);
    rt->session.raConfig.setPageEnd(1, end);
  }
};

TEST_F(PagingHoursTest, DaytimeHoursExcludeBothEnds) {
  hours("08:00", "22:00");
  EXPECT_FALSE(allowedAt(8, 0));
  EXPECT_TRUE(allowedAt(8, 1));
  EXPECT_TRUE(allowedAt(21, 59));
  EXPECT_FALSE(allowedAt(22, 0));
  EXPECT_FALSE(allowedAt(3, 0));
}

TEST_F(PagingHoursTest, HoursOverMidnight) {
  hours("22:00", "06:00");
  EXPECT_TRUE(allowedAt(23, 30));
  EXPECT_TRUE(allowedAt(5, 59));
  EXPECT_FALSE(allowedAt(12, 0));
  EXPECT_FALSE(allowedAt(22, 0));
  EXPECT_FALSE(allowedAt(6, 0));
}

TEST_F(PagingHoursTest, EqualEndsAllowEveryMinuteButThatOne) {
  hours("00:00", "00:00");
  EXPECT_FALSE(allowedAt(0, 0));
  EXPECT_TRUE(allowedAt(0, 1));
  EXPECT_TRUE(allowedAt(23, 59));
}

TEST_F(PagingHoursTest, TheDaysOwnHoursAreUsed) {
  hours("08:00", "22:00");
  rt->session.raConfig.setPageStart(2, "13:00");  // Tuesday
  rt->session.raConfig.setPageEnd(2, "14:00");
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
  rt->session.raConfig.setPageStart(2, "00:00");  // Tuesday
  rt->session.raConfig.setPageEnd(2, "00:00");
  platform::DateTime monday{2026, 12, 21, 1, 23, 59, 59, 0};
  platform::DateTime tuesday{2026, 12, 22, 2, 0, 0, 0, 0};
  sim.queued.readings = {monday, tuesday, tuesday};
  EXPECT_TRUE(pagingAllowed(*rt));
}

TEST_F(PagingHoursTest, TheSwitchOverridesTheHours) {
  hours("08:00", "22:00");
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
  LimitsRecord r;
  r.setSecurity(security);
  r.setDailyTime(daily);
  for (int k = 0; k < 11; ++k) r.setDownloadLimit(k, static_cast<uint16_t>(firstLimit + k));
  r.setLocalDownload(static_cast<uint16_t>(firstLimit + 50));
  return std::string(reinterpret_cast<const char*>(r.data()), LimitsRecord::kSize);
}

TEST_F(NodeFilesTest, LimitsOfTheHighestLevelNotAboveTheNewOne) {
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
  struct Case { int16_t used; uint16_t left; } cases[] = {{30, 30}, {70, 1}, {60, 1}, {-5, 65}};
  for (const Case& c : cases) {
    rt->session.exitInfo.setMinutesUsed(c.used);
    applyLimits(*rt, 20);
    EXPECT_EQ(rt->session.exitInfo.minutesLeft(), c.left) << c.used;
  }
}

TEST_F(NodeFilesTest, DownloadLimitByBaudRate) {
  put("NODE/LIMITS.RA", limitsRecord(10, 60, 100));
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
  put("NODE/LIMITS.RA", limitsRecord(10, 20) + limitsRecord(50, 60).substr(0, 40));
  rt->session.exitInfo.setMinutesUsed(5);
  applyLimits(*rt, 50);
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 15);
}

TEST_F(NodeFilesTest, WithoutLimitsOnlyTheLevelChanges) {
  ExitInfoRecord& info = rt->session.exitInfo;
  info.setMinutesLeft(42);
  info.setDownloadLimit(7);
  applyLimits(*rt, 200);
  EXPECT_EQ(info.security(), 200);
  EXPECT_EQ(info.minutesLeft(), 42);
  EXPECT_EQ(info.downloadLimit(), 7);
}

// ----------------------------------------------------------- node messages --

class NodeMessagesTest : public NodeFilesTest {
 protected:
  NodeMessagesTest() : out(*rt) {
    rt->session.doorOpen = true;
    rt->session.localLogin = true;
  }

  OutputRecorder out;

 private:
  support::CoutRedirect redirect_{&out};
};

TEST_F(NodeMessagesTest, ShownAsUntrustedTextThenDeleted) {
  put("RA/NODE3.RA", "Hello\r\nfrom node 2\r\n");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("Hello\r\nfrom node 2\r\n"), std::string::npos) << out.text;
  // Every character of the message went out with the flag set, and the flag
  // is off again afterwards.
  size_t at = out.text.find("Hello");
  EXPECT_EQ(out.untrusted.substr(at, 20), std::string(20, 'u'));
  EXPECT_FALSE(rt->codes.untrustedText);
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
  EXPECT_EQ(files->opens.front().second, kModeReadDenyNone);
}

TEST_F(NodeMessagesTest, ControlCodeOneWaitsForEnter) {
  put("RA/NODE3.RA", std::string("Hello\x01World\r\n"));
  sim.keys().type("x\r");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("HelloWorld\r\n"), std::string::npos) << out.text;
  EXPECT_EQ(sim.keys().pending(), 0u);
}

// Another caller's text cannot hold this one up: however many waits for
// Enter a message holds, a showing waits once.
TEST_F(NodeMessagesTest, OneWaitForEnterAShowingAtMost) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += "line\x01\r\n";
  put("RA/NODE3.RA", content);
  sim.keys().type("\r\r");
  showNodeMessages(*rt);
  EXPECT_EQ(sim.keys().pending(), 1u);
  EXPECT_EQ(std::count(out.text.begin(), out.text.end(), 'l'), 300);
}

TEST_F(NodeMessagesTest, AFileThatCannotBeDeletedIsShownOnce) {
  put("RA/NODE3.RA", "stuck\r\n");
  files->failRemove = true;
  showNodeMessages(*rt);
  auto count = [&] {
    size_t n = 0;
    for (size_t p = out.text.find("stuck"); p != std::string::npos; p = out.text.find("stuck", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1u);
  EXPECT_FALSE(rt->session.nodeMessagesShowing);
  // It was taken over before it was shown: the next clear screen does not
  // find it under the node's name again.
  showNodeMessages(*rt);
  EXPECT_EQ(count(), 1u);
}

// Another account's link at the node's message file: what it points at is
// never shown, nor changed, nor removed.
TEST_F(NodeMessagesTest, ALinkIsNeverFollowed) {
  put("door/tolvarin.cfg", "OFF\r\n*\r\nsecret-password\r\n");
  fs::create_symlink(host("door/tolvarin.cfg"), host("RA/NODE3.RA"));
  showNodeMessages(*rt);
  EXPECT_EQ(out.text.find("secret-password"), std::string::npos) << out.text;
  EXPECT_EQ(get("door/tolvarin.cfg"), "OFF\r\n*\r\nsecret-password\r\n");
  ASSERT_FALSE(files->openLinks.empty());
  EXPECT_EQ(files->openLinks.back(), platform::Links::kRefuse);
  // Nothing of it is left in the node directory.
  EXPECT_TRUE(fs::is_empty(host("RA")));
}

// A message another node appends while this one waits for Enter goes to a
// fresh file and is shown at the next clear screen, not deleted unseen.
TEST_F(NodeMessagesTest, MessagesArrivingMeanwhileAreKept) {
  put("RA/NODE3.RA", std::string("first\x01\r\n"));
  sim.at(sim.simClock().elapsedMs() + 500, [&] {
    std::ofstream(host("RA/NODE3.RA"), std::ios::binary | std::ios::app) << "second\r\n";
    sim.keys().type("\r");
  });
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("first"), std::string::npos);
  EXPECT_EQ(out.text.find("second"), std::string::npos);
  EXPECT_EQ(get("RA/NODE3.RA"), "second\r\n");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("second\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
}

// A huge message file (or one that never ends) is read to 64 KiB; the rest
// is dropped and the log says so.
TEST_F(NodeMessagesTest, AHugeFileIsCutAt64KiB) {
  rt->session.raConfig.setLogPath("D:\\RA\\SYS.LOG");
  const std::string line = std::string(98, 'm') + "\r\n";
  std::string content;
  while (content.size() < 200000) content += line;
  put("RA/NODE3.RA", content);
  showNodeMessages(*rt);
  const size_t shown = static_cast<size_t>(std::count(out.text.begin(), out.text.end(), 'm'));
  EXPECT_GT(shown, 60000u);
  EXPECT_LE(shown, 65536u);
  EXPECT_NE(get("RA/SYS.LOG").find("the rest was dropped"), std::string::npos) << get("RA/SYS.LOG");
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
}

TEST_F(NodeMessagesTest, NothingWithoutMultiLineOrWithoutAFile) {
  put("RA/NODE3.RA", "Hello\r\n");
  rt->session.raConfig.setMultiLine(false);
  showNodeMessages(*rt);
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(fs::exists(host("RA/NODE3.RA")));
  rt->session.raConfig.setMultiLine(true);
  fs::remove(host("RA/NODE3.RA"));
  showNodeMessages(*rt);
  EXPECT_EQ(out.text, "");
}

TEST_F(NodeMessagesTest, LongLinesAreCutAndTheSemaphoreDirectoryIsUsed) {
  rt->session.raConfig.setSemaphorePath("D:\\SEM\\");
  put("SEM/NODE3.RA", std::string(300, 'a') + "\r\nend");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find(std::string(255, 'a') + "\r\nend\r\n"), std::string::npos);
  EXPECT_EQ(out.text.find(std::string(256, 'a')), std::string::npos);
  EXPECT_FALSE(fs::exists(host("SEM/NODE3.RA")));
}

TEST_F(NodeMessagesTest, AnUnfinishedCodeDoesNotOutliveTheMessage) {
  put("RA/NODE3.RA", "x\r\n");
  rt->codes.ctrlKPending = true;  // as a message ending in ^K leaves it
  rt->codes.shellCommandBuffer = "rm";
  showNodeMessages(*rt);
  EXPECT_FALSE(rt->codes.ctrlKPending);
  EXPECT_EQ(rt->codes.shellCommandBuffer, "");
}


// Through the real text device: a node message is another caller's text, and
// its codes for running a command or showing a file are not carried out.
class NodeMessagesThroughTheTextDeviceTest : public NodeFilesTest {
 protected:
  NodeMessagesThroughTheTextDeviceTest() {
    rt->session.doorOpen = true;
    rt->session.localLogin = true;
    rt->session.raConfig.setAllowShellCodes(true);
    sim.proc().onRun = [](const platform::RunRequest&) { return 0; };
    installTextDevice(*rt);
  }
  ~NodeMessagesThroughTheTextDeviceTest() override { restoreStandardStreams(*rt); }
};

TEST_F(NodeMessagesThroughTheTextDeviceTest, CommandAndFileCodesAreRefused) {
  put("RA/SECRET.ASC", "top secret\r\n");
  put("RA/NODE3.RA", std::string("before\x18/bin/echo pwned|\x0b!D:\\RA\\SECRET|after\r\n"));
  showNodeMessages(*rt);
  EXPECT_TRUE(sim.proc().runs.empty());
  for (const auto& [path, mode] : files->opens) {
    EXPECT_EQ(path.find("SECRET"), std::string::npos) << path;
  }
  for (const std::string& path : files->probes) {
    EXPECT_EQ(path.find("SECRET"), std::string::npos) << path;
  }
  EXPECT_FALSE(rt->codes.untrustedText);
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
  // The door's own text afterwards has its codes again: ^X starts collecting.
  std::cout << "\x18" << std::flush;
  EXPECT_EQ(rt->codes.shellCommandBuffer, "x");
  rt->codes.shellCommandBuffer.clear();
}

}  // namespace
}  // namespace vesk
