// The real program in tables of runs: each door of a table gets a sample
// system of its own, all of them run side by side (so the gate's real
// pauses are waited for once), and the checks every run gets.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "program/door_process.h"

namespace vesk::testing {

using Step = DoorProcess::Step;

inline const std::string kWrong = "eh? wrong!";
inline const std::string kBanner = "hacker protection door";
inline const std::string kCarrierLost = "Carrier lost.";
inline constexpr double kRunLimitSeconds = 40;

// A screen far larger than the socket's buffer, so the door is still
// sending it when the caller goes; `marker` starts it.
inline std::string hugeScreen(const std::string& marker) {
  std::string s = "\x1b[0m" + marker + "\r\n";
  const std::string line = std::string(78, 'x') + "\r\n";
  while (s.size() < (4u << 20)) s += line;
  return s;
}

inline Step type(std::string when, std::string keys) { return Step{std::move(when), Step::kType, std::move(keys)}; }
inline Step hangUpAfter(std::string when) { return Step{std::move(when), Step::kHangUp}; }
inline Step signalAfter(std::string when, int sig) { return Step{std::move(when), Step::kSignal, "", sig}; }
inline Step sampleConsoleAfter(std::string when) { return Step{std::move(when), Step::kSampleConsole}; }
// The caller hangs up once `when` has come and at least `seconds` have
// passed since the step before: a door that holds the line has not ended
// by then (its end comes after this step's action).
inline Step hangUpAfterHeld(std::string when, double seconds) {
  Step s{std::move(when), Step::kHangUp};
  auto since = std::make_shared<std::optional<SteadyClock::time_point>>();
  s.ready = [since, seconds] {
    if (!*since) *since = SteadyClock::now();
    return SteadyClock::now() - **since >= std::chrono::duration<double>(seconds);
  };
  return s;
}

// Three wrong tries, each typed once the door has answered the one before.
inline std::vector<Step> threeWrongTries() {
  return {type(kPasswordField, "one\r"), type(kWrong, "two\r"), type(kWrong, "three\r")};
}

// The minutes left in an EXITINFO.BBS image (0 for an image too short).
inline uint16_t minutesLeftIn(const std::string& exitInfo) {
  if (exitInfo.size() < ExitInfoRecord::kSize) return 0;
  ExitInfoRecord record;
  std::memcpy(record.data(), exitInfo.data(), ExitInfoRecord::kSize);
  return record.minutesLeft();
}

class DoorRunsTest : public ::testing::Test {
 protected:
  void TearDown() override { runs_.clear(); }

  // One door of a table: its own system in its own directory.
  struct Run {
    std::string name;
    SampleDoor system;
    std::string exitInfoBefore, userOnBefore;
    std::unique_ptr<DoorProcess> door;
    std::string port;
    bool callerGoneAtStart = false;
  };

  Run& addRun(const std::string& name, sample::SampleOptions options,
              const std::function<void(Run&)>& prepare = {}, const std::string& port = "fd",
              bool callerGoneAtStart = false) {
    auto run = std::make_unique<Run>();
    run->name = name;
    run->system.write(root_ / std::to_string(runs_.size()), options);
    if (prepare) prepare(*run);
    run->exitInfoBefore = readBytes(run->system.exitInfo());
    run->userOnBefore = readBytes(fs::path(run->system.bbs.dir) / "USERON.BBS");
    run->port = port;
    run->callerGoneAtStart = callerGoneAtStart;
    DoorOptions o = doorOptionsFor(run->system, port);
    o.callerGoneAtStart = callerGoneAtStart;
    run->door = std::make_unique<DoorProcess>(o);
    runs_.push_back(std::move(run));
    return *runs_.back();
  }

  // Gives the run's door other options (its script is set afterwards).
  void reopen(Run& r, const std::function<void(DoorOptions&)>& adjust) {
    DoorOptions o = doorOptionsFor(r.system, r.port);
    o.callerGoneAtStart = r.callerGoneAtStart;
    adjust(o);
    r.door = std::make_unique<DoorProcess>(o);
  }

  // Makes the run's EXITINFO.BBS read-only for the door (call it from the
  // run's preparation). A read-only file stops only a user who is not root:
  // under root the whole tree is given to nobody, and reopen() with
  // asExitInfoReader() then runs the door as nobody.
  void makeExitInfoReadOnly(Run& r) {
    if (geteuid() == 0) {
      // The program is a link to the build's; the door gets a copy of its
      // own before the tree changes hands.
      const fs::path program = r.system.door() / "tolvarin";
      fs::remove(program);
      fs::copy_file(fs::path(VESK_BINARY_DIR) / "tolvarin", program);
      for (const auto& e : fs::recursive_directory_iterator(r.system.root)) {
        ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0);
      }
      ASSERT_EQ(chown(r.system.root.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(r.system.exitInfo(), fs::perms::owner_read | fs::perms::group_read |
                                             fs::perms::others_read);
  }
  static void asExitInfoReader(DoorOptions& o) {
    if (geteuid() == 0) o.user = kNobody;
  }
  static constexpr uid_t kNobody = 65534;

  // Starts every door, drives them all and fails the test for any that did
  // not end in time.
  void runAll(double limit = kRunLimitSeconds) {
    std::vector<DoorProcess*> doors;
    for (auto& r : runs_) {
      std::string why;
      ASSERT_TRUE(r->door->start(&why)) << r->name << ": " << why;
      doors.push_back(r->door.get());
    }
    const bool all = runDoors(doors, limit);
    for (auto& r : runs_) {
      EXPECT_TRUE(r->door->ended()) << r->name << " did not end; script steps done "
                                    << r->door->stepsDone();
    }
    ASSERT_TRUE(all);
  }

  // The checks every run gets: exit code, the console's settings, no
  // process left, and EXITINFO.BBS written back over the intended fields
  // only (or untouched when it was never read).
  void expectCleanEnd(const Run& r, int exitCode, bool exitInfoRead = true) {
    SCOPED_TRACE(r.name);
    const DoorProcess& d = *r.door;
    EXPECT_EQ(d.exitCode(), exitCode) << "standard error: "
                                      << readBytes(r.system.root / "stderr.txt");
    EXPECT_TRUE(d.consoleRestored()) << "console settings not restored";
    EXPECT_TRUE(d.groupGone()) << "a process of the door is left";
    const std::string after = readBytes(r.system.exitInfo());
    if (!exitInfoRead) {
      EXPECT_EQ(after, r.exitInfoBefore) << "EXITINFO.BBS changed though never read";
      return;
    }
    EXPECT_TRUE(exitInfoStamped(after)) << "EXITINFO.BBS not written back";
    EXPECT_EQ(after.size(), std::max<size_t>(r.exitInfoBefore.size(), ExitInfoRecord::kSize));
    const auto bad = unexpectedExitInfoChanges(r.exitInfoBefore, after);
    EXPECT_TRUE(bad.empty()) << "EXITINFO.BBS changed at offset " << bad.front();
    // The door never writes USERON.BBS on these paths.
    EXPECT_EQ(readBytes(fs::path(r.system.bbs.dir) / "USERON.BBS"), r.userOnBefore);
  }

  // A run sent `sig` at the password prompt, the console sampled first.
  void addSignalAtThePrompt(const std::string& name, int sig) {
    Run& r = addRun(name, remoteCaller());
    r.door->script({sampleConsoleAfter(kPasswordField), signalAfter("", sig)});
  }

  // A run that a signal at the prompt ended: in good order, with 0, the
  // console (really raw while the door ran) restored, and the end logged.
  void expectEndedBySignal(const Run& r) {
    EXPECT_TRUE(r.door->scriptDone());
    expectCleanEnd(r, 0);
    EXPECT_EQ(r.door->consoleWasRaw(), std::optional<bool>(true));
    EXPECT_NE(systemLog(r).find("Door ended by a termination signal."), std::string::npos);
  }

  size_t intruderLines(const Run& r) const {
    return countOf(readBytes(r.system.intruderLog()), " tries to login but failed!\r\n");
  }
  std::string systemLog(const Run& r) const { return readBytes(r.system.systemLog()); }

  support::TempDir temp_{"runs"};
  const fs::path root_ = temp_.path();
  std::vector<std::unique_ptr<Run>> runs_;
};

}  // namespace vesk::testing
