// The real program on the RemoteAccess-style hosts that run on Linux: EleBBS
// (its caller on the door's standard input and output, a pseudo-terminal
// behind its telnet daemon, the system directory in ELEBBS or RA), and a
// RemoteAccess node whose door command names a drop file as DOS doors'
// command lines do. Neither may hand a caller who did not pass back to the
// BBS with time or with the line open.
#include <gtest/gtest.h>

#include <thread>

#include "program/door_runs.h"
#include "program/host_session.h"

namespace vesk::testing {
namespace {

using RaNodeTest = DoorRunsTest;

// EleBBS reads EXITINFO.BBS back and gives the caller their time all the
// same: after three wrong tries the door keeps the pseudo-terminal, idle,
// until the caller leaves; the record still goes back with no time. The
// system directory is named in RA, or in ELEBBS alone, as EleBBS names it.
TEST(EleBbsTest, AnIntruderIsHeldOnTheTerminalUntilTheCallerLeaves) {
  for (const char* variable : {"RA", "ELEBBS"}) {
    SCOPED_TRACE(variable);
    support::TempDir tmp{"elebbs"};
    SampleDoor door;
    door.write(tmp.path(), remoteCaller());
    HostStart s;
    s.program = door.door() / "tolvarin";
    s.workDir = door.startDir();
    s.errors = tmp.path() / "stderr.txt";
    s.style = HostStyle::kPty;
    s.arguments = {"--port", "stdio"};
    s.environment = {{variable, door.bbs.dir}};
    HostSession host(std::move(s));
    std::string why;
    ASSERT_TRUE(host.start(&why)) << why;
    ASSERT_TRUE(host.waitFor(kPasswordField)) << host.seen();
    for (int i = 0; i < 3; ++i) {
      host.type("wrong" + std::to_string(i) + "\r");
      ASSERT_TRUE(host.waitFor(i < 2 ? kWrong : "Goodbye.")) << host.seen();
    }
    // Past the gate's pause after the third try: the door still has the line.
    EXPECT_EQ(host.waitEnd(8), -1) << readBytes(door.systemLog());
    const long before = host.cpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(host.cpuTicks() - before, 10);  // asleep, not polling
    EXPECT_EQ(minutesLeftIn(readBytes(door.exitInfo())), 0);
    host.hangUp();
    EXPECT_EQ(host.waitEnd(10), 0);
    EXPECT_EQ(minutesLeftIn(readBytes(door.exitInfo())), 0);
    EXPECT_NE(readBytes(door.intruderLog()).find("tries to login but failed!"),
              std::string::npos);
  }
}

// A RemoteAccess node whose door command names DORINFO1.DEF (the node's
// own, there beside EXITINFO.BBS): the node's record is still the one the
// BBS reads back, so it is written ahead with no time, and a door killed
// at the prompt leaves the BBS a caller with no time. The name is logged.
TEST_F(RaNodeTest, ADropFileNameOnTheCommandLineKeepsTheNoTimeRecord) {
  for (const std::string name : {"DORINFO1.DEF", "--dropfile=DORINFO1.DEF"}) {
    Run& r = addRun(name, remoteCaller());
    reopen(r, [&](DoorOptions& o) { o.arguments = {name, "1"}; });
    r.door->script({signalAfter(kPasswordField, SIGKILL)});
  }
  runAll();
  for (const auto& r : runs_) {
    SCOPED_TRACE(r->name);
    EXPECT_TRUE(r->door->scriptDone());
    EXPECT_EQ(r->door->exitCode(), 128 + SIGKILL);
    EXPECT_EQ(minutesLeftIn(readBytes(r->system.exitInfo())), 0);
    EXPECT_NE(systemLog(*r).find("Drop file ignored: DORINFO1.DEF"), std::string::npos)
        << systemLog(*r);
  }
}

}  // namespace
}  // namespace vesk::testing
