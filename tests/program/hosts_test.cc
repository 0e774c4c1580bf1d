// The real program under each way a drop-file host starts a door, with each
// drop file: the gate's password on a pseudo-terminal host, a relayed
// socket, the caller's own telnet socket and a listener the door connects
// back to; the ejection each host needs; hang-ups and the host's signals.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "program/door_process.h"
#include "program/host_session.h"
#include "support/drop_file_texts.h"

namespace vesk::testing {
namespace {

enum class Drop { kDoor32, kDoorSys, kDorInfo };

constexpr int kSocketFd = 7;
const char* const kCaller = "Bert Okafor";  // level 100 has a password

std::string crlf(const std::vector<std::string>& lines) { return support::joinLines(lines); }

support::DropCaller caller() {
  support::DropCaller c;
  c.name = kCaller;
  c.alias = "Lantern";
  c.location = "Bergen";
  c.security = "100";
  c.minutes = "60";
  c.node = "1";
  return c;
}

// The value of DOOR.SYS line n (1-based).
std::string doorSysLine(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t i = 1; i < n; ++i) at = text.find("\r\n", at) + 2;
  return text.substr(at, text.find("\r\n", at) - at);
}

// The host's start of the sample door in `node` under `tmp`, the door's
// standard error in stderr.txt there.
HostStart hostStart(const SampleDoor& door, const fs::path& tmp, const fs::path& node,
                    HostStyle style, std::vector<std::string> arguments) {
  HostStart s;
  s.program = door.door() / "tolvarin";
  s.workDir = node;
  s.errors = tmp / "stderr.txt";
  s.style = style;
  s.socketFd = kSocketFd;
  s.arguments = std::move(arguments);
  return s;
}

class HostsTest : public ::testing::TestWithParam<std::tuple<HostStyle, Drop>> {
 protected:
  void SetUp() override {
    door.write(tmp.path(), sample::SampleOptions{});
    node = tmp.path() / "node";
    fs::create_directories(node);
    const auto [style, drop] = GetParam();
    // DOOR32.SYS line 2 as each host writes it: the pseudo-terminal's 0, the
    // relayed socket's number, the telnet socket (given on the command line
    // as well) and -1 where the door connects back.
    const std::string handle = style == HostStyle::kPty            ? "0"
                               : style == HostStyle::kConnectBack ? "-1"
                                                                  : std::to_string(kSocketFd);
    switch (drop) {
      case Drop::kDoor32:
        dropFile = node / "door32.sys";
        writeBytes(dropFile, crlf({"2", handle, "38400", "Host BBS 1.0", "2", kCaller, "Lantern",
                                   "100", "546", "1", "1"}));
        break;
      case Drop::kDoorSys:
        dropFile = node / "DOOR.SYS";
        writeBytes(dropFile, crlf(support::doorSysLines(caller())));
        break;
      case Drop::kDorInfo:
        dropFile = node / "DORINFO1.DEF";
        writeBytes(dropFile, crlf({"Host BBS", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", "0",
                                   "Bert", "Okafor", "Bergen", "1", "100", "60"}));
        break;
    }
    dropBefore = readBytes(dropFile);
    // Hosts put the drop file's path on the command line, often with a node
    // number after it (or it is given with --dropfile); a passthru host with
    // no socket number in its drop file gets it from the door command's --port.
    HostStart s = hostStart(door, tmp.path(), node, style,
                            drop == Drop::kDorInfo
                                ? std::vector<std::string>{"--dropfile", dropFile.string()}
                                : std::vector<std::string>{dropFile.string(), "1"});
    s.portOption = style == HostStyle::kPassthru && drop != Drop::kDoor32;
    host.emplace(std::move(s));
    std::string why;
    ASSERT_TRUE(host->start(&why)) << why;
  }

  HostStyle style() const { return std::get<0>(GetParam()); }
  Drop drop() const { return std::get<1>(GetParam()); }

  // Waits for the password field; fails the test with what the caller saw.
  void atPrompt() { ASSERT_TRUE(host->waitFor(kPasswordField)) << host->seen(); }

  // DOOR.SYS goes back with no time; the other drop files stay untouched.
  void expectRecordWithoutTime() {
    const std::string after = readBytes(dropFile);
    if (drop() != Drop::kDoorSys) {
      EXPECT_EQ(after, dropBefore);
      return;
    }
    EXPECT_EQ(doorSysLine(after, 18), "0");
    EXPECT_EQ(doorSysLine(after, 19), "0");
    EXPECT_EQ(doorSysLine(after, 15), "100");
  }

  support::TempDir tmp{"hosts"};
  SampleDoor door;
  fs::path node, dropFile;
  std::string dropBefore;
  std::optional<HostSession> host;
};

TEST_P(HostsTest, RightPasswordPasses) {
  atPrompt();
  host->type(door.password + "\r");
  ASSERT_TRUE(host->waitFor("granted :)")) << host->seen();
  EXPECT_EQ(host->waitEnd(15), 0) << host->seen();
  // The drop file given as an argument is no ignored argument.
  const std::string log = readBytes(door.door() / "VESK.LOG");
  EXPECT_EQ(log.find("Arguments ignored"), std::string::npos) << log;
  if (drop() != Drop::kDorInfo) {
    EXPECT_NE(log.find("Arguments: " + dropFile.string() + " 1"), std::string::npos) << log;
  }
  const std::string after = readBytes(dropFile);
  if (drop() == Drop::kDoorSys) {
    EXPECT_NE(doorSysLine(after, 19), "0");
  } else {
    EXPECT_EQ(after, dropBefore);
  }
  if (style() == HostStyle::kPty) {
    // The cooked, echoing terminal was raw while the door ran: the password
    // was not echoed and no LF became CR LF; its settings are back now.
    EXPECT_EQ(host->seen().find(door.password), std::string::npos) << host->seen();
    EXPECT_EQ(host->seen().find("\r\r\n"), std::string::npos);
    auto now = host->terminalNow();
    ASSERT_TRUE(now);
    EXPECT_TRUE(sameTermios(*now, host->terminalBefore()));
  }
}

TEST_P(HostsTest, ThreeWrongTriesEjectTheWayThisHostNeeds) {
  atPrompt();
  for (int i = 0; i < 3; ++i) {
    host->type("wrong" + std::to_string(i) + "\r");
    ASSERT_TRUE(host->waitFor("eh? wrong!")) << host->seen();
  }
  if (style() == HostStyle::kTelnet) {
    // The caller's own socket: hung up.
    EXPECT_TRUE(host->callerSeesEnd(15)) << host->seen();
    EXPECT_EQ(host->waitEnd(10), 0);
  } else {
    // Letting go of the link would hand the caller back to the host: the
    // door keeps it, idle, until the caller or the host ends it.
    EXPECT_EQ(host->waitEnd(8), -1) << host->seen();
    EXPECT_FALSE(host->callerSeesEnd(0.1));
    const long before = host->cpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(host->cpuTicks() - before, 10);  // a tenth of a second at most
    if (style() == HostStyle::kConnectBack) {
      host->signal(SIGHUP);
    } else {
      host->hangUp();
    }
    EXPECT_EQ(host->waitEnd(10), 0);
  }
  EXPECT_NE(readBytes(door.intruderLog()).find(kCaller), std::string::npos)
      << readBytes(door.intruderLog());
  expectRecordWithoutTime();
}

TEST_P(HostsTest, HangUpAtThePromptEndsTheDoor) {
  atPrompt();
  host->hangUp();
  EXPECT_EQ(host->waitEnd(10), 0);
  expectRecordWithoutTime();
}

TEST_P(HostsTest, HostsHangUpSignalThenTerminationEndTheDoor) {
  atPrompt();
  host->signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  host->signal(SIGTERM);
  EXPECT_EQ(host->waitEnd(10), 0);
  expectRecordWithoutTime();
}

// The caller's character set found out over the caller's own telnet socket:
// a terminal that answers the cursor question with column 2 gets UTF-8, one
// that does not answer gets code page 437.
TEST(HostCharsetTest, AutoAsksTheTerminalBeforeTheFirstScreen) {
  for (const bool answers : {true, false}) {
    support::TempDir tmp{"charset"};
    SampleDoor door;
    door.write(tmp.path(), sample::SampleOptions{});
    const fs::path node = tmp.path() / "node";
    writeBytes(node / "door32.sys", crlf({"2", "7", "38400", "Host BBS", "2", kCaller, "Lantern",
                                          "100", "60", "1", "1"}));
    HostStart s =
        hostStart(door, tmp.path(), node, HostStyle::kTelnet, {(node / "door32.sys").string()});
    s.portSuffix = ":auto";
    HostSession host(std::move(s));
    std::string why;
    ASSERT_TRUE(host.start(&why)) << why;
    ASSERT_TRUE(host.waitFor("\x1b[6n")) << host.seen();
    if (answers) host.type("\x1b[1;2R");
    // The password field's dots: U+00B7 in UTF-8, 250 in code page 437.
    const std::string dots = answers ? [] {
      std::string d;
      for (int i = 0; i < 10; ++i) d += "\xC2\xB7";
      return d;
    }() : kPasswordField;
    ASSERT_TRUE(host.waitFor(dots)) << host.seen();
    // What the question showed is cleared before the first screen (a CR
    // goes out as CR NUL until the client agrees to binary).
    const std::string& seen = host.seen();
    EXPECT_NE(seen.find("\xC3\xA9\x1b[6n"), std::string::npos);
    EXPECT_LT(seen.find("\x1b[K"), seen.find(dots));
    host.hangUp();
    EXPECT_EQ(host.waitEnd(10), 0);
  }
}

// A drop file the door cannot use leaves it knowing nothing of the caller;
// the caller still must not get back to the host unchecked. The passthru
// host's socket is one the door inherited without being told of it (the
// file that names it is the one that cannot be used): held all the same.
TEST(HostBadDropFileTest, TheCallerIsKeptOffTheHostAndNothingIsWritten) {
  for (const HostStyle style : {HostStyle::kPty, HostStyle::kPassthru, HostStyle::kTelnet,
                                HostStyle::kConnectBack}) {
    SCOPED_TRACE(static_cast<int>(style));
    support::TempDir tmp{"badhost"};
    SampleDoor door;
    door.write(tmp.path(), sample::SampleOptions{});
    const fs::path node = tmp.path() / "node";
    const std::string bad = crlf({"2", "7", "38400", "Host BBS", "2", "Bert\x1b[2JOkafor",
                                  "Lantern", "100", "60", "1", "1"});
    writeBytes(node / "door32.sys", bad);
    HostSession host(hostStart(door, tmp.path(), node, style, {(node / "door32.sys").string()}));
    std::string why;
    ASSERT_TRUE(host.start(&why)) << why;
    if (style == HostStyle::kTelnet) {
      EXPECT_TRUE(host.callerSeesEnd(10));
    } else {
      EXPECT_EQ(host.waitEnd(2), -1);
      host.hangUp();
    }
    EXPECT_EQ(host.waitEnd(10), 1);
    EXPECT_EQ(readBytes(node / "door32.sys"), bad);
    EXPECT_NE(readBytes(door.door() / "VESK.LOG").find("door32.sys line 6: control character"),
              std::string::npos)
        << readBytes(door.door() / "VESK.LOG");
  }
}

std::string nameOf(const ::testing::TestParamInfo<HostsTest::ParamType>& info) {
  static const char* const styles[] = {"Pty", "Passthru", "Telnet", "ConnectBack"};
  static const char* const drops[] = {"Door32", "DoorSys", "DorInfo"};
  return std::string(styles[static_cast<int>(std::get<0>(info.param))]) +
         drops[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(EveryHost, HostsTest,
                         ::testing::Combine(::testing::Values(HostStyle::kPty, HostStyle::kPassthru,
                                                              HostStyle::kTelnet,
                                                              HostStyle::kConnectBack),
                                            ::testing::Values(Drop::kDoor32, Drop::kDoorSys,
                                                              Drop::kDorInfo)),
                         nameOf);

}  // namespace
}  // namespace vesk::testing
