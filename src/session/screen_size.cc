#include "session/screen_size.h"

#include <string>

#include "core/runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

// The cursor to the far corner (a terminal stops it at its last row and
// column), then its position asked for.
constexpr std::string_view kQuestion = "\x1b[999;999H\x1b[6n";
constexpr uint32_t kAnswerWaitMs = 1000;
constexpr size_t kAnswerMax = 64;  // a longer answer is no report
constexpr int kMostSize = 999;

void send(platform::Link& link, std::string_view bytes) {
  link.transmit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  link.flush();
}

// The decimal number of `digits`; nullopt for anything else.
std::optional<int> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || n > kMostSize) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<CallerScreen> reportedPosition(std::string_view received) {
  if (received.empty() || received.back() != 'R') return std::nullopt;
  const size_t esc = received.rfind("\x1b[");
  if (esc == std::string_view::npos) return std::nullopt;
  const std::string_view inside = received.substr(esc + 2, received.size() - esc - 3);
  const size_t semicolon = inside.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  const auto row = number(inside.substr(0, semicolon));
  const auto column = number(inside.substr(semicolon + 1));
  if (!row || !column || *row == 0 || *column == 0) return std::nullopt;
  return CallerScreen{*column, *row};
}

std::optional<CallerScreen> askScreenSize(Runtime& rt) {
  platform::Link* link = rt.link.link.get();
  if (rt.session.localLogin || !link || !rt.terminal.ansiOn || rt.terminal.avatarOn) {
    return std::nullopt;
  }
  send(*link, kQuestion);
  platform::Clock& clock = rt.env.clock();
  const uint64_t start = clock.milliseconds();
  std::string answer;
  std::optional<CallerScreen> size;
  while (!size && (link->status() & platform::kStatusCarrier) &&
         !rt.env.process().terminationRequested()) {
    for (int b; !size && (b = link->receive()) >= 0;) {
      answer.push_back(static_cast<char>(b));
      size = reportedPosition(answer);
      // Bytes that cannot be part of a report are the caller's keys.
      if (!size && answer.size() > kAnswerMax) {
        rt.link.receivedAhead += answer;
        answer.clear();
      }
    }
    const uint64_t waited = clock.milliseconds() - start;
    if (size || waited >= kAnswerWaitMs) break;
    waitForCallerBytes(rt, static_cast<uint32_t>(kAnswerWaitMs - waited));
  }
  if (size) answer.erase(answer.rfind("\x1b["));
  rt.link.receivedAhead += answer;
  // The cursor back where the local screen has it.
  const platform::Console& con = rt.env.console();
  send(*link, "\x1b[" + std::to_string(con.whereY()) + ";" + std::to_string(con.whereX()) + "H");
  return size;
}

}  // namespace vesk
