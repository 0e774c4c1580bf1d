// The real program on every way it can end before the caller passed: the
// caller must not reach the BBS with time left, whatever the link, the
// command line or the installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/door_runs.h"

namespace vesk::testing {
namespace {

class FailClosedTest : public DoorRunsTest {};

// What BBS door commands append (a node number, a drop file, *N, /N2,
// negative numbers) is accepted, logged once and otherwise ignored: the
// caller meets the gate as always.
TEST_F(FailClosedTest, PositionalArgumentsAreLoggedAndIgnored) {
  Run& r = addRun("positional", remoteCaller());
  const std::vector<std::string> args = {"1", "-1", "*N", "/N2", "C:\\RA\\NODE1\\DOOR.SYS"};
  reopen(r, [&](DoorOptions& o) { o.arguments = args; });
  r.door->script({type(kPasswordField, "s3same\r")});
  runAll();
  expectCleanEnd(r, 0);
  EXPECT_NE(r.door->fromDoor().find("granted :)"), std::string::npos);
  const std::string log = systemLog(r);
  EXPECT_EQ(countOf(log, "Arguments ignored: 1 -1 *N /N2 C:\\RA\\NODE1\\DOOR.SYS"), 1u) << log;
}

// An option the program does not understand still hands the caller's
// record back, with no time left, and ends with 1.
TEST_F(FailClosedTest, UnknownOptionSendsTheCallerBackWithNoTime) {
  const std::vector<std::vector<std::string>> lines = {{"--prot"}, {"-x", "5"}, {"--console"}};
  for (const auto& line : lines) {
    Run& r = addRun(line.front(), remoteCaller());
    reopen(r, [&](DoorOptions& o) { o.arguments = line; });
  }
  runAll();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Run& r = *runs_[i];
    expectCleanEnd(r, 1);
    EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0);
    EXPECT_EQ(r.door->fromDoor().find(kPasswordField), std::string::npos);
    EXPECT_NE(readBytes(r.system.root / "stderr.txt").find("tolvarin: "), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::testing
