// Every door a test starts offers its console to watchers in a directory of
// the test process's own, made here and removed when the process ends, so
// the tests leave no sockets behind and doors of different tests never meet.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct WatchDirForTests {
  std::string dir;
  WatchDirForTests() {
    std::string name = "/tmp/vesk-tests-watch-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return;
    dir = std::move(name);
    ::setenv("VESK_WATCH_DIR", dir.c_str(), 1);
  }
  ~WatchDirForTests() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const WatchDirForTests g_watchDir;

}  // namespace
