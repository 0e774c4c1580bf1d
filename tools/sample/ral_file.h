// Builds .RAL language text files: a count, an index of entry positions in
// the file's own encoding, and one colour byte plus the text per entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::sample {

struct RalText {
  uint8_t colour = 0;  // 0: the text has no colour of its own
  std::string text;    // code page 437 bytes
};

// The index value whose entry position (value less its own high byte) is
// `position`: the smallest such value. Positions up to 65280 can be encoded.
uint16_t ralIndexValue(uint32_t position);

// The file image of texts 1..N (texts[0] is text 1). Throws
// std::length_error when the texts do not fit the 16-bit index.
std::string buildRal(const std::vector<RalText>& texts);

// Texts 1..highest default number, each the built-in default (empty where
// there is none), in `colour`.
std::vector<RalText> defaultRalTexts(uint8_t colour = 0);

}  // namespace vesk::sample
