// The local keyboard decoder fed arbitrary terminal bytes. The input is a
// series of chunks, each a length byte and that many bytes; after each chunk
// no byte follows for a while (timeout), which settles whatever sequence is
// unfinished. Checks: after a timeout nothing is held back, and every
// extended key arrives whole (its 0 is followed by a scan code).
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/key_decoder.h"

namespace {

// Takes every decoded key; an extended key is a 0 and its scan code, which
// must both be there.
void drain(vesk::platform::KeyDecoder& decoder) {
  while (!decoder.empty()) {
    const uint8_t ch = decoder.pop();
    if (ch == 0) {
      FUZZ_CHECK(!decoder.empty());
      decoder.pop();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::platform::KeyDecoder decoder;
  size_t pos = 0;
  while (pos < size) {
    const size_t want = data[pos++];
    const size_t len = std::min(want, size - pos);
    for (size_t i = 0; i < len; ++i) {
      decoder.feed(data[pos + i]);
      // Keys are also taken at irregular points inside a chunk (after a
      // byte with its low bit set), so taking keys while a sequence is
      // still open is exercised too.
      if (data[pos + i] & 1) drain(decoder);
    }
    pos += len;
    decoder.timeout();
    FUZZ_CHECK(!decoder.midSequence());
    drain(decoder);
  }
  decoder.timeout();
  drain(decoder);
  return 0;
}
