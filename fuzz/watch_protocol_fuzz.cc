// What a watcher sends the door on its socket, as arbitrary bytes: the
// door's reading of it (frames, then the watcher's keys through the local
// keyboard decoder). The input is cut into pieces, a length byte and that
// many bytes each; between pieces the door takes keys and settles an
// unfinished escape sequence as its waits do. Checks: the door never holds
// more keys than its bound plus one piece's worth (a watcher past it is not
// read), an extended key always comes whole, Alt-J never reaches the door,
// and nothing is taken from a watcher that did not attach with keys.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/watch_protocol.h"

using vesk::platform::watch::FrameDecoder;
using vesk::platform::watch::WatcherInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WatcherInput in;
  FrameDecoder frames;  // the watcher's own reading of the same bytes
  size_t pos = 0;
  while (pos < size) {
    const size_t want = data[pos++];
    const size_t len = std::min(want, size - pos);
    // The door reads a watcher only while it wants input, as the server
    // does.
    if (in.wantsInput()) in.feed(data + pos, len);
    frames.feed(data + pos, len);
    while (frames.next()) {
    }
    pos += len;
    // Past the bound the watcher is not read, but what it sent already
    // completes: at most a frame begun before and this piece, each byte at
    // most two key characters (a meta byte is an Alt key).
    FUZZ_CHECK(in.keysWaiting() <= WatcherInput::kKeyLimit + 2 * (WatcherInput::kFrameLimit + 255));
    // Keys come only from a watcher that attached to type (they stay
    // counted if it breaks the rules afterwards).
    const WatcherInput::State state = in.state();
    if (state == WatcherInput::State::kNew || state == WatcherInput::State::kAsked ||
        (state == WatcherInput::State::kAttached && in.readOnly())) {
      FUZZ_CHECK(!in.keyWaiting());
    }
    // Keys are taken after pieces with the low bit of their length set.
    if (want & 1) {
      while (in.keyWaiting()) {
        const uint8_t ch = in.popKey();
        if (ch == 0) {
          FUZZ_CHECK(in.keyWaiting());
          FUZZ_CHECK(in.popKey() != vesk::platform::watch::kShellScan);
        }
      }
    }
    if (want & 2) in.settle();
  }
  return 0;
}
