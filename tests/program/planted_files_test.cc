// The real program on a drop-file host whose node directory another local
// account has been at: a case twin of the host's drop file or of a
// directory in its path, a second drop file of another kind. The caller
// meets the challenge with the host's own file, or the door refuses and
// keeps the caller off the host's line; never does the caller get back to
// the host unchallenged.
#include <gtest/gtest.h>

#include "program/door_process.h"
#include "program/host_session.h"
#include "support/drop_file_texts.h"

namespace vesk::testing {
namespace {

constexpr int kSocketFd = 7;
const char* const kCaller = "Bert Okafor";  // level 100 has a password

// DOOR32.SYS of a passthru host: the socket on kSocketFd.
std::string door32(const std::string& level) {
  return support::joinLines({"2", std::to_string(kSocketFd), "38400", "Host BBS 1.0", "2",
                             kCaller, "Lantern", level, "60", "1", "1"});
}

class PlantedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.write(tmp.path(), sample::SampleOptions{});
    node = tmp.path() / "node1";
    fs::create_directories(node);
  }

  // `portOption`: the host names the socket with --port fd:N (as for a
  // DOOR.SYS, which has no socket number of its own).
  HostSession& start(std::vector<std::string> arguments, bool portOption = false) {
    HostStart s;
    s.program = door.door() / "tolvarin";
    s.workDir = node;
    s.errors = tmp.path() / "stderr.txt";
    s.style = HostStyle::kPassthru;
    s.socketFd = kSocketFd;
    s.arguments = std::move(arguments);
    s.portOption = portOption;
    host.emplace(std::move(s));
    std::string why;
    EXPECT_TRUE(host->start(&why)) << why;
    return *host;
  }

  std::string log() const { return readBytes(door.door() / "VESK.LOG"); }

  support::TempDir tmp{"planted"};
  SampleDoor door;
  fs::path node;
  std::optional<HostSession> host;
};

// The host names node1/door32.sys; DOOR32.SYS (a level without a password)
// is planted beside it and NODE1/ beside node1/. The host's file is the one
// the door reads: the caller is challenged and, failing, held on the line.
TEST_F(PlantedFilesTest, ACaseTwinOfTheHostsNamesChangesNothing) {
  writeBytes(node / "door32.sys", door32("100"));
  writeBytes(node / "DOOR32.SYS", door32("20"));
  fs::create_directories(tmp.path() / "NODE1");
  writeBytes(tmp.path() / "NODE1" / "door32.sys", door32("20"));
  HostSession& h = start({(node / "door32.sys").string(), "1"});
  ASSERT_TRUE(h.waitFor(kPasswordField)) << h.seen() << log();
  for (int i = 0; i < 3; ++i) {
    h.type("wrong" + std::to_string(i) + "\r");
    ASSERT_TRUE(h.waitFor("eh? wrong!")) << h.seen();
  }
  EXPECT_EQ(h.waitEnd(8), -1) << h.seen();
  EXPECT_FALSE(h.callerSeesEnd(0.1));
  h.hangUp();
  EXPECT_EQ(h.waitEnd(10), 0) << log() << readBytes(tmp.path() / "stderr.txt");
  EXPECT_EQ(h.seen().find("granted :)"), std::string::npos);
}


// The host relies on the door finding its DOOR.SYS (level 100) in the node
// directory; another account adds a door32.sys at a level without a
// password. The door cannot tell which one the host wrote: it refuses, says
// so in the log, and keeps the caller off the host's socket (held, since
// letting it go would hand the caller back to the host) until they leave.
TEST_F(PlantedFilesTest, ASecondDropFileIsRefusedAndTheCallerKeptOff) {
  support::DropCaller c;
  c.name = kCaller;
  c.security = "100";
  c.minutes = "60";
  writeBytes(node / "DOOR.SYS", support::joinLines(support::doorSysLines(c)));
  writeBytes(node / "door32.sys", door32("20"));
  HostSession& h = start({}, true);
  EXPECT_EQ(h.waitEnd(4), -1) << h.seen() << log();
  EXPECT_FALSE(h.callerSeesEnd(0.1));
  EXPECT_EQ(h.seen().find(kPasswordField), std::string::npos);
  h.hangUp();
  EXPECT_EQ(h.waitEnd(10), 1);
  EXPECT_EQ(h.seen().find("granted :)"), std::string::npos);
  // The log names the entries as they are in the node directory.
  EXPECT_NE(log().find("more than one kind of drop file found (" + (node / "door32.sys").string() +
                       ", " + (node / "DOOR.SYS").string() + ")"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace vesk::testing
