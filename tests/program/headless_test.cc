// The real program on a node without a console (--console none), as daemons
// run doors: a message that ends the door must still reach the sysop, on
// standard error (and the system's log), and a door nobody can type to
// must not wait for a key.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program/door_runs.h"
#include "support/drop_file_texts.h"

namespace vesk::testing {
namespace {

class HeadlessTest : public DoorRunsTest {};

TEST_F(HeadlessTest, EveryMessageThatEndsTheDoorIsOnStandardError) {
  struct Case {
    std::string name;
    sample::SampleOptions caller;
    std::function<void(Run&)> breakIt;
    std::function<void(DoorOptions&)> adjust;
    std::string message;  // after "tolvarin: "; a path is added to some below
    int exitCode;
  };
  sample::SampleOptions local;  // at the BBS's own keyboard: baud 0
  // A host of its own: no RemoteAccess system where the door runs (the
  // node's directory, RA unset).
  sample::SampleOptions dropHost = remoteCaller();
  dropHost.multiLine = true;
  const std::vector<Case> cases = {
      {"tolvarin.cfg missing", remoteCaller(),
       [](Run& r) { fs::remove(r.system.door() / "tolvarin.cfg"); }, {}, "error! ", 1},
      {"no usable link", remoteCaller(), {},
       [](DoorOptions& o) {
         o.port.clear();
         o.arguments = {"--port", "fd:99"};
       },
       "Unable to initialize fossil driver!!", 0},
      {"EXITINFO.BBS missing", remoteCaller(), [](Run& r) { fs::remove(r.system.exitInfo()); },
       {}, "Error opening EXITINFO.BBS! (READ)", 0},
      {"a local caller with no console", local, {}, [](DoorOptions& o) { o.port.clear(); },
       "Neither a console nor a caller's line: no key can come, the door ends.", 0},
      {"a drop file that cannot be used", dropHost,
       [](Run& r) {
         support::DropCaller caller;
         caller.minutes = "lots";
         writeBytes(r.system.startDir() / "DOOR32.SYS",
                    support::joinLines(support::door32Lines(caller, "0", "0")));
       },
       [](DoorOptions& o) {
         o.ra.clear();
         o.arguments = {"--dropfile", "DOOR32.SYS"};
         o.callerGoneAtStart = true;  // the line the door holds for a refusal
       },
       "Error in the drop file: ", 1},
      {"EXITINFO.BBS read-only", remoteCaller(), [this](Run& r) { makeExitInfoReadOnly(r); },
       asExitInfoReader, "Error while opening: ", 0},
  };
  for (const Case& c : cases) {
    Run& r = addRun(c.name, c.caller, c.breakIt);
    reopen(r, [&](DoorOptions& o) {
      o.console = false;
      if (c.adjust) c.adjust(o);
    });
  }
  runAll(20);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Run& r = *runs_[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.door->exitCode(), c.exitCode);
    std::string message = c.message;
    if (i == 0) message += (r.system.door() / "tolvarin.cfg").string() + " is not found";
    const std::string errors = readBytes(r.system.root / "stderr.txt");
    if (message.back() == ' ') {  // the rest names a file or a line
      EXPECT_NE(errors.find("tolvarin: " + message), std::string::npos) << errors;
    } else {
      EXPECT_NE(errors.find("tolvarin: " + message + "\n"), std::string::npos) << errors;
    }
    // Ended at once, not at the inactivity limit.
    EXPECT_LT(r.door->secondsToEnd(), 10.0);
  }
  // The local caller met the gate's challenge (line 1 ON) and did not pass.
  EXPECT_EQ(minutesLeftIn(readBytes(runs_[3]->system.exitInfo())), 0);
}

}  // namespace
}  // namespace vesk::testing
