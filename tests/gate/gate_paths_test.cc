// Where the gate's files are: the door's own directory, or the system's
// directories for a door installed in usr/bin/.
#include "gate/gate_paths.h"

#include <gtest/gtest.h>

#include "api/door_access.h"
#include "gate/gate.h"
#include "session/door_fixture.h"
#include "support/drop_file_texts.h"

namespace vesk {
namespace {

using testing::DoorTest;
using testing::readBytes;

TEST(GatePathsTest, OnlyADoorInUsrBinUsesTheSystemsDirectories) {
  struct Case {
    std::string programDir;
    GatePaths want;
  };
  const Case cases[] = {
      {"/usr/bin/", {"/etc/tolvarin/", "/var/log/tolvarin/", "/var/lib/tolvarin/", true}},
      // An unpacked package or a chroot seen from outside.
      {"/tmp/root/usr/bin/",
       {"/tmp/root/etc/tolvarin/", "/tmp/root/var/log/tolvarin/", "/tmp/root/var/lib/tolvarin/",
        true}},
      {"/srv/bbs/doors/tolvarin/",
       {"/srv/bbs/doors/tolvarin/", "/srv/bbs/doors/tolvarin/", "/srv/bbs/doors/tolvarin/", false}},
      {"/usr/local/bin/", {"/usr/local/bin/", "/usr/local/bin/", "/usr/local/bin/", false}},
      {"/home/sysop/myusr/bin/",
       {"/home/sysop/myusr/bin/", "/home/sysop/myusr/bin/", "/home/sysop/myusr/bin/", false}},
      {"C:\\DOORS\\TOLVARIN\\", {"C:\\DOORS\\TOLVARIN\\", "C:\\DOORS\\TOLVARIN\\",
                                 "C:\\DOORS\\TOLVARIN\\", false}},
  };
  for (const auto& c : cases) {
    const GatePaths got = gatePaths(c.programDir);
    EXPECT_EQ(got.configDir, c.want.configDir) << c.programDir;
    EXPECT_EQ(got.logDir, c.want.logDir) << c.programDir;
    EXPECT_EQ(got.stateDir, c.want.stateDir) << c.programDir;
    EXPECT_EQ(got.installed, c.want.installed) << c.programDir;
  }
}

// The whole gate for a door installed in <root>/usr/bin: its configuration
// and screens come from etc/tolvarin, an intruder goes to var/log/tolvarin
// and the wrong tries to var/lib/tolvarin; nothing is written beside the
// program.
class InstalledGateTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    for (const char* d : {"usr/bin", "etc/tolvarin", "var/log/tolvarin", "var/lib/tolvarin"}) {
      testing::fs::create_directories(root / d);
    }
    sim.proc().programPath_ = (root / "usr/bin/tolvarin").string();
    config.setLogPath((root / "VESK.LOG").string());
    exitInfo.setBaud(19200);
    writeSystem();
    writeUsers({userFor("Jane Caller", "jc", 10)});
    std::string cfg = "ON\r\n*\r\n30\r\n12\r\n";
    for (int i = 5; i <= 15; ++i) cfg += "\r\n";
    testing::writeBytes(root / "etc/tolvarin/tolvarin.cfg", cfg + "10\r\nsecret\r\n");
    testing::writeBytes(root / "etc/tolvarin/bye.ans", "GO AWAY");
    sim.linkPort = 1;
    rt = std::make_unique<Runtime>(sim);
  }
};

TEST_F(InstalledGateTest, FilesComeFromEtcAndGoToVar) {
  sim.line.type("one\rtwo\rthree\r");
  DoorAccess::run(*rt, {}, [&](Door& d) {
    GateState gate;
    gateMain(d, gate);
  }, {}, DoorOptions{true});
  EXPECT_NE(readBytes(root / "var/log/tolvarin/tolvarin.log").find("Jane Caller alias jc"),
            std::string::npos);
  EXPECT_NE(readBytes(root / "var/lib/tolvarin/tolvarin.try").find("- Jane Caller"),
            std::string::npos);
  EXPECT_NE(sim.line.sent.find("GO AWAY"), std::string::npos);
  EXPECT_TRUE(testing::fs::is_empty(root / "usr/bin"));
}

// The runtime's own log, where the BBS names none, goes where the door
// says: for the installed gate, beside the intruder log (the program's
// directory is not the BBS account's to write).
TEST_F(InstalledGateTest, TheRuntimesOwnLogGoesToTheDirectoryTheDoorGives) {
  // A host's drop file in the node's directory, the caller on the socket
  // it names; no RemoteAccess system, so no CONFIG.RA names a log.
  sim.proc().env.erase("RA");
  testing::writeBytes(node / "DOOR32.SYS", support::joinLines(support::door32Lines({}, "2", "5")));
  sim.handles[5] = platform::Platform::HandleKind::kSocket;
  DoorOptions options;
  options.checksCaller = true;
  options.logDirectory = (root / "var/log/tolvarin").string() + "/";
  DoorAccess::run(*rt, {"7"}, [&](Door& d) {
    GateState gate;
    gateMain(d, gate);
  }, {}, options);
  EXPECT_NE(readBytes(root / "var/log/tolvarin/VESK.LOG").find("Arguments: 7"),
            std::string::npos);
  EXPECT_TRUE(testing::fs::is_empty(root / "usr/bin"));
}

}  // namespace
}  // namespace vesk
