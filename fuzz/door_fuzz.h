// An opened door for the fuzz targets that drive the whole runtime: the
// sample RemoteAccess system (written once to a temporary directory, read
// into memory and the directory removed again), a simulated platform whose
// files are that system in memory, a remote caller on the simulated line,
// and a fresh Runtime through openDoor. Each input gets a new one.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "core/door_exit.h"
#include "core/records.h"
#include "core/runtime.h"
#include "fuzz_support.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "session/shutdown.h"
#include "session/startup.h"

namespace vesk::fuzz {

enum class CallerTerminal { Plain, Ansi, Avatar };

// The files of the sample system: a remote caller at 19200 baud on COM1,
// in a single-line system that also holds the gate's files.
inline const std::map<std::string, std::string>& sampleSystem() {
  static const std::map<std::string, std::string> files = [] {
    char tmpl[] = "/tmp/vesk-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    sample::SampleOptions options;
    options.baud = 19200;
    options.comPort = 1;
    std::map<std::string, std::string> out;
    const sample::SampleBbs bbs = sample::writeSampleBbs(tmpl, options);
    for (const std::string& path : bbs.files) {
      std::ifstream in(path, std::ios::binary);
      out[std::filesystem::path(path).filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return out;
  }();
  return files;
}

class FuzzDoor {
 public:
  FuzzDoor() {
    auto owned = std::make_unique<MemoryFiles>();
    files_ = owned.get();
    sim.setFiles(std::move(owned));
    sim.proc().programPath_ = "/door/tolvarin";
    sim.proc().env["RA"] = "/ra";
    for (const auto& [name, bytes] : sampleSystem()) files_->put("/ra/" + name, bytes);
    rt = std::make_unique<Runtime>(sim);
  }
  FuzzDoor(const FuzzDoor&) = delete;
  FuzzDoor& operator=(const FuzzDoor&) = delete;
  ~FuzzDoor() {
    // The runtime puts standard output back before the quiet sink goes.
    rt.reset();
  }

  MemoryFiles& files() { return *files_; }

  // Sets the caller's terminal in EXITINFO.BBS and opens the door. False
  // when the door ended while opening (it then has been ended properly).
  bool open(CallerTerminal terminal) {
    const std::string* bytes = files_->get("EXITINFO.BBS");
    if (!bytes) std::abort();
    ExitInfoRecord info;
    std::copy_n(bytes->data(), std::min(bytes->size(), ExitInfoRecord::kSize), info.data());
    uint8_t a1 = static_cast<uint8_t>(info.attribute() & ~0x08);
    uint8_t a2 = static_cast<uint8_t>(info.attribute2() & ~0x02);
    if (terminal != CallerTerminal::Plain) a1 |= 0x08;  // ANSI
    if (terminal == CallerTerminal::Avatar) a2 |= 0x02;  // AVATAR
    info.setAttribute(a1);
    info.setAttribute2(a2);
    files_->put("/ra/EXITINFO.BBS",
                std::string_view(reinterpret_cast<const char*>(info.data()), ExitInfoRecord::kSize));
    try {
      initRuntime(*rt);
      openDoor(*rt);
    } catch (const DoorExit& e) {
      end(e);
      return false;
    }
    return true;
  }

  // The end-of-program handling, as the program's main runs it; returns the
  // exit code.
  int end(const DoorExit& e) {
    try {
      return endDoor(*rt, e);
    } catch (const DoorExit& again) {
      // A fatal error inside the handler itself ends the program with its
      // code too.
      return again.code;
    }
  }

  platform::SimPlatform sim;
  std::unique_ptr<Runtime> rt;

 private:
  MemoryFiles* files_ = nullptr;
};

}  // namespace vesk::fuzz
