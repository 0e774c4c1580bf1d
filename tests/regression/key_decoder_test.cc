// Inputs the fuzzer found that the local keyboard decoder mishandled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace vesk::platform {
namespace {

std::vector<uint8_t> decode(const std::string& bytes) {
  KeyDecoder d;
  d.feed(bytes);
  d.timeout();
  std::vector<uint8_t> out;
  while (!d.empty()) out.push_back(d.pop());
  return out;
}

// A parameter of more digits than an int holds overflowed while it was read
// (undefined behaviour, reported by the sanitizer build). Such a number names
// no key; the sequence is consumed and what follows is read normally.
TEST(KeyDecoderRegression, VeryLongParameterIsNoKeyAndDoesNotOverflow) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint8_t> keys;
  };
  const std::vector<Case> cases = {
      {"first parameter", "\x1b[2222222222222222Dx", {'x'}},
      {"tilde key number", "\x1b[9999999999999999~x", {'x'}},
      // An out-of-range modifier is no modifier: plain Right.
      {"modifier", "\x1b[1;9999999999999C", {0, scan::kRight}},
      {"SS3 modifier", "\x1bO9999999999999999P", {0, scan::kF1}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

}  // namespace
}  // namespace vesk::platform
