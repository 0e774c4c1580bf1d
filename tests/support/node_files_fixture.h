// The fixture of the node-file tests: a node and a system directory on the
// host, under a file system that records every changing call and can be
// made to fail, and a clock whose readings a test can queue.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "session/startup.h"
#include "support/files.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"

namespace vesk::support {

// One call that changes a file, with the file mode in force when it was made.
struct FileCall {
  std::string op, path;
  uint8_t fileMode;
  std::string data;
};

// The host file system with a record of every changing call, and faults to
// inject: removes that fail (a file another node holds) and appends that fail
// (a read-only disk).
class RecordingFiles : public support::ForwardingFileSystem {
 public:
  RecordingFiles(std::unique_ptr<platform::FileSystem> inner, Runtime*& rt)
      : ForwardingFileSystem(std::move(inner)), rt_(rt) {}

  std::vector<FileCall> calls;
  std::vector<std::pair<std::string, uint8_t>> opens;
  std::vector<platform::Links> openLinks;
  std::vector<std::string> probes;
  bool failRemove = false;
  bool failAppend = false;

  int open(const std::string& path, uint8_t fileMode, std::unique_ptr<platform::File>& out,
           platform::Links links) override {
    opens.emplace_back(path, fileMode);
    openLinks.push_back(links);
    return ForwardingFileSystem::open(path, fileMode, out, links);
  }
  int create(const std::string& path, std::unique_ptr<platform::File>& out) override {
    record("create", path, "");
    return ForwardingFileSystem::create(path, out);
  }
  int append(const std::string& path, std::string_view data) override {
    record("append", path, data);
    if (failAppend) return platform::kErrAccessDenied;
    return ForwardingFileSystem::append(path, data);
  }
  int replace(const std::string& path, std::string_view data) override {
    record("replace", path, data);
    return ForwardingFileSystem::replace(path, data);
  }
  int rename(const std::string& from, const std::string& to) override {
    record("rename", from, to);
    return ForwardingFileSystem::rename(from, to);
  }
  int remove(const std::string& path) override {
    record("remove", path, "");
    if (failRemove) return platform::kErrAccessDenied;
    return ForwardingFileSystem::remove(path);
  }
  bool exists(const std::string& path) override {
    probes.push_back(path);
    return ForwardingFileSystem::exists(path);
  }

 private:
  void record(const char* op, const std::string& path, std::string_view data) {
    calls.push_back({op, path, rt_ ? rt_->session.fileMode : uint8_t{0}, std::string(data)});
  }
  Runtime*& rt_;
};

// The simulated platform with a clock whose readings a test can queue: each
// now() takes the next one, so a reading taken twice sees time move on (as
// when midnight passes between the two).
class QueuedClock : public platform::Clock {
 public:
  explicit QueuedClock(platform::SimClock& sim) : sim_(sim) {}
  uint32_t ticks() override { return sim_.ticks(); }
  void delayMs(uint32_t ms) override { sim_.delayMs(ms); }
  platform::DateTime now() override {
    if (readings.empty()) return sim_.now();
    platform::DateTime t = readings.front();
    readings.pop_front();
    return t;
  }
  std::deque<platform::DateTime> readings;

 private:
  platform::SimClock& sim_;
};

class QueuedClockPlatform : public platform::SimPlatform {
 public:
  platform::Clock& clock() override { return queued; }
  QueuedClock queued{simClock()};
};

class NodeFilesTest : public ::testing::Test {
 protected:
  NodeFilesTest() {
    std::filesystem::create_directories(root_ / "RA");
    sim.proc().env["VESK_DRIVE_D"] = root_.path().string();
    auto rec = std::make_unique<RecordingFiles>(support::hostFilesOf(sim), rtPtr_);
    files = rec.get();
    sim.setFiles(std::move(rec));
    rt = std::make_unique<Runtime>(sim);
    rtPtr_ = rt.get();
    // The subsystems call each other as in a door that was started.
    connectSubsystems(*rt);
    rt->session.raSystemDir = "D:\\RA\\";
    rt->session.startDir = "D:\\NODE\\";
    rt->session.nodeNumber = 3;
    rt->session.raConfig.setMultiLine(true);
    // 21 December 2026 is a Monday.
    sim.simClock().setDateTime(2026, 12, 21, 14, 5, 9);
  }
  ~NodeFilesTest() override {
    rtPtr_ = nullptr;
    rt.reset();
  }

  std::filesystem::path host(const std::string& rel) const { return root_ / rel; }
  void put(const std::string& rel, const std::string& content) {
    support::writeBytes(host(rel), content);
  }
  std::string get(const std::string& rel) const { return support::readBytes(host(rel)); }
  std::vector<FileCall> callsOf(const std::string& op) const {
    std::vector<FileCall> out;
    for (const FileCall& c : files->calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

  support::TempDir root_{"nodefiles"};
  QueuedClockPlatform sim;
  RecordingFiles* files = nullptr;
  std::unique_ptr<Runtime> rt;

 private:
  Runtime* rtPtr_ = nullptr;
};

}  // namespace vesk::support
