#include "session/charset_probe.h"

#include <string>

#include "core/runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

// "é" in UTF-8: one column on a UTF-8 terminal, two on a code page 437 one.
// Written at the start of the line, then the cursor is asked for.
constexpr std::string_view kQuestion = "\r\xC3\xA9\x1b[6n";
// Back to the start of the line and the line cleared: nothing stays.
constexpr std::string_view kErase = "\r\x1b[K";
constexpr uint32_t kAnswerWaitMs = 1000;
constexpr uint8_t kAttrAnsi = 0x08;
constexpr uint8_t kAttr2Avatar = 0x02;
constexpr size_t kAnswerMax = 64;  // a longer answer is no report

}  // namespace

std::optional<int> reportedColumn(std::string_view received) {
  const size_t esc = received.rfind("\x1b[");
  if (esc == std::string_view::npos) return std::nullopt;
  std::string_view rest = received.substr(esc + 2);
  const size_t semicolon = rest.find(';');
  const size_t end = rest.find('R');
  if (semicolon == std::string_view::npos || end == std::string_view::npos || end < semicolon) {
    return std::nullopt;
  }
  int column = 0;
  for (char c : rest.substr(semicolon + 1, end - semicolon - 1)) {
    if (c < '0' || c > '9' || column > 1000) return std::nullopt;
    column = column * 10 + (c - '0');
  }
  for (char c : rest.substr(0, semicolon)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return column;
}

bool settleCallerCharset(Runtime& rt) {
  platform::Link* link = rt.link.link.get();
  if (!link || !link->charsetUnknown()) return false;
  const ExitInfoRecord& e = rt.session.exitInfo;
  const bool ansi = (e.attribute() & kAttrAnsi) != 0 && (e.attribute2() & kAttr2Avatar) == 0;
  bool utf8 = false;
  if (ansi) {
    link->transmit(reinterpret_cast<const uint8_t*>(kQuestion.data()), kQuestion.size());
    link->flush();
    platform::Clock& clock = rt.env.clock();
    const uint32_t start = clock.ticks();
    const uint32_t limit =
        static_cast<uint32_t>(kAnswerWaitMs * platform::kTicksPerSecond / 1000.0) + 1;
    std::string answer;
    std::optional<int> column;
    while (!column && answer.size() < kAnswerMax &&
           (link->status() & platform::kStatusCarrier) &&
           !rt.env.process().terminationRequested()) {
      const uint32_t waited = clock.ticks() - start;
      if (waited >= limit) break;
      for (int b; !column && answer.size() < kAnswerMax && (b = link->receive()) >= 0;) {
        answer.push_back(static_cast<char>(b));
        column = reportedColumn(answer);
      }
      if (!column) {
        waitForCallerBytes(
            rt, static_cast<uint32_t>((limit - waited) * 1000.0 / platform::kTicksPerSecond) + 1);
      }
    }
    utf8 = column == 2;
    // Whatever else came (keys typed before the answer, or instead of it)
    // is the caller's input.
    if (column) answer.erase(answer.rfind("\x1b["));
    rt.link.receivedAhead += answer;
    link->transmit(reinterpret_cast<const uint8_t*>(kErase.data()), kErase.size());
    link->flush();
  }
  link->setCodePageTranslation(utf8);
  return utf8;
}

}  // namespace vesk
