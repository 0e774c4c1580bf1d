// The door's own directory when the program is installed apart from its
// files.
#include <gtest/gtest.h>

#include "session/startup.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

class DoorHomeTest : public support::SimRuntimeTest {};

TEST_F(DoorHomeTest, VeskHomeNamesTheDoorDirectoryInsteadOfTheProgramFiles) {
  sim.proc().programPath_ = "/usr/bin/tolvarin";
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/bbs/doors/tolvarin", "/srv/bbs/doors/tolvarin/"},
      {"/srv/bbs/doors/tolvarin/", "/srv/bbs/doors/tolvarin/"},
      {"C:\\DOORS\\TOLVARIN", "C:\\DOORS\\TOLVARIN\\"},
      {"", "/usr/bin/"},  // set but empty: as if unset
      {"  ", "/usr/bin/"},
  };
  for (const auto& [value, home] : cases) {
    sim.proc().env["VESK_HOME"] = value;
    initRuntime(rt);
    EXPECT_EQ(rt.session.homeDir, home) << "VESK_HOME=" << value;
  }
  sim.proc().env.erase("VESK_HOME");
  initRuntime(rt);
  EXPECT_EQ(rt.session.homeDir, "/usr/bin/");
}

}  // namespace
}  // namespace vesk
