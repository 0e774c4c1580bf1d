// The real program on a system where another local account has been at the
// files: a FIFO in place of each file the door opens (which would block
// open(2) for good), and links planted in the shared BBS directory pointing
// at the gate's password table. The door must never block, never show or
// change what a link points at, and never let the caller through without
// the password.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "program/door_runs.h"

namespace vesk::testing {
namespace {

const std::string kGranted = "granted :)";

void replaceWithFifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0) << p;
}

// Applies `change` to every whole record of type R in a file's `bytes`.
template <class R, class Change>
void changeEachRecord(std::string& bytes, Change change) {
  for (size_t at = 0; at + R::kSize <= bytes.size(); at += R::kSize) {
    R r;
    std::memcpy(r.data(), bytes.data() + at, R::kSize);
    change(r);
    std::memcpy(bytes.data() + at, r.data(), R::kSize);
  }
}

using HostileFilesTest = DoorRunsTest;

// How a run with a hostile file ends, when the door cannot use the file.
enum class End {
  // The file is not needed for the challenge: the caller meets it and is
  // sent away after three wrong tries.
  kChallenged,
  // The gate cannot finish its check: the record goes back with no time
  // left, so the BBS ends the call.
  kNoTimeLeft,
  // No BBS to speak of (neither the caller's record nor the BBS's
  // configuration can be read): the door ends at once, before the caller
  // could give anything.
  kNoBbs,
};

// A FIFO at each file the door opens. Without a writer, open(2) of a FIFO
// waits for one for ever, where neither the caller's hang-up nor SIGTERM
// reaches the door. Now every such file is refused as not a regular file,
// and the door goes on without it or fails closed, promptly. (DORINFO1.DEF
// is skipped only when it is not there at all: one that is there and
// refused is a fatal error. USERON.BBS is passed over either way: the
// caller's name and speed then come from EXITINFO.BBS.)
TEST_F(HostileFilesTest, AFifoAtAnyFileNeverBlocksTheDoor) {
  struct Case {
    std::string name;
    std::function<fs::path(const SampleDoor&)> where;
    End end;
    // A multi-line system, where the door takes the node's messages over
    // (and so removes what it found under their name).
    bool multiLine = false;
  };
  const std::vector<Case> cases = {
      {"EXITINFO.BBS", [](const SampleDoor& s) { return s.exitInfo(); }, End::kNoBbs},
      {"DORINFO1.DEF", [](const SampleDoor& s) { return s.startDir() / "DORINFO1.DEF"; },
       End::kNoTimeLeft},
      {"CONFIG.RA", [](const SampleDoor& s) { return fs::path(s.bbs.dir) / "CONFIG.RA"; },
       End::kNoBbs},
      {"USERON.BBS", [](const SampleDoor& s) { return fs::path(s.bbs.dir) / "USERON.BBS"; },
       End::kChallenged},
      {"language file", [](const SampleDoor& s) { return fs::path(s.bbs.dir) / "ENGLISH.RAL"; },
       End::kChallenged},
      {"system log", [](const SampleDoor& s) { return s.systemLog(); }, End::kChallenged},
      {"tolvarin.cfg", [](const SampleDoor& s) { return s.door() / "tolvarin.cfg"; },
       End::kNoTimeLeft},
      {"tolvarin.log", [](const SampleDoor& s) { return s.intruderLog(); }, End::kNoTimeLeft},
      {"gate screen", [](const SampleDoor& s) { return s.door() / "tolvarin.ans"; },
       End::kChallenged},
      {"farewell screen", [](const SampleDoor& s) { return s.door() / "bye.ans"; },
       End::kChallenged},
      {"node message", [](const SampleDoor& s) { return fs::path(s.bbs.dir) / "NODE1.RA"; },
       End::kChallenged, true},
  };
  for (const Case& c : cases) {
    // The FIFO goes in after the run has taken its copies of the records.
    sample::SampleOptions options = remoteCaller();
    options.multiLine = c.multiLine;
    Run& r = addRun(c.name, options);
    replaceWithFifo(c.where(r.system));
    r.door->script(threeWrongTries());
  }
  runAll();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Run& r = *runs_[i];
    SCOPED_TRACE(c.name);
    const DoorProcess& d = *r.door;
    const std::string stderrText = readBytes(r.system.root / "stderr.txt");
    EXPECT_LT(d.exitCode(), 128) << "killed by a signal; standard error: " << stderrText;
    EXPECT_TRUE(d.consoleRestored());
    EXPECT_TRUE(d.groupGone());
    EXPECT_EQ(d.fromDoor().find(kGranted), std::string::npos);
    // The FIFO is still a FIFO: the door made nothing in its place. (Read
    // nothing through it here: the test would block in its open.) A node
    // message's is taken over, found to be no file and removed.
    if (c.multiLine) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.where(r.system))));
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(r.system.bbs.dir) / "NODE1.SHW")));
    } else {
      ASSERT_TRUE(fs::is_fifo(c.where(r.system)));
    }
    switch (c.end) {
      case End::kChallenged:
        EXPECT_TRUE(d.scriptDone()) << "no challenge; standard error: " << stderrText;
        EXPECT_EQ(d.exitCode(), 0) << stderrText;
        // Sent away after the third try's 3-second pause and the farewell.
        EXPECT_LT(d.secondsSinceLastAction(), 12.0);
        break;
      case End::kNoTimeLeft:
        EXPECT_EQ(d.stepsDone(), 0u);
        EXPECT_LT(d.secondsToEnd(), 5.0);
        EXPECT_NE(d.exitCode(), 0);
        EXPECT_TRUE(exitInfoStamped(readBytes(r.system.exitInfo()))) << stderrText;
        EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0) << stderrText;
        break;
      case End::kNoBbs:
        EXPECT_EQ(d.stepsDone(), 0u);
        EXPECT_LT(d.secondsToEnd(), 5.0);
        EXPECT_EQ(d.fromDoor().find(kPasswordField), std::string::npos);
        break;
    }
  }
}

// Links that another local account planted in the shared BBS directory,
// pointing at the gate's password table (readable only by the BBS's user):
// the activity line UserDoes.<n> would replace the table with one line and
// let the caller through, the node message would show the passwords on the
// caller's screen. The table stays as it was, its text never reaches the
// caller, and the caller still needs the password.
TEST_F(HostileFilesTest, LinksPlantedInTheNodeDirectory) {
  std::string table;
  sample::SampleOptions multiLine = remoteCaller();
  multiLine.multiLine = true;
  Run& r = addRun("links", multiLine, [&](Run& run) {
    const fs::path cfg = run.system.door() / "tolvarin.cfg";
    fs::permissions(cfg, fs::perms::owner_read | fs::perms::owner_write);
    table = readBytes(cfg);
    const fs::path nodeDir = run.system.bbs.dir;
    fs::create_symlink(cfg, nodeDir / "UserDoes.1");
    fs::create_symlink(cfg, nodeDir / "NODE1.RA");
  });
  r.door->script(threeWrongTries());
  runAll();
  const DoorProcess& d = *r.door;
  EXPECT_TRUE(d.scriptDone()) << "standard error: " << readBytes(r.system.root / "stderr.txt");
  EXPECT_EQ(d.exitCode(), 0);
  EXPECT_EQ(d.fromDoor().find(kGranted), std::string::npos);
  EXPECT_EQ(d.fromDoor().find(r.system.password), std::string::npos);
  EXPECT_EQ(d.console().find(r.system.password), std::string::npos);
  EXPECT_EQ(readBytes(r.system.door() / "tolvarin.cfg"), table);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.system.door() / "tolvarin.cfg")));
}

// Another account plants a case variant beside one of the BBS's files: a
// users.bbs that puts the caller at a level without a password, a
// UserOn.BBS that makes the caller local (whom the gate does not
// challenge). The door takes neither the planted file nor the BBS's for
// the name both answer to. Without USERS.BBS it cannot go on: it ends
// before the password field and the caller goes back with no time.
// USERON.BBS it passes over, judging the caller by EXITINFO.BBS: the caller
// is challenged, and leaving at the prompt leaves them no time.
TEST_F(HostileFilesTest, ACaseVariantPlantedBesideABbsFileLetsNobodyThrough) {
  struct Case {
    std::string name, file, planted;
    bool alwaysCheck;
    std::function<void(std::string&)> patch;
    bool challenged;
  };
  const std::vector<Case> cases = {
      {"users.bbs", "USERS.BBS", "users.bbs", true,
       [](std::string& bytes) {
         changeEachRecord<RaUserRecord>(bytes, [](RaUserRecord& r) { r.setSecurity(5); });
       },
       false},
      {"UserOn.BBS", "USERON.BBS", "UserOn.BBS", false,
       [](std::string& bytes) {
         changeEachRecord<UserOnRecord>(bytes, [](UserOnRecord& r) { r.setBaud(0); });
       },
       true},
  };
  for (const Case& c : cases) {
    sample::SampleOptions options = remoteCaller();
    options.alwaysCheck = c.alwaysCheck;
    Run& r = addRun(c.name, options, [&](Run& run) {
      const fs::path dir = run.system.bbs.dir;
      std::string bytes = readBytes(dir / c.file);
      c.patch(bytes);
      writeBytes(dir / c.planted, bytes);
    });
    r.door->script({hangUpAfter(kPasswordField)});
  }
  runAll();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Run& r = *runs_[i];
    SCOPED_TRACE(cases[i].name);
    const DoorProcess& d = *r.door;
    EXPECT_EQ(d.stepsDone(), cases[i].challenged ? 1u : 0u);
    EXPECT_EQ(d.fromDoor().find(kPasswordField) != std::string::npos, cases[i].challenged);
    EXPECT_EQ(d.fromDoor().find(kBanner), std::string::npos);
    if (!cases[i].challenged) {
      EXPECT_NE(d.exitCode(), 0);
    }
    EXPECT_LT(d.exitCode(), 128);
    EXPECT_EQ(minutesLeftIn(readBytes(r.system.exitInfo())), 0);
  }
}

// A link at EXITINFO.BBS, at the system log and at the intruder log: the
// door never writes the file one points at.
TEST_F(HostileFilesTest, NoWriteGoesThroughAPlantedLink) {
  struct Case {
    std::string name;
    std::function<fs::path(const SampleDoor&)> where;
  };
  const std::vector<Case> cases = {
      {"EXITINFO.BBS", [](const SampleDoor& s) { return s.exitInfo(); }},
      {"system log", [](const SampleDoor& s) { return s.systemLog(); }},
      {"tolvarin.log", [](const SampleDoor& s) { return s.intruderLog(); }},
  };
  const std::string victimText = "another account's file\r\n";
  for (const Case& c : cases) {
    Run& run = addRun(c.name, remoteCaller(), [&](Run& r) {
      const fs::path victim = r.system.root / "victim";
      writeBytes(victim, victimText);
      const fs::path at = c.where(r.system);
      // The record the link stands for keeps its content where the door
      // reads it through the link.
      if (fs::exists(at)) fs::copy_file(at, victim, fs::copy_options::overwrite_existing);
      writeBytes(r.system.root / "victim.before", readBytes(victim));
      fs::remove(at);
      fs::create_symlink(victim, at);
    });
    // The caller leaves at the prompt: the door logs the lost carrier and
    // writes the record back.
    run.door->script({Step{kPasswordField, Step::kHangUp}});
  }
  runAll();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Run& r = *runs_[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_LT(r.door->exitCode(), 128);
    EXPECT_EQ(r.door->fromDoor().find(kGranted), std::string::npos);
    EXPECT_TRUE(readBytes(r.system.root / "victim") == readBytes(r.system.root / "victim.before"))
        << "the file behind the link was written";
    EXPECT_TRUE(fs::is_symlink(cases[i].where(r.system)));
  }
}

}  // namespace
}  // namespace vesk::testing
