// Pieces the unit tests share around a fresh simulated platform and Runtime:
// the platform and Runtime themselves, standard output redirected or
// captured, temporary directories, whole-file reads and writes, record
// images, the end code of a door that ends, and a remote caller with the
// door open.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "input/session_clock.h"
#include "platform/host_files.h"
#include "platform/sim_platform.h"
#include "session/door_exit.h"
#include "session/runtime.h"
#include "terminal/fossil.h"

namespace vesk::support {

namespace fs = std::filesystem;

// A fresh simulated platform and a Runtime over it.
class SimRuntimeTest : public ::testing::Test {
 protected:
  platform::SimPlatform sim;
  Runtime rt{sim};
};

// Puts `buf` on std::cout for the object's lifetime and gives std::cout its
// own buffer back afterwards.
class CoutRedirect {
 public:
  explicit CoutRedirect(std::streambuf* buf) : old_(std::cout.rdbuf(buf)) {}
  ~CoutRedirect() { std::cout.rdbuf(old_); }
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;

 private:
  std::streambuf* old_;
};

// Captures standard output for the object's lifetime.
class CoutCapture {
 public:
  std::string text() const { return buf_.str(); }
  void clear() { buf_.str(""); }

 private:
  std::ostringstream buf_;
  CoutRedirect redirect_{buf_.rdbuf()};
};

// A fresh directory /tmp/vesk-<tag>-XXXXXX, removed with all it holds when
// the object goes away. Always under /tmp, whatever TMPDIR says, so that the
// paths the tests store in BBS records stay short enough for their fields.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::string tmpl = "/tmp/vesk-" + tag + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary directory from " + tmpl);
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }
  // The directory as the runtime keeps directories: ending with a separator.
  std::string withSlash() const { return path_.string() + "/"; }

 private:
  fs::path path_;
};

// Makes `dir` the current directory for the object's lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  fs::path old_;
};

// The whole file, or "" when it cannot be read.
inline std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `bytes`, creating its directory when missing.
inline void writeBytes(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A record's bytes as they stand in its file.
template <class R>
std::string imageOf(const R& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), R::kSize);
}

// Runs `f` and returns the code of the DoorExit it ends with; fails the test
// (and returns -1) when it returns normally.
inline int endCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const DoorExit& e) {
    return e.code;
  }
  ADD_FAILURE() << "the door did not end";
  return -1;
}

// The host file system, looking drive letters up in the simulated process's
// environment (the file system a SimPlatform starts with), to be wrapped.
inline std::unique_ptr<platform::FileSystem> hostFilesOf(platform::SimPlatform& sim) {
  return platform::makeHostFileSystem([&sim](const std::string& n) { return sim.proc().getEnv(n); });
}

// A remote caller named "Ann Caller" with the door open: status page 10 (no
// status line), the first port opened on the simulated line, and the session
// clock's reference point set as opening the door sets it.
inline void openRemoteDoor(Runtime& rt) {
  DoorSession& s = rt.session;
  s.exitInfo.setName("Ann Caller");
  s.exitInfo.setStatusPage(10);
  setPort(rt, 0);
  openPort(rt);
  s.doorOpen = true;
  sessionTick(rt);
}

}  // namespace vesk::support
