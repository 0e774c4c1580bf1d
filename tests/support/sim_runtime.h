// Pieces the unit tests share around a fresh simulated platform and Runtime:
// the platform and Runtime themselves, standard output redirected or
// captured, the end code of a door that ends, and a remote caller with the
// door open (and, through files.h, temporary directories and file bytes).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "input/session_clock.h"
#include "platform/host_files.h"
#include "platform/sim_platform.h"
#include "session/startup.h"
#include "support/files.h"
#include "terminal/fossil.h"

namespace vesk::support {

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
// status line), the first port opened on the simulated line, the subsystems
// connected and the session clock's reference point set as the door's start
// sets them.
inline void openRemoteDoor(Runtime& rt) {
  connectSubsystems(rt);
  DoorSession& s = rt.session;
  s.exitInfo.setName("Ann Caller");
  s.exitInfo.setStatusPage(10);
  setPort(rt, 0);
  openPort(rt);
  s.doorOpen = true;
  sessionTick(rt);
}

}  // namespace vesk::support
