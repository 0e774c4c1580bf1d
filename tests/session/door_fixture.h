// A small RemoteAccess tree in a temporary directory, a simulated platform
// over it and a fresh Runtime, for the tests of the door's start, end and
// gate. Records are built field by field so each test states exactly the
// bytes it depends on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/records.h"
#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "support/files.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"

namespace vesk::testing {

namespace fs = std::filesystem;

using support::imageOf;
using support::readBytes;
using support::writeBytes;

// Forwards every call to another file system, failing the opens, appends
// and writes that a test names.
class FaultyFiles : public support::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::function<int(const std::string& path, uint8_t mode)> openFault;
  std::function<int(const std::string& path)> appendFault;
  int writeFault = 0;  // error returned by every write of an opened file

  int open(const std::string& path, uint8_t mode, std::unique_ptr<platform::File>& out,
           platform::Links links) override {
    if (openFault) {
      if (int err = openFault(path, mode)) return err;
    }
    int err = ForwardingFileSystem::open(path, mode, out, links);
    if (err == 0 && writeFault) out = std::make_unique<FailingWrites>(std::move(out), writeFault);
    return err;
  }
  int append(const std::string& path, std::string_view data) override {
    if (appendFault) {
      if (int err = appendFault(path)) return err;
    }
    return ForwardingFileSystem::append(path, data);
  }

 private:
  class FailingWrites : public support::ForwardingFile {
   public:
    FailingWrites(std::unique_ptr<platform::File> f, int err)
        : ForwardingFile(std::move(f)), err_(err) {}
    int write(const void*, size_t) override { return err_; }

   private:
    int err_;
  };
};

// Base of the door tests: a temporary tree with the BBS directory ra/, the
// node's directory node/ (the current directory while the test runs) and the
// program directory door/, a simulated platform whose program is
// door/tolvarin and whose RA names ra/.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.emplace("door");
    root = tmp->path();
    ra = root / "ra";
    node = root / "node";
    door = root / "door";
    fs::create_directories(ra);
    fs::create_directories(node);
    fs::create_directories(door);
    cwd.emplace(node);
    sim.proc().programPath_ = door.string() + "/tolvarin";
    sim.proc().env["RA"] = ra.string();
    config.setVersionId(0x200);
    config.setSysPath(ra.string() + "/");
    config.setMsgBasePath(ra.string() + "/");
    exitInfo.setName("Jane Caller");
    exitInfo.setHandle("jc");
    exitInfo.setLocation("Springfield");
    exitInfo.setSecurity(10);
    exitInfo.setMinutesLeft(45);
    rt = std::make_unique<Runtime>(sim);
  }

  void TearDown() override {
    rt.reset();
    cwd.reset();
    tmp.reset();
  }

  // Routes the simulated platform's files through a FaultyFiles.
  FaultyFiles& faults() {
    if (!faulty) {
      auto wrapper = std::make_unique<FaultyFiles>(support::hostFilesOf(sim));
      faulty = wrapper.get();
      sim.setFiles(std::move(wrapper));
    }
    return *faulty;
  }

  void writeConfig() { writeBytes(ra / "CONFIG.RA", imageOf(config)); }
  void writeModem() { writeBytes(ra / "MODEM.RA", imageOf(modem)); }
  void writeExitInfoFile(const fs::path& dir) { writeBytes(dir / "EXITINFO.BBS", imageOf(exitInfo)); }
  void writeUserOn(const std::vector<UserOnRecord>& records) {
    std::string bytes;
    for (const auto& r : records) bytes += imageOf(r);
    writeBytes(ra / "USERON.BBS", bytes);
  }
  void writeUsers(const std::vector<RaUserRecord>& records) {
    std::string bytes;
    for (const auto& r : records) bytes += imageOf(r);
    writeBytes(ra / "USERS.BBS", bytes);
  }
  void writeDorInfo(const fs::path& dir, const std::string& port) {
    writeBytes(dir / "DORINFO1.DEF", "SAMPLE BBS\r\nSYSOP\r\nNAME\r\n" + port + "\r\n19200 BAUD\r\n");
  }
  // A complete single-line system for the caller in exitInfo.
  void writeSystem() {
    writeConfig();
    writeModem();
    writeExitInfoFile(ra);
    UserOnRecord me;
    me.setName(exitInfo.name());
    me.setLine(3);
    me.setBaud(exitInfo.baud());
    writeUserOn({me});
    writeDorInfo(ra, exitInfo.baud() ? "COM2" : "COM0");
  }

  static UserOnRecord userOnFor(const std::string& name, uint8_t line, uint16_t baud = 0) {
    UserOnRecord r;
    r.setName(name);
    r.setLine(line);
    r.setBaud(baud);
    return r;
  }
  static RaUserRecord userFor(const std::string& name, const std::string& handle,
                              uint16_t security) {
    RaUserRecord u;
    u.setName(name);
    u.setHandle(handle);
    u.setSecurity(security);
    return u;
  }

  // Everything shown locally so far: the text of the console's rows.
  std::string shown() {
    std::string all;
    auto& con = sim.console();
    for (int r = 0; r < platform::Console::kRows; ++r) {
      auto chars = con.rowChars(r);
      all.append(chars.begin(), chars.end());
      all.push_back('\n');
    }
    return all;
  }

  // Runs `f` and returns the DoorExit it ends with; fails the test when it
  // returns normally.
  template <class F>
  DoorExit endOf(F&& f) {
    try {
      f();
    } catch (const DoorExit& e) {
      return e;
    }
    ADD_FAILURE() << "expected the program to end";
    return DoorExit{-1, false, {}};
  }

  platform::SimPlatform sim;
  std::unique_ptr<Runtime> rt;
  std::optional<support::TempDir> tmp;
  std::optional<support::CurrentDir> cwd;
  fs::path root, ra, node, door;
  FaultyFiles* faulty = nullptr;
  RaConfigRecord config;
  ModemRecord modem;
  ExitInfoRecord exitInfo;
};

}  // namespace vesk::testing
