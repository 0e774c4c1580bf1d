// Many doors at once on one multi-line BBS: every node has its own
// directory, drop files and USERON.BBS slot, all share the system log and
// the gate's intruder log. Half the callers give the password, half fail
// it. Afterwards each log holds exactly the expected lines, each whole, and
// no door touched another node's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "program/door_process.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;
constexpr int kNodes = 18;

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string callerName(int node) { return "Caller " + twoDigits(node); }
std::string callerHandle(int node) { return "Handle" + twoDigits(node); }
bool failsTheGate(int node) { return node % 2 == 1; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  if (start != text.size()) lines.push_back(text.substr(start));  // an unended last line
  return lines;
}

template <class R>
R recordAt(const std::string& bytes, size_t index) {
  R r;
  std::memcpy(r.data(), bytes.data() + index * R::kSize, R::kSize);
  return r;
}

class ManyNodesTest : public ::testing::Test {
 protected:
  void TearDown() override { doors_.clear(); }

  fs::path nodeDir(int node) const { return fs::path(system_.bbs.dir) / ("NODE" + std::to_string(node)); }

  // The sample system for node 1, then a caller of one's own on every node:
  // a user record, the node's EXITINFO.BBS and DORINFO1.DEF, a USERON.BBS
  // slot; and one system log for all nodes.
  void writeSystem() {
    sample::SampleOptions o = remoteCaller();
    o.multiLine = true;
    o.nodes = kNodes;
    o.node = 1;
    system_.write(root_, o);
    const fs::path bbs = system_.bbs.dir;

    RaConfigRecord config = recordAt<RaConfigRecord>(readBytes(bbs / "CONFIG.RA"), 0);
    config.setLogPath(system_.bbs.dir + "RA.LOG");
    writeBytes(bbs / "CONFIG.RA", imageOf(config));

    std::string users = readBytes(bbs / "USERS.BBS");
    const RaUserRecord model = recordAt<RaUserRecord>(users, 1);  // a level with a password
    const std::string exitInfoModel = readBytes(nodeDir(1) / "EXITINFO.BBS");
    const std::string dorInfo = readBytes(nodeDir(1) / "DORINFO1.DEF");
    std::string userOn;
    for (int n = 1; n <= kNodes; ++n) {
      RaUserRecord u = model;
      u.setName(callerName(n));
      u.setHandle(callerHandle(n));
      users += imageOf(u);

      ExitInfoRecord info = recordAt<ExitInfoRecord>(exitInfoModel, 0);
      info.setUserInfo(u);
      fs::create_directories(nodeDir(n));
      writeBytes(nodeDir(n) / "EXITINFO.BBS", imageOf(info) + exitInfoModel.substr(ExitInfoRecord::kSize));
      writeBytes(nodeDir(n) / "DORINFO1.DEF", dorInfo);

      UserOnRecord slot;
      slot.setName(callerName(n));
      slot.setHandle(callerHandle(n));
      slot.setLine(static_cast<uint8_t>(n));
      slot.setBaud(19200);
      slot.setCity("Node " + std::to_string(n));
      userOn += imageOf(slot);
    }
    writeBytes(bbs / "USERS.BBS", users);
    writeBytes(bbs / "USERON.BBS", userOn);
    userOnBefore_ = userOn;
  }

  SampleDoor system_;
  support::TempDir temp_{"nodes"};
  const fs::path root_ = temp_.path();
  std::string userOnBefore_;
  std::vector<std::unique_ptr<DoorProcess>> doors_;
};

TEST_F(ManyNodesTest, DoorsOnEveryNodeAtOnceKeepTheLogsWholeAndTheNodesApart) {
  writeSystem();
  std::map<int, std::string> exitInfoBefore;
  std::vector<DoorProcess*> all;
  for (int n = 1; n <= kNodes; ++n) {
    exitInfoBefore[n] = readBytes(nodeDir(n) / "EXITINFO.BBS");
    DoorOptions o = doorOptionsFor(system_, n % 3 == 0 ? "telnet" : "fd");
    o.workDir = nodeDir(n);
    o.errors = root_ / ("stderr" + std::to_string(n) + ".txt");
    auto door = std::make_unique<DoorProcess>(o);
    const std::string enter = n % 3 == 0 ? std::string("\r\0", 2) : "\r";
    if (failsTheGate(n)) {
      door->script({{kPasswordField, Step::kType, "wrong" + enter},
                     {"eh? wrong!", Step::kType, "worse" + enter},
                     {"eh? wrong!", Step::kType, "worst" + enter}});
    } else {
      door->script({{kPasswordField, Step::kType, system_.password + enter}});
    }
    std::string why;
    ASSERT_TRUE(door->start(&why)) << why;
    all.push_back(door.get());
    doors_.push_back(std::move(door));
  }
  ASSERT_TRUE(runDoors(all, 60)) << "not every door ended";

  for (int n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    const DoorProcess& d = *doors_[n - 1];
    EXPECT_EQ(d.exitCode(), 0) << readBytes(root_ / ("stderr" + std::to_string(n) + ".txt"));
    EXPECT_TRUE(d.scriptDone());
    EXPECT_EQ(d.fromDoor().find("granted :)") != std::string::npos, !failsTheGate(n));
    EXPECT_TRUE(d.consoleRestored());
    EXPECT_TRUE(d.groupGone());
    // Each node's record came back to its own directory, changed only where
    // a run may change it.
    const std::string after = readBytes(nodeDir(n) / "EXITINFO.BBS");
    EXPECT_TRUE(exitInfoStamped(after));
    EXPECT_EQ(after.size(), exitInfoBefore[n].size());
    EXPECT_TRUE(unexpectedExitInfoChanges(exitInfoBefore[n], after).empty());
    // The node's activity file is gone again.
    EXPECT_FALSE(fs::exists(nodeDir(n) / ("UserDoes." + std::to_string(n))));
  }
  // No door wrote another node's (or its own) USERON.BBS slot.
  EXPECT_EQ(readBytes(fs::path(system_.bbs.dir) / "USERON.BBS"), userOnBefore_);

  // The intruder log: one whole line per failing node, nothing else.
  const std::string intruders = readBytes(system_.intruderLog());
  EXPECT_TRUE(intruders.empty() || intruders.ends_with("\r\n")) << "a line is cut";
  const std::regex intruderLine(
      "(Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday), [0-9]{1,2}-[0-9]{1,2} "
      "[0-9]{2}:[0-9]{2} : Caller ([0-9]{2}) alias Handle([0-9]{2}) tries to login but failed!");
  std::multiset<int> intruderNodes;
  for (const std::string& line : linesOf(intruders)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, intruderLine)) << "not a whole line: " << line;
    EXPECT_EQ(m[2], m[3]) << line;
    intruderNodes.insert(std::stoi(m[2]));
  }
  std::multiset<int> failing;
  for (int n = 1; n <= kNodes; ++n) {
    if (failsTheGate(n)) failing.insert(n);
  }
  EXPECT_EQ(intruderNodes, failing);

  // The shared system log: every line whole and tagged with its node; each
  // failing node's door ended on the dropped line, once.
  const std::string log = readBytes(fs::path(system_.bbs.dir) / "RA.LOG");
  EXPECT_TRUE(log.ends_with("\r\n")) << "a line is cut";
  const std::regex logLine("> [^ ]+ [0-9:]+ RA([0-9]{2}) (.+)");
  std::map<int, std::vector<std::string>> byNode;
  for (const std::string& line : linesOf(log)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, logLine)) << "not a whole line: " << line;
    byNode[std::stoi(m[1])].push_back(m[2]);
  }
  for (int n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    const auto& texts = byNode[n];
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Carrier lost."), failsTheGate(n) ? 1 : 0);
    for (const std::string& t : texts) EXPECT_EQ(t.find("Runtime error"), std::string::npos) << t;
  }
  for (const auto& [node, texts] : byNode) {
    EXPECT_TRUE(node >= 1 && node <= kNodes) << "a line of node " << node;
  }
}

}  // namespace
}  // namespace vesk::testing
