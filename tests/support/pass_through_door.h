// An open door whose standard output is filtered, sent and drawn the way the
// text device treats plain text and AVATAR commands, but without the code
// interpreter: for the tests of the AVATAR filter, the local screen and the
// remote codes, which must see every byte they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "session/startup.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"

namespace vesk::support {

enum class Term { Plain, Ansi, Avatar };

// The runtime's output as the text device treats plain text and AVATAR
// commands (no backquote or ^F/^K codes): filter, send to the caller, draw
// locally, one character at a time; a repeat pattern is written out the
// same way before the text after it.
class PassThroughDevice : public TextOutput {
 public:
  explicit PassThroughDevice(Runtime& rt) : rt_(rt) {}
  void write(std::string_view text) override {
    for (char c : text) put(static_cast<uint8_t>(c));
  }

 private:
  void put(uint8_t ch) {
    std::string pattern;
    std::string t = avatarFilter(rt_, ch, pattern);
    sendString(rt_, t);
    for (char c : t) renderLocal(rt_, static_cast<uint8_t>(c));
    if (pattern.empty()) return;
    ++rt_.screen.patternDepth;
    write(pattern);
    --rt_.screen.patternDepth;
  }
  Runtime& rt_;
};

// A remote caller on the second port with the given terminal and the door
// open, no status line, the subsystems connected; the runtime's output is
// a PassThroughDevice while the object lives.
class PassThroughDoor {
 public:
  explicit PassThroughDoor(Term term) {
    connectSubsystems(rt);
    rt.session.exitInfo.setName("Ann Caller");
    rt.session.exitInfo.setStatusPage(10);
    rt.session.portNumber = 1;
    startLink(rt);
    rt.session.doorOpen = true;
    rt.terminal.ansiOn = term == Term::Ansi;
    rt.terminal.avatarOn = term == Term::Avatar;
    output_.emplace(rt, &device_);
  }

  // Bytes the caller received since the last call.
  std::string sent() { return std::exchange(plat.line.sent, std::string()); }
  platform::Console& con() { return plat.console(); }

  platform::SimPlatform plat;
  Runtime rt{plat};

 private:
  PassThroughDevice device_{rt};
  std::optional<OutputRedirect> output_;
};

}  // namespace vesk::support
