// What a door and a watcher (vesk-watch) say to each other on a node's
// watch socket. Both directions are frames: a type byte, a 16-bit length
// (high byte first) and that many bytes.
//
// Watcher to door:
//   'A' attach     [version, flags]: watch the console (flags: kReadOnly,
//                  kCp437). Must be the first frame, or:
//   'Q' query      (empty): the door answers with 'I' and closes.
//   'K' keys       bytes as the watcher's terminal sent them for key presses
//                  (Alt as ESC and the letter, the usual sequences for the
//                  cursor and function keys), read as the local keyboard.
//   'P' repaint    (empty): send the whole screen again.
// Door to watcher:
//   'S' screen     bytes for the watcher's terminal: the console as the
//                  door's own terminal view draws it.
//   'I' info       lines "name=value" about the session (see the door).
//   'N' notice     a short text for the watcher to show its sysop.
//   'E' end        why the door closes the connection (refused, the door
//                  ended, too slow a watcher).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"

namespace vesk::platform::watch {

inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kReadOnly = 1;
inline constexpr uint8_t kCp437 = 2;

inline constexpr char kAttach = 'A', kQuery = 'Q', kKeys = 'K', kRepaint = 'P';
inline constexpr char kScreen = 'S', kInfo = 'I', kNotice = 'N', kEnd = 'E';

// The longest frame either side sends (a screen update is split into as
// many frames as it needs).
inline constexpr size_t kMaxPayload = 16384;

struct Frame {
  char type = 0;
  std::string payload;
};

// One frame's bytes.
std::string encode(char type, std::string_view payload);
// `payload` split into frames of at most kMaxPayload bytes.
void appendFrames(std::string& out, char type, std::string_view payload);

// Cuts a byte stream into frames. A frame longer than `limit` is an error:
// the decoder stops for good (the connection is to be closed).
class FrameDecoder {
 public:
  explicit FrameDecoder(size_t limit = kMaxPayload) : limit_(limit) {}
  void feed(const uint8_t* data, size_t n);
  void feed(std::string_view bytes) {
    feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // The next complete frame, oldest first.
  std::optional<Frame> next();
  bool failed() const { return failed_; }

 private:
  size_t limit_;
  std::string buf_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The door's side of one watcher: what its frames ask for, checked. Pure,
// no I/O, so it can be driven with any bytes at all.
class WatcherInput {
 public:
  // Longest frame a watcher may send: keys come a few at a time.
  static constexpr size_t kFrameLimit = 4096;
  // Decoded key characters held before the watcher is read no more (until
  // the door has taken them; the socket holds the rest). What was read
  // already still completes, so at most this plus one frame's keys are
  // held.
  static constexpr size_t kKeyLimit = 256;

  enum class State { kNew, kAttached, kAsked, kBroken };

  // Takes bytes the watcher sent (as many as fit: see wantsInput).
  void feed(const uint8_t* data, size_t n);
  // An escape sequence that has waited long enough is settled (a lone ESC
  // is the Esc key).
  void settle() { keys_.timeout(); takeKeys(); }
  bool midSequence() const { return keys_.midSequence(); }
  // False while the decoded keys fill the buffer: the socket is then not
  // read, so a burst cannot grow the door's memory.
  bool wantsInput() const { return state_ != State::kBroken && pending_.size() < kKeyLimit; }

  State state() const { return state_; }
  bool readOnly() const { return (flags_ & kReadOnly) != 0; }
  bool cp437() const { return (flags_ & kCp437) != 0; }
  // A repaint was asked for since the last call.
  bool takeRepaint() {
    bool r = repaint_;
    repaint_ = false;
    return r;
  }

  // Decoded key characters in the local keyboard's form (an extended key
  // is 0 and its scan code, always both).
  bool keyWaiting() const { return !pending_.empty(); }
  size_t keysWaiting() const { return pending_.size(); }
  uint8_t popKey();
  // Extended keys that a watcher may not use were typed (the scan codes),
  // since the last call: the door tells the watcher why nothing happened.
  std::vector<uint8_t> takeRefused();

 private:
  void handle(const Frame& f);
  void takeKeys();

  FrameDecoder frames_{kFrameLimit};
  KeyDecoder keys_;
  State state_ = State::kNew;
  uint8_t flags_ = 0;
  bool repaint_ = false;
  std::deque<uint8_t> pending_;
  std::vector<uint8_t> refused_;
};

// The scan code of Alt-J, the sysop's shell: a watcher's terminal is not the
// door's, so the shell is refused to watchers.
inline constexpr uint8_t kShellScan = 36;

}  // namespace vesk::platform::watch
