// A --console the door cannot use: the door runs without a console, and
// says so on standard error and in the system log instead of silently.
#include <gtest/gtest.h>

#include <string>

#include "program/door_process.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;

TEST(ConsoleOptionTest, UnusableConsoleIsReportedOnStandardErrorAndInTheLog) {
  support::TempDir temp{"console"};
  SampleDoor system;
  system.write(temp.path(), remoteCaller());
  const fs::path notATerminal = system.door() / "tolvarin.cfg";
  for (const std::string& console : {std::string("/nonexistent/tty"), notATerminal.string()}) {
    SCOPED_TRACE(console);
    fs::remove(system.root / "stderr.txt");
    DoorOptions o = doorOptionsFor(system);
    o.consoleArg = console;
    DoorProcess door(o);
    door.script({Step{kPasswordField, Step::kType, system.password + "\r"}});
    ASSERT_TRUE(door.start());
    ASSERT_TRUE(runDoors({&door}, 30));
    EXPECT_EQ(door.exitCode(), 0);
    EXPECT_NE(door.fromDoor().find("granted :)"), std::string::npos);
    const std::string errors = readBytes(system.root / "stderr.txt");
    EXPECT_NE(errors.find("Console " + console + " cannot be used"), std::string::npos) << errors;
    const std::string log = readBytes(system.systemLog());
    EXPECT_NE(log.find("Console " + console + " cannot be used"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vesk::testing
