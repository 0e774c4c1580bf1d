#include "sample/ral_file.h"

#include <stdexcept>

#include "bbsfiles/language.h"

namespace vesk::sample {
namespace {
// The highest number that has a built-in text.
constexpr uint16_t kHighestDefault = 653;
}  // namespace

uint16_t ralIndexValue(uint32_t position) {
  // value - value / 256 never decreases as the value grows and reaches every
  // position, so the first value that gets there is exact.
  uint32_t v = position;
  while (v - (v >> 8) < position) ++v;
  if (v > 0xFFFF) throw std::length_error("language text position beyond the index range");
  return static_cast<uint16_t>(v);
}

std::string buildRal(const std::vector<RalText>& texts) {
  if (texts.size() > 0x7FFF) throw std::length_error("too many language texts");
  const size_t n = texts.size();
  std::string out(2 + 2 * n, '\0');
  out[0] = static_cast<char>(n & 0xFF);
  out[1] = static_cast<char>(n >> 8);
  for (size_t k = 1; k <= n; ++k) {
    const RalText& t = texts[k - 1];
    if (t.text.size() > 255) throw std::length_error("language text longer than 255 bytes");
    const uint16_t v = ralIndexValue(static_cast<uint32_t>(out.size()));
    out[2 * k] = static_cast<char>(v & 0xFF);
    out[2 * k + 1] = static_cast<char>(v >> 8);
    out.push_back(static_cast<char>(t.colour));
    out += t.text;
  }
  return out;
}

std::vector<RalText> defaultRalTexts(uint8_t colour) {
  std::vector<RalText> texts(kHighestDefault);
  for (uint16_t k = 1; k <= kHighestDefault; ++k) {
    texts[k - 1].text = defaultText(k);
    texts[k - 1].colour = texts[k - 1].text.empty() ? 0 : colour;
  }
  return texts;
}

}  // namespace vesk::sample
