// An open door whose standard output is filtered, sent and drawn the way the
// text device treats plain text and AVATAR commands, but without the code
// interpreter: for the tests of the AVATAR filter, the local screen and the
// remote codes, which must see every byte they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>

#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "session/startup.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"

namespace vesk::support {

enum class Term { Plain, Ansi, Avatar };

// Standard output as the text device treats plain text and AVATAR commands
// (no backquote or ^F/^K codes): filter, send to the caller, draw locally,
// one character at a time.
class PassThroughDevice : public std::streambuf {
 public:
  explicit PassThroughDevice(Runtime& rt) : rt_(rt) {}

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) put(static_cast<uint8_t>(ch));
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(static_cast<uint8_t>(s[i]));
    return n;
  }

 private:
  void put(uint8_t ch) {
    std::string t = avatarFilter(rt_, ch);
    sendString(rt_, t);
    for (char c : t) renderLocal(rt_, static_cast<uint8_t>(c));
  }
  Runtime& rt_;
};

// A remote caller on the second port with the given terminal and the door
// open, no status line, the subsystems connected; standard output is a
// PassThroughDevice while the object lives.
class PassThroughDoor {
 public:
  explicit PassThroughDoor(Term term) {
    connectSubsystems(rt);
    rt.session.exitInfo.setName("Ann Caller");
    rt.session.exitInfo.setStatusPage(10);
    rt.session.portNumber = 1;
    startLink(rt);
    rt.session.doorOpen = true;
    rt.session.ansiOn = term == Term::Ansi;
    rt.session.avatarOn = term == Term::Avatar;
    output_.emplace(&device_);
  }

  // Bytes the caller received since the last call.
  std::string sent() { return std::exchange(plat.line.sent, std::string()); }
  platform::Console& con() { return plat.console(); }

  platform::SimPlatform plat;
  Runtime rt{plat};

 private:
  PassThroughDevice device_{rt};
  std::optional<CoutRedirect> output_;
};

}  // namespace vesk::support
