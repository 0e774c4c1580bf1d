#include "session/watch_offer.h"

#include <cstdint>

#include "bbsfiles/node_files.h"
#include "core/runtime.h"

namespace vesk {
namespace {

// A value on one line: control characters (a line end in a name) become
// blanks.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (static_cast<uint8_t>(c) < 32 || c == 127) c = ' ';
  }
  return s;
}

// What the door is doing, for a door that checks its caller as the gate
// does: at the prompt until the caller passed or was turned away.
std::string doing(const Runtime& rt) {
  if (!rt.check.on) return "running";
  if (rt.check.admitted) return "passed";
  if (rt.check.turnedAway) return "held after a failure";
  return "at the password prompt";
}

}  // namespace

std::string describeSession(Runtime& rt, uint32_t startTicks) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  const uint32_t ticks = rt.env.clock().ticks() - startTicks;
  const auto seconds = static_cast<uint32_t>(ticks / platform::kTicksPerSecond);
  std::string out;
  auto add = [&](const char* name, const std::string& value) {
    out += name;
    out += '=';
    out += oneLine(value);
    out += '\n';
  };
  add("name", info.name());
  add("alias", info.handle());
  add("level", std::to_string(info.security()));
  add("left", std::to_string(info.minutesLeft()));
  add("doing", doing(rt));
  add("seconds", std::to_string(seconds));
  return out;
}

void offerConsoleToWatchers(Runtime& rt) {
  platform::ConsoleOffer offer;
  offer.node = rt.session.nodeNumber;
  const uint32_t start = rt.env.clock().ticks();
  offer.describe = [r = &rt, start] { return describeSession(*r, start); };
  offer.log = [r = &rt](const std::string& line) { writeLog(*r, line); };
  rt.env.offerConsole(offer);
}

}  // namespace vesk
