// The gate's screens as ANSI editors save them, with the real program: the
// art, the DOS end-of-file mark ^Z, then a metadata record (SAUCE) whose
// binary bytes include ^A (wait for Enter) and other control codes. The
// caller sees the art and then the password field, without pressing Enter,
// and nothing of the record.
#include <gtest/gtest.h>

#include <string>

#include "program/door_process.h"

namespace vesk::testing {
namespace {

using Step = DoorProcess::Step;

TEST(ScreensTest, MetadataAfterTheEndOfFileMarkIsNeverSentNorInterpreted) {
  support::TempDir temp{"screens"};
  SampleDoor system;
  system.write(temp.path(), remoteCaller());
  std::string sauce = "SAUCE00" + std::string("Gate art") + std::string(27, ' ') + "artist";
  sauce += std::string("\x01\x0b!tolvarin|\x06T\x01\x00\x10\x02", 16);
  writeBytes(system.door() / "tolvarin.ans", "\x1b[0;1;33mWelcome to the gate\r\n\x1a" + sauce);

  DoorProcess door(doorOptionsFor(system));
  door.script({Step{kPasswordField, Step::kHangUp}});
  ASSERT_TRUE(door.start());
  ASSERT_TRUE(runDoors({&door}, 20)) << door.fromDoor();
  EXPECT_TRUE(door.scriptDone()) << "the password field never came: " << door.fromDoor();
  EXPECT_NE(door.fromDoor().find("Welcome to the gate"), std::string::npos);
  EXPECT_EQ(door.fromDoor().find("SAUCE"), std::string::npos) << door.fromDoor();
  EXPECT_EQ(door.fromDoor().find("artist"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
