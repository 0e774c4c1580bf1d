// The telnet decoder fed arbitrary bytes from a peer. The first byte seeds
// where the stream is cut into pieces; the same bytes are then fed whole to
// a second decoder. Checks: the caller's data and the answers do not depend
// on where the stream was cut, every answer is a whole IAC verb option
// triple with a negotiation verb, and there is never more data than input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/telnet_codec.h"

using namespace vesk::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t cutSeed = data[0] | 1u;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;

  telnet::Decoder pieces;
  std::string data1, replies1;
  for (size_t pos = 0; pos < n;) {
    cutSeed = cutSeed * 1103515245u + 12345u;
    const size_t len = std::min<size_t>(n - pos, (cutSeed >> 16) % 7);
    pieces.feed(p + pos, len, data1, replies1);  // a zero-length piece too
    pos += len;
  }

  telnet::Decoder whole;
  std::string data2, replies2;
  whole.feed(p, n, data2, replies2);

  FUZZ_CHECK(data1 == data2);
  FUZZ_CHECK(replies1 == replies2);
  FUZZ_CHECK(data2.size() <= n);
  FUZZ_CHECK(replies2.size() % 3 == 0);
  FUZZ_CHECK(replies2.size() <= n);  // at most one answer per command
  for (size_t i = 0; i < replies2.size(); i += 3) {
    FUZZ_CHECK(static_cast<uint8_t>(replies2[i]) == telnet::kIac);
    const uint8_t verb = static_cast<uint8_t>(replies2[i + 1]);
    FUZZ_CHECK(verb >= telnet::kWill && verb <= telnet::kDont);
  }
  return 0;
}
