// The gate's walk over tolvarin.cfg's password table for a caller of one
// level, as the gate makes it, for the fuzz targets that check the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "fuzz_support.h"
#include "gate/gate.h"

namespace vesk::fuzz {

inline constexpr int kGateFreeLines = 15;  // lines 1-15 come before the table

// The passwords the gate meets for a caller of `level`, in order; `bad`
// tells whether the walk ended on a bad number (the gate's error 106).
// Checks that every walk ends and no password is longer than a line may be.
inline std::vector<std::string> gatePasswordsFor(const std::string& text, uint16_t level,
                                                 bool& bad) {
  TextReader config(text);
  for (int i = 0; i < kGateFreeLines; ++i) config.skipLine();
  std::vector<std::string> found;
  bad = false;
  size_t rounds = 0;
  do {
    const std::optional<uint16_t> n = readGateNumber(config);
    if (!n) {
      bad = true;
      break;
    }
    if (*n == level) {
      found.push_back(config.readLine(255));
      FUZZ_CHECK(found.back().size() <= 255);
    } else {
      config.skipLine();
    }
    // Every entry takes at least one byte, so the walk must end.
    FUZZ_CHECK(++rounds <= text.size() + 1);
  } while (!config.eof());
  return found;
}

}  // namespace vesk::fuzz
