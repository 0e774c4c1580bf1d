// The real program under faults: a caller who drops the line at every stage
// of the gate, termination signals at the prompt, an EXITINFO.BBS that
// cannot be written back, and BBS files cut short. Every run must end with
// its documented exit code, hand EXITINFO.BBS back whole whenever it was
// read, put the sysop's terminal back as it was and leave no process
// behind. The doors of a table run side by side, so the gate's real pauses
// (3 s after a wrong password, 5 s on the banner) are waited for only once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program/door_runs.h"

namespace vesk::testing {
namespace {

class FaultsTest : public DoorRunsTest {};

// The caller goes at each stage of the gate. Every end is the runtime's own
// (exit code 0) with the caller's record handed back.
TEST_F(FaultsTest, CallerDisconnectsAtEveryStage) {
  struct Stage {
    std::string name;
    std::vector<Step> steps;
    std::function<void(Run&)> prepare;
    std::string port = "fd";
    bool goneAtStart = false;
    bool intruder = false;  // the attempt belongs in the intruder log
  };
  auto hugeGateScreen = [](Run& r) { writeBytes(r.system.door() / "tolvarin.ans", hugeScreen("GATE-SCREEN")); };
  auto hugeFarewell = [](Run& r) { writeBytes(r.system.door() / "bye.ans", hugeScreen("FAREWELL")); };
  std::vector<Stage> stages = {
      {"start-up", {}, {}, "fd", true},
      {"start-up telnet", {}, {}, "telnet", true},
      {"screen display", {hangUpAfter("GATE-SCREEN")}, hugeGateScreen},
      {"typing", {type(kPasswordField, "s3s"), hangUpAfter("*")}},
      {"typing telnet", {type(kPasswordField, "s3s"), hangUpAfter("*")}, {}, "telnet"},
      // A caller who leaves after a wrong try is on record as an intruder.
      {"first wrong-password pause", {type(kPasswordField, "nope\r"), hangUpAfter(kWrong)}, {},
       "fd", false, true},
      {"third wrong-password pause", [] {
         auto s = threeWrongTries();
         s.push_back(hangUpAfter(kWrong));
         return s;
       }(), {}, "fd", false, true},
      {"farewell screen", [] {
         auto s = threeWrongTries();
         s.push_back(hangUpAfter("FAREWELL"));
         return s;
       }(), hugeFarewell, "fd", false, true},
      {"pause after the farewell screen", [] {
         auto s = threeWrongTries();
         s.push_back(hangUpAfter("Goodbye."));
         return s;
       }(), {}, "fd", false, true},
      {"granted", {type(kPasswordField, "s3same\r"), hangUpAfter("granted :)")}},
      {"banner", {type(kPasswordField, "s3same\r"), hangUpAfter(kBanner)}},
      {"banner telnet", {type(kPasswordField, std::string("s3same\r\0", 8)), hangUpAfter(kBanner)},
       {}, "telnet"},
  };
  for (const Stage& s : stages) {
    Run& r = addRun(s.name, remoteCaller(), s.prepare, s.port, s.goneAtStart);
    r.door->script(s.steps);
  }
  runAll();

  for (size_t i = 0; i < stages.size(); ++i) {
    const Stage& s = stages[i];
    const Run& r = *runs_[i];
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(r.door->scriptDone()) << "stopped at step " << r.door->stepsDone();
    expectCleanEnd(r, 0);
    EXPECT_EQ(intruderLines(r), s.intruder ? 1u : 0u);
    // Ended by the dropped line. After "granted :)" the gate only writes
    // and pauses, then ends by itself; the dropped line needs no notice.
    if (s.name.rfind("banner", 0) != 0 && s.name != "granted") {
      EXPECT_NE(systemLog(r).find(kCarrierLost), std::string::npos) << systemLog(r);
    }
    EXPECT_EQ(r.door->fromDoor().find("s3same"), std::string::npos);
    // Only a caller who passed goes back with time left.
    const bool passed = s.name == "granted" || s.name.rfind("banner", 0) == 0;
    EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())) != 0, passed);
  }
}

// SIGHUP (the BBS's "the caller hung up") and SIGTERM at the password
// prompt end the door at once, in good order; so does SIGTERM during the
// banner after a pass, where the caller keeps their time.
TEST_F(FaultsTest, TerminationSignalsAtThePromptEndTheDoorInGoodOrder) {
  for (int sig : {SIGHUP, SIGTERM}) addSignalAtThePrompt(sig == SIGHUP ? "SIGHUP" : "SIGTERM", sig);
  Run& banner = addRun("SIGTERM during the banner", remoteCaller());
  banner.door->script({type(kPasswordField, "s3same\r"), sampleConsoleAfter(kBanner),
                       signalAfter("", SIGTERM)});
  runAll();
  for (const auto& r : runs_) {
    SCOPED_TRACE(r->name);
    expectEndedBySignal(*r);
    // Promptly, not at the next timeout: within about a second.
    EXPECT_LT(r->door->secondsSinceLastAction(), 2.0);
    EXPECT_EQ(intruderLines(*r), 0u);
  }
  EXPECT_NE(minutesLeftIn(readBytes(banner.system.exitInfo())), 0);
}

// EXITINFO.BBS that cannot be written: read-only, or its node's directory
// gone after the challenge began. The door says so and ends with 0; nothing
// else is written in its place. A read-only one cannot even take the no
// time the challenge writes ahead, so the caller is hung up before a try.
TEST_F(FaultsTest, ExitInfoThatCannotBeWrittenBack) {
  Run& readOnly = addRun("read-only", remoteCaller(), [&](Run& r) { makeExitInfoReadOnly(r); });
  reopen(readOnly, [](DoorOptions& o) {
    asExitInfoReader(o);
    o.hostKeepsLink = true;
  });

  sample::SampleOptions multi = remoteCaller();
  multi.multiLine = true;
  Run& gone = addRun("directory gone", multi);
  const fs::path nodeDir = gone.system.startDir();
  // The node's directory (the door's current one, holding EXITINFO.BBS)
  // goes while the caller is at the prompt.
  gone.door->script({Step{kPasswordField, Step::kRun, "", 0, [nodeDir] { fs::remove_all(nodeDir); }},
                     type("", "s3same\r")});
  runAll();

  EXPECT_EQ(readOnly.door->fromDoor().find(kPasswordField), std::string::npos);
  EXPECT_TRUE(readOnly.door->callerSeesEnd()) << "the line was not hung up";
  EXPECT_NE(systemLog(readOnly).find("EXITINFO.BBS cannot be written ahead with no time left: "
                                     "the caller is hung up."),
            std::string::npos);
  EXPECT_NE(gone.door->fromDoor().find("granted :)"), std::string::npos);
  EXPECT_TRUE(gone.door->scriptDone());
  for (const Run* r : {&readOnly, &gone}) {
    SCOPED_TRACE(r->name);
    EXPECT_EQ(r->door->exitCode(), 0);
    EXPECT_TRUE(r->door->consoleRestored());
    EXPECT_TRUE(r->door->groupGone());
    // The link is released before the write-back: the message is the
    // sysop's.
    EXPECT_NE(r->door->console().find("Please check this out and run again."), std::string::npos);
  }
  EXPECT_EQ(readBytes(readOnly.system.exitInfo()), readOnly.exitInfoBefore);
  // Nothing was made in the gone directory's place, nor anywhere else.
  EXPECT_FALSE(fs::exists(nodeDir));
  EXPECT_FALSE(fs::exists(fs::path(gone.system.bbs.dir) / "EXITINFO.BBS"));
}

// Every file of the system cut to the lengths that matter: empty, one
// byte, one byte short of a record, a record and a part. The caller is on
// a line and gives the password when the field comes.
TEST_F(FaultsTest, BbsFilesCutShort) {
  struct Cut {
    std::string file;  // in the BBS directory, or "door/" + a gate file
    size_t length;
    int exitCode;
    bool exitInfoRead = true;
  };
  const size_t config = RaConfigRecord::kSize, modem = ModemRecord::kSize,
               exitInfo = ExitInfoRecord::kSize, user = RaUserRecord::kSize,
               userOn = UserOnRecord::kSize, language = LanguageRecord::kSize,
               limits = LimitsRecord::kSize;
  const std::vector<Cut> cuts = {
      // CONFIG.RA: no version, so no RemoteAccess 2.x; one byte short of
      // the record the gate reads whole is a read past the end.
      {"CONFIG.RA", 0, 0, false},
      {"CONFIG.RA", 1, 0, false},
      {"CONFIG.RA", config - 1, 100},
      {"CONFIG.RA", config + 17, 0},
      // MODEM.RA and the language and limit records are read as far as
      // they go, or replaced by defaults.
      {"MODEM.RA", 0, 0},
      {"MODEM.RA", 1, 0},
      {"MODEM.RA", modem - 1, 0},
      {"MODEM.RA", modem + 5, 0},
      {"LANGUAGE.RA", 0, 0},
      {"LANGUAGE.RA", 1, 0},
      {"LANGUAGE.RA", language - 1, 0},
      {"LANGUAGE.RA", language + 9, 0},
      // A language file without its two-byte text count cannot be used.
      {"ENGLISH.RAL", 0, 100},
      {"ENGLISH.RAL", 1, 100},
      {"ENGLISH.RAL", 700, 0},
      {"LIMITS.RA", 0, 0},
      {"LIMITS.RA", 1, 0},
      {"LIMITS.RA", limits - 1, 0},
      {"LIMITS.RA", 4 * limits + 3, 0},
      // EXITINFO.BBS: a short record is read as far as it goes (the rest
      // as zeros) and written back whole; a longer file keeps its tail.
      {"EXITINFO.BBS", 0, 0},
      {"EXITINFO.BBS", 1, 0},
      {"EXITINFO.BBS", exitInfo - 1, 0},
      {"EXITINFO.BBS", exitInfo + 100, 0},
      // USERS.BBS: without one whole record its first read is past its
      // end, the fatal error 100. The caller is the second record; a
      // partial last record (a user being appended) is not read, and a
      // file without the caller falls back on the record in EXITINFO.BBS.
      {"USERS.BBS", 0, 100},
      {"USERS.BBS", 1, 100},
      {"USERS.BBS", user - 1, 100},
      {"USERS.BBS", user + 500, 0},
      {"USERS.BBS", user, 0},
      {"USERS.BBS", 2 * user, 0},
      {"USERS.BBS", 5 * user + 7, 0},
      // USERON.BBS: without the caller's record the name and baud come
      // from EXITINFO.BBS, so the caller is still challenged.
      {"USERON.BBS", 0, 0},
      {"USERON.BBS", 1, 0},
      {"USERON.BBS", userOn - 1, 0},
      {"USERON.BBS", userOn + 50, 0},
      {"DORINFO1.DEF", 0, 0},
      {"DORINFO1.DEF", 45, 0},  // inside its fourth line, "COM"
      // The gate's files: an empty configuration has no passwords.
      {"door/tolvarin.cfg", 0, 0},
      {"door/tolvarin.cfg", 1, 0},
      {"door/tolvarin.ans", 0, 0},
      {"door/tolvarin.ans", 3, 0},  // inside an escape sequence
  };
  for (const Cut& c : cuts) {
    Run& r = addRun(c.file + " cut to " + std::to_string(c.length), remoteCaller(), [&](Run& run) {
      const fs::path path = c.file.rfind("door/", 0) == 0
                                ? run.system.root / c.file
                                : fs::path(run.system.bbs.dir) / c.file;
      std::string bytes = readBytes(path);
      ASSERT_FALSE(bytes.empty()) << path;
      bytes.resize(c.length, '\x5A');  // a longer file gets a partial record of filler
      writeBytes(path, bytes);
    });
    r.door->script({type(kPasswordField, "s3same\r")});
  }
  runAll();
  for (size_t i = 0; i < cuts.size(); ++i) {
    const Run& r = *runs_[i];
    expectCleanEnd(r, cuts[i].exitCode, cuts[i].exitInfoRead);
    SCOPED_TRACE(r.name);
    // Nothing the files held let a caller through without the password.
    if (r.door->fromDoor().find(kPasswordField) != std::string::npos) {
      EXPECT_TRUE(r.door->scriptDone());
    }
    EXPECT_EQ(intruderLines(r), 0u);
    if (cuts[i].exitCode >= 100) {
      EXPECT_NE(systemLog(r).find("Runtime error " + std::to_string(cuts[i].exitCode) + " at "),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vesk::testing
