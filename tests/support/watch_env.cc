// Every door a test starts offers its console to watchers in a directory of
// the test process's own, made here and removed when the process ends, so
// the tests leave no sockets behind and doors of different tests never meet.
// A test process that was killed cannot remove its directory: the next one
// removes those whose process is gone (the name carries the process id).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kPrefix = "vesk-tests-watch-";

void removeLeftovers() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::char_traits<char>::length(kPrefix));
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(rest.substr(0, dash).c_str(), nullptr, 10));
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
  }
}

struct WatchDirForTests {
  std::string dir;
  pid_t owner = ::getpid();
  WatchDirForTests() {
    removeLeftovers();
    std::string name = "/tmp/" + std::string(kPrefix) + std::to_string(owner) + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return;
    dir = std::move(name);
    ::setenv("VESK_WATCH_DIR", dir.c_str(), 1);
  }
  ~WatchDirForTests() {
    // A forked child that ends with exit() leaves the directory to its
    // parent.
    if (dir.empty() || ::getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const WatchDirForTests g_watchDir;

}  // namespace
