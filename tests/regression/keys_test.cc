// Inputs the fuzzer found that caller-key translation mishandled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime.h"
#include "input/keys.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

class CallerKeysRegression : public ::testing::Test {
 protected:
  CallerKeysRegression() {
    rt.session.raConfig.setLogPath((dir / "vesk.log").string());
    rt.session.exitInfo.setMinutesLeft(60);
    support::openRemoteDoor(rt);
  }
  void pollAllCallerBytes() {
    for (int i = 0; i < 100 && !plat.line.input.empty(); ++i) pollKeys(rt);
  }

  support::TempDir dir{"regression-keys"};
  platform::SimPlatform plat;
  Runtime rt{plat};
};

// A caller's 0 right after ESC or ESC "[" went into the key buffer bare, so
// the door read it as the start of an extended key and took the caller's
// next key as its scan code. A 0 there is handled as everywhere else: with
// the byte after it, an extended key; with nothing after it, dropped.
TEST_F(CallerKeysRegression, ZeroAfterEscapeIsAnExtendedKeyOrNothing) {
  const std::string z(1, '\0');
  struct Case {
    const char* what;
    std::string received;
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"ESC [ 0 at the end (the fuzzer's input)", "8\x1b[" + z, "8\x1b["},
      {"ESC 0 at the end", "\x1b" + z, "\x1b"},
      {"ESC [ 0 scan", "\x1b[" + z + "\x3b", "\x1b[" + z + "\x3b"},
      {"ESC 0 scan", "\x1b" + z + "\x48", "\x1b" + z + "\x48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt.keys.remoteKeys.clear();
    plat.line.type(c.received);
    pollAllCallerBytes();
    EXPECT_EQ(rt.keys.remoteKeys, c.delivered);
  }
}

}  // namespace
}  // namespace vesk
