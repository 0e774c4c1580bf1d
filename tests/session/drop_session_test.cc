#include "session/drop_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/door_fixture.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "support/drop_file_texts.h"

namespace vesk {
namespace {

using testing::DoorTest;
using support::readBytes;
using support::writeBytes;
namespace fs = std::filesystem;
using HandleKind = platform::Platform::HandleKind;

using support::joinLines;

std::string door32(const std::string& comm, const std::string& handle,
                   const std::string& security = "30") {
  support::DropCaller c;
  c.security = security;
  return joinLines(support::door32Lines(c, comm, handle));
}

std::string doorSys() {
  support::DropCaller c;
  c.node = "2";
  return joinLines(support::doorSysLines(c));
}

class DropSessionTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    sim.proc().env.erase("RA");  // no RemoteAccess system
  }
  void open() {
    initRuntime(*rt);
    openDoor(*rt);
  }
};

TEST_F(DropSessionTest, Door32InTheNodeDirectoryBuildsTheSession) {
  writeBytes(node / "door32.sys", door32("2", "5"));
  sim.handles[5] = HandleKind::kSocket;
  open();
  const DoorSession& s = rt->session;
  const TerminalState& t = rt->terminal;
  EXPECT_TRUE(s.dropFileSession);
  EXPECT_TRUE(s.doorOpen);
  EXPECT_EQ(s.exitInfo.name(), "Ann Caller");
  EXPECT_EQ(s.exitInfo.handle(), "Annie");
  EXPECT_EQ(s.exitInfo.security(), 30);
  EXPECT_EQ(s.exitInfo.minutesLeft(), 45);
  EXPECT_EQ(s.exitInfo.screenLength(), 24);
  EXPECT_TRUE(t.ansiOn);
  EXPECT_FALSE(t.avatarOn);
  EXPECT_FALSE(s.localLogin);
  EXPECT_EQ(s.nodeNumber, 3);
  // The socket the file names is the caller's link, taken as it is.
  EXPECT_EQ(sim.handedOver, std::vector<std::string>{"fd:5"});
  EXPECT_TRUE(sim.line.open);
}

TEST_F(DropSessionTest, TheHandedOverLinkFollowsWhatTheHandleReallyIs) {
  struct Case {
    std::string comm, handle;
    std::vector<std::pair<int, HandleKind>> handles;
    std::string comEnv;  // VESK_COM1
    std::string handOver;
  };
  const std::vector<Case> cases = {
      {"2", "5", {{5, HandleKind::kSocket}}, "", "fd:5"},
      // A terminal where a socket belongs: the caller is on standard I/O.
      {"2", "0", {{0, HandleKind::kTerminal}}, "", "stdio"},
      {"2", "7", {{7, HandleKind::kTerminal}}, "", "fd:7"},
      // A handle the door never got, or none (2 / -1): standard I/O when it
      // is a terminal or socket, else the COM port's own setting.
      {"2", "9", {{0, HandleKind::kTerminal}}, "", "stdio"},
      {"2", "-1", {{0, HandleKind::kSocket}}, "", "stdio"},
      {"2", "-1", {{0, HandleKind::kOther}}, "", ""},
      {"2", "9", {{0, HandleKind::kTerminal}}, "/dev/ttyS0", ""},
      {"0", "0", {{0, HandleKind::kTerminal}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm + "/" + c.handle + " " + c.handOver);
    sim.handles.clear();
    for (auto [fd, kind] : c.handles) sim.handles[fd] = kind;
    if (c.comEnv.empty()) {
      sim.proc().env.erase("VESK_COM1");
    } else {
      sim.proc().env["VESK_COM1"] = c.comEnv;
    }
    DropFile d;
    std::string error;
    const std::string text = c.comm == "0" ? joinLines({"0", "0", "0", "B", "1", "Ann Caller",
                                                        "", "30", "45", "1", "1"})
                                           : door32(c.comm, c.handle);
    ASSERT_TRUE(parseDropFile(DropFileKind::kDoor32, text, "DOOR32.SYS", d, error)) << error;
    EXPECT_EQ(handOverOf(*rt, d), c.handOver);
  }
}

// A drop file that says "local" while the door has a link for the caller
// (--port names one, or the DOOR32.SYS handle is a socket or terminal it
// inherited): the caller is remote, and meets what a remote caller meets.
TEST_F(DropSessionTest, ALocalDropFileDoesNotSilenceTheCallersLink) {
  std::string localDoorSys = doorSys();
  localDoorSys.replace(0, localDoorSys.find("\r\n"), "COM0:");
  localDoorSys.replace(localDoorSys.find("\r\n19200\r\n"), 9, "\r\n0\r\n");
  struct Case {
    const char* what;
    std::string name, text;
    std::vector<std::pair<int, HandleKind>> handles;
    bool portOption, local;
  };
  const Case cases[] = {
      {"DOOR32.SYS 0 / 0, handle 0 a terminal", "DOOR32.SYS",
       joinLines({"0", "0", "0", "B", "1", "Ann Caller", "", "30", "45", "1", "1"}),
       {{0, HandleKind::kTerminal}}, false, false},
      {"DOOR32.SYS 0 / 0, handle 5 a socket", "DOOR32.SYS",
       joinLines({"0", "5", "0", "B", "1", "Ann Caller", "", "30", "45", "1", "1"}),
       {{5, HandleKind::kSocket}}, false, false},
      {"DOOR32.SYS 0 / 0, nothing inherited", "DOOR32.SYS",
       joinLines({"0", "0", "0", "B", "1", "Ann Caller", "", "30", "45", "1", "1"}), {}, false,
       true},
      {"DOOR.SYS COM0: 0, --port", "DOOR.SYS", localDoorSys, {}, true, false},
      {"DOOR.SYS COM0: 0", "DOOR.SYS", localDoorSys, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(node / "DOOR32.SYS");
    fs::remove(node / "DOOR.SYS");
    writeBytes(node / c.name, c.text);
    sim.handles.clear();
    for (auto [fd, kind] : c.handles) sim.handles[fd] = kind;
    sim.portOption = c.portOption;
    sim.handedOver.clear();
    rt = std::make_unique<Runtime>(sim);
    open();
    ASSERT_TRUE(rt->session.dropFileSession);
    EXPECT_EQ(rt->session.localLogin, c.local);
    EXPECT_EQ(rt->link.link != nullptr, !c.local);
  }
}

TEST_F(DropSessionTest, WhichFileTheSessionComesFrom) {
  // A RemoteAccess system (EXITINFO.BBS and CONFIG.RA) stays one, whatever
  // else lies in the node directory.
  sim.proc().env["RA"] = ra.string();
  config.setLogPath((door / "VESK.LOG").string());
  writeSystem();
  writeBytes(node / "DOOR32.SYS", door32("2", "5", "99"));
  rt->session.arguments = {"C:\\RA\\NODE1\\DOOR.SYS", "1"};  // not written by this BBS
  initRuntime(*rt);
  EXPECT_EQ(dropFileToUse(*rt), "");
  openDoor(*rt);
  EXPECT_FALSE(rt->session.dropFileSession);
  EXPECT_EQ(rt->session.exitInfo.name(), "Jane Caller");

  // A drop file that is there, named on that node's command line or with
  // --dropfile, does not turn the node's record off: EXITINFO.BBS is what
  // the BBS reads back. The file is logged as ignored.
  writeBytes(root / "drop" / "door.sys", doorSys());
  for (const bool option : {false, true}) {
    SCOPED_TRACE(option ? "--dropfile" : "argument");
    rt = std::make_unique<Runtime>(sim);
    const std::string named = (root / "drop" / "door.sys").string();
    rt->session.arguments = {"-1", named, "1"};
    if (option) rt->session.dropFileOption = named;
    initRuntime(*rt);
    openDoor(*rt);
    EXPECT_FALSE(rt->session.dropFileSession);
    EXPECT_EQ(rt->session.exitInfo.name(), "Jane Caller");
    EXPECT_NE(readBytes(door / "VESK.LOG").find("Drop file ignored: " + named),
              std::string::npos);
  }

  // Without a RemoteAccess system, a drop file on the command line (as
  // hosts pass it, before a node number) or --dropfile names the session's
  // file.
  sim.proc().env.erase("RA");
  rt = std::make_unique<Runtime>(sim);
  rt->session.arguments = {"-1", (root / "drop" / "door.sys").string(), "1"};
  initRuntime(*rt);
  EXPECT_EQ(dropFileToUse(*rt), (root / "drop" / "door.sys").string());
  rt->session.dropFileOption = (node / "DOOR32.SYS").string();
  EXPECT_EQ(dropFileToUse(*rt), (node / "DOOR32.SYS").string());
  rt->session.dropFileOption.clear();
  openDoor(*rt);
  EXPECT_TRUE(rt->session.dropFileSession);
  EXPECT_EQ(rt->session.exitInfo.name(), "Ann Caller");
  EXPECT_EQ(rt->session.nodeNumber, 2);
  EXPECT_EQ(rt->session.portNumber, 1);
}

TEST_F(DropSessionTest, AnUnusableDropFileEndsTheDoorAndWritesNothing) {
  const std::string bad = door32("2", "5", "lots");
  writeBytes(node / "DOOR32.SYS", bad);
  initRuntime(*rt);
  DoorExit end = endOf([&] { openDoor(*rt); });
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(endDoor(*rt, end), 1);
  EXPECT_NE(shown().find("Error in the drop file"), std::string::npos) << shown();
  EXPECT_NE(readBytes(door / "VESK.LOG").find("DOOR32.SYS line 8: not a number: \"lots\""),
            std::string::npos);
  EXPECT_EQ(readBytes(node / "DOOR32.SYS"), bad);
  EXPECT_FALSE(fs::exists(node / "EXITINFO.BBS"));
  EXPECT_EQ(sim.line.opens, 0);  // no link to keep
}

TEST_F(DropSessionTest, AnUnusableDropFileStillKeepsTheCallerOffTheHost) {
  writeBytes(node / "DOOR32.SYS", door32("2", "5", "lots"));
  // A caller on the terminal the host gave the door: the line is held
  // until the caller is gone.
  sim.handles[0] = HandleKind::kTerminal;
  sim.at(60'000, [&] { sim.line.carrier = false; });
  initRuntime(*rt);
  EXPECT_EQ(endOf([&] { openDoor(*rt); }).code, 1);
  EXPECT_EQ(sim.handedOver, std::vector<std::string>{"stdio"});
  EXPECT_GE(sim.simClock().elapsedMs(), 60'000u);
  EXPECT_EQ(sim.line.dtrLowered, 0);

  // The caller's own telnet socket, named on the command line: hung up.
  sim.line.carrier = true;
  sim.line.form = "telnet:5";
  rt = std::make_unique<Runtime>(sim);
  initRuntime(*rt);
  const uint64_t before = sim.simClock().elapsedMs();
  EXPECT_EQ(endOf([&] { openDoor(*rt); }).code, 1);
  EXPECT_EQ(sim.line.dtrLowered, 1);
  EXPECT_LT(sim.simClock().elapsedMs() - before, 1000u);
  EXPECT_FALSE(fs::exists(node / "EXITINFO.BBS"));
}

TEST_F(DropSessionTest, DoorSysGetsTheChangesBackAndTheOthersNothing) {
  writeBytes(node / "DOOR.SYS", doorSys());
  sim.proc().env["VESK_COM1"] = "/dev/ttyS0";
  open();
  ASSERT_TRUE(rt->session.dropFileSession);
  EXPECT_EQ(rt->link.handOver, "");  // the COM port's own setting
  rt->session.exitInfo.setMinutesLeft(0);
  rt->session.exitInfo.setSecurity(0);
  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), 0);
  std::string expected = doorSys();
  expected.replace(expected.find("\r\n30\r\n"), 6, "\r\n0\r\n");
  expected.replace(expected.find("\r\n2700\r\n45\r\n"), 12, "\r\n0\r\n0\r\n");
  EXPECT_EQ(readBytes(node / "DOOR.SYS"), expected);
  EXPECT_FALSE(fs::exists(node / "EXITINFO.BBS"));

  // DOOR32.SYS is never written.
  fs::remove(node / "DOOR.SYS");
  const std::string text = door32("2", "5");
  writeBytes(node / "DOOR32.SYS", text);
  sim.handles[5] = HandleKind::kSocket;
  rt = std::make_unique<Runtime>(sim);
  open();
  ASSERT_TRUE(rt->session.dropFileSession);
  rt->session.exitInfo.setMinutesLeft(0);
  EXPECT_EQ(endDoor(*rt, DoorExit{0, false, {}}), 0);
  EXPECT_EQ(readBytes(node / "DOOR32.SYS"), text);
  EXPECT_FALSE(fs::exists(node / "EXITINFO.BBS"));
}

}  // namespace
}  // namespace vesk
