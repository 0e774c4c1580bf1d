// Pieces the unit tests share around a fresh simulated platform and Runtime:
// the platform and Runtime themselves, the runtime's output redirected or
// captured, the end code of a door that ends, and a remote caller with the
// door open (and, through files.h, temporary directories and file bytes).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "core/text_output.h"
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

// Puts `to` in the place of the runtime's output (core/text_output.h) for
// the object's lifetime, and gives the runtime its own output back
// afterwards (also where the door's text device took `to` over meanwhile).
class OutputRedirect {
 public:
  OutputRedirect(Runtime& rt, TextOutput* to) : rt_(rt), to_(to), old_(rt.output) {
    rt.output = to;
  }
  ~OutputRedirect() {
    if (rt_.output == to_) rt_.output = old_;
    if (rt_.outputBeforeDevice == to_) rt_.outputBeforeDevice = old_;
  }
  OutputRedirect(const OutputRedirect&) = delete;
  OutputRedirect& operator=(const OutputRedirect&) = delete;

 private:
  Runtime& rt_;
  TextOutput* to_;
  TextOutput* old_;
};

// An output that keeps what is written to it.
class TextRecorder : public TextOutput {
 public:
  void write(std::string_view text) override { text_.append(text); }
  std::string text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// Captures the runtime's output for the object's lifetime.
class OutputCapture : public TextRecorder {
 public:
  explicit OutputCapture(Runtime& rt) : redirect_(rt, this) {}

 private:
  OutputRedirect redirect_;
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
