#include "session/startup.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/file_access.h"
#include "session/door_fixture.h"

namespace vesk {
namespace {

using testing::DoorTest;
using testing::fs::path;

class StartupTest : public DoorTest {};

TEST_F(StartupTest, InitRuntimeSetsPathsAndHotkeyTable) {
  initRuntime(*rt);
  EXPECT_EQ(rt->session.homeDir, door.string() + "/");
  EXPECT_EQ(rt->session.initialDir, node.string());
  EXPECT_EQ(rt->session.startDir, node.string() + "/");
  EXPECT_EQ(rt->session.portNumber, 0);
  EXPECT_EQ(rt->session.nodeNumber, 1);
  EXPECT_TRUE(rt->keys.hotkeysEnabled);
  EXPECT_FALSE(rt->clock.clockFrozen);
  EXPECT_FALSE(rt->hooks.commandHook);
  std::vector<int> filled = {16, 24, 31, 34, 35, 36, 38, 49, 72, 80};
  for (int k = 104; k <= 113; ++k) filled.push_back(k);
  for (int slot = 0; slot < DoorHooks::kHotkeySlots; ++slot) {
    bool expected = std::find(filled.begin(), filled.end(), slot) != filled.end();
    EXPECT_EQ(static_cast<bool>(rt->hooks.hotkeyProcs[slot]), expected) << "slot " << slot;
  }
}

// The terminal's codes, its screens and the sysop's keys reach the displays,
// the commands, the status line and the node messages through the calls
// initRuntime installs.
TEST_F(StartupTest, InitRuntimeConnectsTheSubsystems) {
  EXPECT_FALSE(rt->hooks.displayFile);
  initRuntime(*rt);
  EXPECT_TRUE(rt->hooks.displayFile);
  EXPECT_TRUE(rt->hooks.runCommand);
  EXPECT_TRUE(rt->hooks.showStatusPage);
  EXPECT_TRUE(rt->hooks.showNodeMessages);
}

TEST_F(StartupTest, HomeDirIsTheProgramPathUpToItsLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"tolvarin", ""},
      {"C:\\DOORS\\TOLVARIN.EXE", "C:\\DOORS\\"},
      {"/srv/bbs/doors/tolvarin", "/srv/bbs/doors/"},
  };
  for (const auto& [program, home] : cases) {
    sim.proc().programPath_ = program;
    initRuntime(*rt);
    EXPECT_EQ(rt->session.homeDir, home) << program;
  }
}

TEST_F(StartupTest, NoConfigAnywhereHaltsWithExitZero) {
  initRuntime(*rt);
  DoorExit end = endOf([&] { detectBbs(*rt); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.fatal);
  EXPECT_FALSE(rt->session.bbsFound);
  EXPECT_NE(shown().find(" \xFE No BBS system detected, halting !"), std::string::npos);
}

TEST_F(StartupTest, OldConfigVersionIsIncompatible) {
  config.setVersionId(0x1FF);
  writeConfig();
  initRuntime(*rt);
  DoorExit end = endOf([&] { detectBbs(*rt); });
  EXPECT_EQ(end.code, 0);
  EXPECT_TRUE(rt->session.configLoaded);
  EXPECT_NE(shown().find(" \xFE Incompatible Remote Access version"), std::string::npos);
}

TEST_F(StartupTest, ConfigThatCannotBeOpenedReportsBothMessages) {
  writeConfig();
  faults().openFault = [](const std::string& p, uint8_t) {
    return p.find("onfig.R") != std::string::npos ? 5 : 0;
  };
  initRuntime(*rt);
  DoorExit end = endOf([&] { detectBbs(*rt); });
  EXPECT_EQ(end.code, 0);
  const std::string out = shown();
  size_t open = out.find("\xFE Error opening CONFIG.RA!");
  size_t halt = out.find(" \xFE No BBS system detected, halting !");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(halt, std::string::npos);
  EXPECT_LT(open, halt);
}

TEST_F(StartupTest, ConfigInTheRaDirectoryIsFoundAndReadWithModem) {
  config.setMultiLine(false);
  writeConfig();
  modem.setSendBreak(true);
  modem.setConnectSuffix("/ARQ");
  writeModem();
  initRuntime(*rt);
  detectBbs(*rt);
  EXPECT_TRUE(rt->session.bbsFound);
  EXPECT_TRUE(rt->session.configLoaded);
  EXPECT_EQ(rt->session.raSystemDir, ra.string() + "/");
  EXPECT_EQ(rt->session.raConfig.bytes(), config.bytes());
  EXPECT_TRUE(rt->session.modemInfo.sendBreak());
  EXPECT_EQ(rt->session.modemInfo.connectSuffix(), "/ARQ");
  // Single-line: EXITINFO.BBS lives in the system directory.
  EXPECT_EQ(path(rt->session.exitInfoPath), ra / "EXITINFO.BBS");
}

TEST_F(StartupTest, ConfigInTheNodeDirectoryWinsAndItsSysPathRules) {
  // CONFIG.RA in the current (node) directory names ra/; the one in RA's
  // directory names another system.
  config.setMultiLine(true);
  testing::writeBytes(node / "config.ra", testing::imageOf(config));
  RaConfigRecord other = config;
  other.setSysPath("/nowhere/");
  sim.proc().env["RA"] = (root / "other").string();
  testing::writeBytes(root / "other" / "CONFIG.RA", testing::imageOf(other));
  initRuntime(*rt);
  rt->session.exitInfoPath = (node / "EXITINFO.BBS").string();  // as the door open sets it
  detectBbs(*rt);
  EXPECT_TRUE(rt->session.bbsFound);
  EXPECT_EQ(rt->session.raSystemDir, ra.string() + "/");
  // Multi-line: EXITINFO.BBS stays in the node's directory.
  EXPECT_EQ(path(rt->session.exitInfoPath), node / "EXITINFO.BBS");
}

TEST_F(StartupTest, ConfigInTheCurrentDirectoryIsFoundWithRaUnset) {
  sim.proc().env.erase("RA");
  testing::writeBytes(node / "CONFIG.RA", testing::imageOf(config));
  initRuntime(*rt);
  detectBbs(*rt);
  EXPECT_TRUE(rt->session.bbsFound);
  EXPECT_EQ(rt->session.raSystemDir, ra.string() + "/");
}

TEST_F(StartupTest, ShortConfigKeepsPresetsAndZeros) {
  std::string bytes = testing::imageOf(config).substr(0, 1200);  // sysPath whole, no more
  testing::writeBytes(ra / "CONFIG.RA", bytes);
  writeModem();
  initRuntime(*rt);
  rt->session.raConfig.setStatusBack(7);
  rt->session.raConfig.setLogPath("/preset.log");
  detectBbs(*rt);
  EXPECT_TRUE(rt->session.configLoaded);
  EXPECT_EQ(rt->session.raConfig.statusBack(), 7);
  EXPECT_EQ(rt->session.raConfig.logPath(), "/preset.log");
  EXPECT_FALSE(rt->session.raConfig.multiLine());
}

TEST_F(StartupTest, MissingModemIsReportedAndTheSessionGoesOn) {
  writeConfig();
  initRuntime(*rt);
  rt->session.modemInfo.setSendBreak(true);
  rt->session.modemInfo.clear();
  detectBbs(*rt);
  EXPECT_TRUE(rt->session.bbsFound);
  EXPECT_NE(shown().find("\xFE Error opening MODEM.RA"), std::string::npos);
  EXPECT_FALSE(rt->session.modemInfo.sendBreak());
}

TEST_F(StartupTest, BbsFileExistsCountsDirectoriesAndFallsBackToTheVariable) {
  initRuntime(*rt);
  testing::fs::create_directories(ra / "MSGBASE");
  EXPECT_TRUE(bbsFileExists(*rt, "msgbase", "RA"));
  EXPECT_FALSE(bbsFileExists(*rt, "msgbase", "NO_SUCH_VARIABLE"));
  testing::writeBytes(node / "HERE.TXT", "x");
  EXPECT_TRUE(bbsFileExists(*rt, "here.txt", "NO_SUCH_VARIABLE"));
  sim.proc().env["EMPTY"] = "";
  EXPECT_FALSE(bbsFileExists(*rt, "nothing.txt", "EMPTY"));
}

TEST_F(StartupTest, ReadExitInfoRaisesZeroMinutesAndTakesTerminalFlags) {
  exitInfo.setMinutesLeft(0);
  exitInfo.setAttribute(0x08);
  exitInfo.setAttribute2(0x02);
  writeExitInfoFile(ra);
  initRuntime(*rt);
  rt->session.exitInfoPath = (ra / "EXITINFO.BBS").string();
  readExitInfo(*rt);
  EXPECT_TRUE(rt->session.exitInfoLoaded);
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 1);
  EXPECT_TRUE(rt->terminal.ansiOn);
  EXPECT_TRUE(rt->terminal.avatarOn);
  EXPECT_EQ(rt->session.exitInfo.name(), "Jane Caller");
}

// A record shorter than its 2363 bytes (a BBS that writes less of it) is
// read as far as it goes; the rest reads as zeros.
TEST_F(StartupTest, ExitInfoCutShortIsReadAsFarAsItGoes) {
  exitInfo.setMinutesLeft(42);
  writeExitInfoFile(ra);
  testing::fs::resize_file(ra / "EXITINFO.BBS", ExitInfoRecord::kSize - 100);
  initRuntime(*rt);
  rt->session.exitInfoPath = (ra / "EXITINFO.BBS").string();
  readExitInfo(*rt);
  EXPECT_TRUE(rt->session.exitInfoLoaded);
  EXPECT_EQ(rt->session.exitInfo.name(), "Jane Caller");
  EXPECT_EQ(rt->session.exitInfo.minutesLeft(), 42);
  EXPECT_EQ(rt->session.exitInfo.data()[ExitInfoRecord::kSize - 1], 0);
}

TEST_F(StartupTest, UnreadableExitInfoEndsWithZero) {
  initRuntime(*rt);
  rt->session.exitInfoPath = (ra / "EXITINFO.BBS").string();
  DoorExit end = endOf([&] { readExitInfo(*rt); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(rt->session.exitInfoLoaded);
  EXPECT_NE(shown().find("\xFE Error opening EXITINFO.BBS! (READ)"), std::string::npos);
}

TEST_F(StartupTest, ReadNodeInfoTakesPortAndTheLastMatchingUserOnRecord) {
  writeDorInfo(ra, "COM2");
  writeUserOn({userOnFor("Someone Else", 1), userOnFor("Jane Caller", 4, 2400),
               userOnFor("Another", 2)});
  initRuntime(*rt);
  rt->session.raSystemDir = ra.string() + "/";
  rt->session.exitInfo = exitInfo;
  readNodeInfo(*rt);
  EXPECT_EQ(rt->session.portNumber, 2);
  EXPECT_EQ(rt->session.userOnIndex, 1);
  EXPECT_EQ(rt->session.nodeNumber, 4);
  EXPECT_TRUE(rt->session.userOnFound);
  EXPECT_EQ(rt->session.userOn.baud(), 2400);
}

// However long USERON.BBS is (a huge file planted at its name), the search
// through it does not outlast the host's request to end.
TEST_F(StartupTest, ATerminationRequestEndsTheSearchOfUserOn) {
  writeUserOn({userOnFor("Someone Else", 1), userOnFor("Jane Caller", 4, 2400)});
  initRuntime(*rt);
  rt->session.raSystemDir = ra.string() + "/";
  rt->session.exitInfo = exitInfo;
  sim.proc().terminate = true;
  DoorExit end = endOf([&] { readNodeInfo(*rt); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(rt->session.userOnFound);
}

// A USERON.BBS that does not open (a directory, a name two entries answer
// to) is passed over as a missing one is.
TEST_F(StartupTest, AUserOnThatDoesNotOpenIsPassedOver) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a directory", [&] { testing::fs::create_directory(ra / "USERON.BBS"); }},
      {"a case twin",
       [&] {
         writeUserOn({userOnFor("Jane Caller", 4, 2400)});
         testing::fs::copy_file(ra / "USERON.BBS", ra / "UserOn.BBS");
       }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    testing::fs::remove_all(ra / "USERON.BBS");
    testing::fs::remove_all(ra / "UserOn.BBS");
    plant();
    initRuntime(*rt);
    rt->session.raSystemDir = ra.string() + "/";
    rt->session.exitInfo = exitInfo;
    readNodeInfo(*rt);
    EXPECT_EQ(rt->session.nodeNumber, 1);
    EXPECT_FALSE(rt->session.userOnFound);
  }
}

TEST_F(StartupTest, ReadNodeInfoWithoutFilesKeepsDefaults) {
  writeUserOn({userOnFor("Someone Else", 5)});
  initRuntime(*rt);
  rt->session.raSystemDir = ra.string() + "/";
  rt->session.exitInfo = exitInfo;
  readNodeInfo(*rt);
  EXPECT_EQ(rt->session.portNumber, 0);
  EXPECT_EQ(rt->session.nodeNumber, 1);
  EXPECT_EQ(rt->session.userOnIndex, 0);
  EXPECT_FALSE(rt->session.userOnFound);
  EXPECT_EQ(rt->session.userOn.name(), "");
}

TEST_F(StartupTest, MultiLineDropFileComesFromTheNodeDirectory) {
  writeDorInfo(ra, "COM1");
  writeDorInfo(node, "COM3");
  initRuntime(*rt);
  rt->session.raSystemDir = ra.string() + "/";
  rt->session.raConfig.setMultiLine(true);
  readNodeInfo(*rt);
  EXPECT_EQ(rt->session.portNumber, 3);
  rt->session.raConfig.setMultiLine(false);
  readNodeInfo(*rt);
  EXPECT_EQ(rt->session.portNumber, 1);
}

TEST_F(StartupTest, ShortFourthDorInfoLineLeavesThePort) {
  testing::writeBytes(ra / "DORINFO1.DEF", "A\r\nB\r\nC\r\nCO\r\n");
  initRuntime(*rt);
  rt->session.raSystemDir = ra.string() + "/";
  rt->session.portNumber = 7;
  readNodeInfo(*rt);
  EXPECT_EQ(rt->session.portNumber, 7);
}

// The whole door open; needs the text device, the status line, the language
// file and the node files.
TEST_F(StartupTest, OpenDoorForARemoteCaller) {
  exitInfo.setBaud(19200);
  exitInfo.setAttribute(0x08);
  exitInfo.setStatusPage(3);
  writeSystem();
  sim.linkPort = 1;  // COM2
  initRuntime(*rt);
  openDoor(*rt);
  EXPECT_TRUE(rt->session.doorOpen);
  EXPECT_TRUE(rt->session.exitInfoLoaded);
  EXPECT_FALSE(rt->session.localLogin);
  EXPECT_TRUE(rt->terminal.ansiOn);
  EXPECT_EQ(rt->session.portNumber, 2);
  EXPECT_EQ(rt->session.nodeNumber, 3);
  EXPECT_EQ(rt->link.comPort, 1);
  EXPECT_TRUE(sim.line.open);
  EXPECT_TRUE(rt->hooks.timeWarningHook);
  EXPECT_TRUE(rt->hooks.inactivityHook);
  EXPECT_EQ(rt->session.fileMode, 2);
  EXPECT_EQ(rt->session.shellEnterText.substr(0, 2), "\r\n");
}

TEST_F(StartupTest, OpenDoorForALocalCallerStartsNoLink) {
  writeSystem();
  initRuntime(*rt);
  openDoor(*rt);
  EXPECT_TRUE(rt->session.localLogin);
  EXPECT_EQ(sim.line.opens, 0);
}

}  // namespace
}  // namespace vesk
