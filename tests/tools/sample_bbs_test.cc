/*
 * Writes sample bulletin board directories with writeSampleBbs and reads the files back to check
 * that they agree with the options and with each other. The returned object gives the directories,
 * the chosen caller, the users and the gate passwords, and the tests use it to find and judge the
 * files. Binary files are loaded through the records template, text files through TextReader,
 * which must be read in line order. The last test passes the written record files to the dumper as
 * a second check on their sizes.
 */
#include "sample/sample_bbs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/records.h"
#include "sample/record_dump.h"
#include "support/files.h"

namespace vesk::sample {
namespace {

namespace fs = std::filesystem;
using support::readBytes;

// Splits a file into records of R::kSize bytes and copies them in file order. The size check is an
// EXPECT because gtest's ASSERT macros need a function returning void. After a failed check the
// division drops the partial tail, so the copy stays within the bytes read.
template <class R>
std::vector<R> records(const std::string& path) {
  const std::string bytes = readBytes(path);
  EXPECT_EQ(bytes.size() % R::kSize, 0u) << path;
  std::vector<R> out(bytes.size() / R::kSize);
  for (size_t k = 0; k < out.size(); ++k) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * R::kSize), R::kSize, out[k].data());
  }
  return out;
}

class SampleBbsTest : public ::testing::Test {
 protected:
  support::TempDir temp{"sample"};
  // Initialised from temp, so it must stay declared after it. gtest builds a new fixture for each
  // test, so tests do not share a directory.
  const fs::path dir = temp.path();
};

TEST_F(SampleBbsTest, TerminalKindSetsTheCallersFlags) {
  struct Case {
    Terminal terminal;
    bool ansi, avatar;
  } cases[] = {{Terminal::Ansi, true, false},
               {Terminal::Avatar, false, true},
               {Terminal::Plain, false, false}};
  for (const auto& c : cases) {
    SampleOptions o;
    o.terminal = c.terminal;
    // The three passes write to the same directory, so the size check below also shows that
    // EXITINFO.BBS is replaced and not appended to.
    auto bbs = writeSampleBbs((dir / "t").string(), o);
    auto info = records<ExitInfoRecord>(bbs.startDir + "EXITINFO.BBS");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ((info[0].attribute() & 0x08) != 0, c.ansi);
    EXPECT_EQ((info[0].attribute2() & 0x02) != 0, c.avatar);
    EXPECT_NE(info[0].attribute() & 0x02, 0);  // clear screen wanted
  }
}

TEST_F(SampleBbsTest, LocalAndRemoteCallersGetTheirPort) {
  SampleOptions o;
  auto local = writeSampleBbs((dir / "local").string(), o);
  TextReader lines(readBytes(local.startDir + "DORINFO1.DEF"));
  // The port is on the fourth line, so three are skipped. COM0 stands for a local caller, matching
  // the baud of 0 in both binary files.
  for (int i = 0; i < 3; ++i) lines.skipLine();
  EXPECT_EQ(lines.readLine(), "COM0");
  EXPECT_EQ(records<ExitInfoRecord>(local.startDir + "EXITINFO.BBS")[0].baud(), 0);
  EXPECT_EQ(records<UserOnRecord>(local.dir + "USERON.BBS")[0].baud(), 0);

  o.baud = 14400;
  o.comPort = 4;
  o.minutesLeft = 7;
  auto remote = writeSampleBbs((dir / "remote").string(), o);
  TextReader remoteLines(readBytes(remote.startDir + "DORINFO1.DEF"));
  for (int i = 0; i < 3; ++i) remoteLines.skipLine();
  EXPECT_EQ(remoteLines.readLine(), "COM4");
  auto info = records<ExitInfoRecord>(remote.startDir + "EXITINFO.BBS")[0];
  EXPECT_EQ(info.baud(), 14400);
  EXPECT_EQ(info.minutesLeft(), 7);
  EXPECT_EQ(records<UserOnRecord>(remote.dir + "USERON.BBS")[0].baud(), 14400);
}

TEST_F(SampleBbsTest, MultiLineGivesNodeDirectoriesAndSlots) {
  SampleOptions o;
  o.multiLine = true;
  o.node = 3;
  o.nodes = 4;
  o.callerName = "moth";  // an alias, any case
  auto bbs = writeSampleBbs(dir.string(), o);
  // The alias is resolved to the user's full name, which is also what the node's slot holds below.
  EXPECT_EQ(bbs.caller.name, "Carla Mendes");
  EXPECT_EQ(bbs.startDir, bbs.dir + "NODE3/");
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(fs::is_directory(bbs.dir + "NODE" + std::to_string(n)));
  EXPECT_TRUE(fs::exists(bbs.startDir + "EXITINFO.BBS"));
  EXPECT_TRUE(fs::exists(bbs.startDir + "DORINFO1.DEF"));
  EXPECT_FALSE(fs::exists(bbs.dir + "EXITINFO.BBS"));

  auto config = records<RaConfigRecord>(bbs.dir + "CONFIG.RA");
  EXPECT_TRUE(config[0].multiLine());
  // The stored path keeps the literal *N instead of the number 3, so one shared configuration can
  // serve all the nodes.
  EXPECT_NE(config[0].logPath().find("*N"), std::string::npos);

  auto slots = records<UserOnRecord>(bbs.dir + "USERON.BBS");
  ASSERT_EQ(slots.size(), 4u);
  // Slots are in node order, with node n at index n - 1, so the caller on node 3 is in slots[2].
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(slots[n - 1].line(), n);
  EXPECT_EQ(slots[2].name(), "Carla Mendes");
  EXPECT_EQ(slots[2].handle(), "Moth");
  // Exactly one other node is busy.
  int others = 0;
  // Skips index 2, the caller's own slot. An empty name marks a node with nobody on it.
  for (int n : {0, 1, 3}) others += slots[n].name().empty() ? 0 : 1;
  EXPECT_EQ(others, 1);
}

TEST_F(SampleBbsTest, GateConfigurationFollowsItsLineLayout) {
  SampleOptions o;
  o.gateDir = (dir / "door").string();
  auto bbs = writeSampleBbs((dir / "bbs").string(), o);
  EXPECT_EQ(bbs.gateDir, (dir / "door").string() + "/");
  const std::string cfg = readBytes(bbs.gateDir + "tolvarin.cfg");
  std::vector<std::string> lines;
  TextReader r(cfg);
  while (!r.eof()) lines.push_back(r.readLine());
  // Fifteen fixed lines come first, then a level line and a password line per entry. With two
  // passwords that is 19 lines: levels at indexes 15 and 17, passwords at 16 and 18.
  ASSERT_EQ(lines.size(), 15u + 2 * bbs.gatePasswords.size());
  EXPECT_EQ(lines[0], "ON");
  EXPECT_EQ(lines[1], "*");
  // Every line ends with CR LF and nothing follows the last password, so no
  // extra level-0 entry is read.
  EXPECT_EQ(cfg.substr(cfg.size() - 2), "\r\n");
  EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\n'), std::count(cfg.begin(), cfg.end(), '\r'));
  for (size_t k = 0; k < bbs.gatePasswords.size(); ++k) {
    EXPECT_EQ(lines[15 + 2 * k], std::to_string(bbs.gatePasswords[k].level));
    EXPECT_EQ(lines[16 + 2 * k], bbs.gatePasswords[k].password);
    // The password field takes ten characters: a longer one could never be given.
    EXPECT_LE(bbs.gatePasswords[k].password.size(), 10u);
  }
  // Two levels have passwords; some users have one, some none.
  ASSERT_EQ(bbs.gatePasswords.size(), 2u);
  int with = 0, without = 0;
  for (const auto& u : bbs.users) {
    bool listed = false;
    // Levels are compared for equality, not as a minimum, so a user above a listed level does not
    // inherit its password.
    for (const auto& p : bbs.gatePasswords) listed |= p.level == u.security;
    EXPECT_EQ(listed, !u.gatePassword.empty()) << u.name;
    (listed ? with : without)++;
  }
  EXPECT_GT(with, 0);
  EXPECT_GT(without, 0);

  o.alwaysCheck = false;
  auto quiet = writeSampleBbs((dir / "quiet").string(), o);
  // gateDir is still set in o, so this overwrites the configuration read above. Five characters
  // cover OFF and its line end, which pins the whole first line.
  EXPECT_EQ(readBytes(quiet.gateDir + "tolvarin.cfg").substr(0, 5), "OFF\r\n");
}

TEST_F(SampleBbsTest, GateScreensAreAnsiWithTheFieldInsideTheFrame) {
  auto bbs = writeSampleBbs(dir.string());
  TextReader cfg(readBytes(bbs.gateDir + "tolvarin.cfg"));
  cfg.skipLine();
  cfg.skipLine();
  // The third line is the column and the fourth the row. Declarators in one declaration are
  // initialised left to right, so swapping them would swap the values.
  const std::string column = cfg.readLine(), row = cfg.readLine();
  const std::string screen = readBytes(bbs.gateDir + "tolvarin.ans");
  // The label line is drawn at the field's row, the label ending just
  // before the field's column.
  const std::string labelAt = "\x1b[" + row + ";";
  const size_t label = screen.find("Password: ");
  ASSERT_NE(label, std::string::npos);
  // Searches backwards from the label for the nearest cursor move to that row, since the frame may
  // have been drawn there earlier. The number after the semicolon is the column where the frame's
  // side starts.
  const size_t move = screen.rfind(labelAt, label);
  ASSERT_NE(move, std::string::npos);
  const int frameColumn = std::stoi(screen.substr(move + labelAt.size()));
  const size_t afterMove = screen.find('H', move) + 1;
  // Between the move and the label: colour codes, the frame's side and two
  // blanks.
  std::string between = screen.substr(afterMove, label - afterMove);
  std::string visible;
  for (size_t i = 0; i < between.size(); ++i) {
    if (between[i] == '\x1b') {
      // Leaves i on the closing m, and the loop's increment then steps past it, so colour codes
      // add nothing to the visible width.
      i = between.find('m', i);
      continue;
    }
    visible += between[i];
  }
  EXPECT_EQ(visible, "\xBA  ");
  // The side and two blanks take 3 columns and the label 10. With the side at column 20, the label
  // fills 23 to 32 and the field starts at 33.
  EXPECT_EQ(frameColumn + static_cast<int>(visible.size() + 10), std::stoi(column));
  for (const char* name : {"tolvarin.ans", "bye.ans"}) {
    const std::string art = readBytes(bbs.gateDir + std::string(name));
    EXPECT_NE(art.find('\xC9'), std::string::npos) << name;  // box corner, code page 437
    EXPECT_EQ(art.find('\n'), std::string::npos) << name;    // positioned, no line feeds
    // The last four bytes are the attribute reset, so the screen's colours do not carry over into
    // later output.
    EXPECT_EQ(art.substr(art.size() - 4), "\x1b[0m") << name;
  }
}

TEST_F(SampleBbsTest, RefusesOptionsItCannotHonour) {
  SampleOptions unknown;
  unknown.callerName = "Nobody Here";
  EXPECT_THROW(writeSampleBbs(dir.string(), unknown), std::invalid_argument);
  SampleOptions beyond;
  beyond.callerIndex = 99;
  EXPECT_THROW(writeSampleBbs(dir.string(), beyond), std::invalid_argument);
  // Nodes are numbered from 1, so 0 names no node.
  SampleOptions node0;
  node0.node = 0;
  EXPECT_THROW(writeSampleBbs(dir.string(), node0), std::invalid_argument);
  // CONFIG.RA holds paths of at most 60 characters; a longer one is refused
  // rather than cut to a path that names another place.
  EXPECT_THROW(writeSampleBbs((dir / std::string(70, 'd')).string()), std::invalid_argument);
}

TEST_F(SampleBbsTest, EveryWrittenRecordFileDumpsCleanly) {
  SampleOptions o;
  o.multiLine = true;
  auto bbs = writeSampleBbs(dir.string(), o);
  int dumped = 0;
  for (const auto& path : bbs.files) {
    const RecordKind kind = recordKindOf(path);
    // The list also holds files that are not record files, and these are passed over.
    if (kind == RecordKind::Unknown) continue;
    std::ostringstream out;
    EXPECT_EQ(dumpRecordFile(kind, readBytes(path), out), 0) << path;
    EXPECT_EQ(out.str().find("warning"), std::string::npos) << path;
    ++dumped;
  }
  // Without this count, an empty list or unrecognised names would let the loop pass with nothing
  // checked.
  EXPECT_EQ(dumped, 7);
}

}  // namespace
}  // namespace vesk::sample
