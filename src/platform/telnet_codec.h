// The telnet side of a caller's link, as a parser without I/O of its own:
// bytes from the peer go in, the caller's data bytes and the answers owed to
// the peer come out. Option negotiation and every other command stay inside;
// only the caller's keys reach the door.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::platform::telnet {

inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kBrk = 243;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;

class Decoder {
 public:
  Decoder();
  // What the door says when the link opens: it echoes (so the caller's
  // terminal does not), neither side sends go-ahead, and both sides are
  // asked to send 8-bit data (BINARY).
  static std::string openingNegotiation();
  // Feeds bytes received from the peer. Appends the caller's data to `data`
  // (IAC IAC as one 255, CR NUL and CR LF as one CR) and the negotiation
  // answers to `replies`. Sequences may be split anywhere between calls.
  // CR NUL and CR LF are folded in binary mode too: terminals keep sending
  // them for Enter, and a NUL kept there would start an extended key.
  void feed(const uint8_t* p, size_t n, std::string& data, std::string& replies);

  // True once the peer agreed that the door sends binary data. Until then
  // the door's output is NVT: a bare CR goes out as CR NUL.
  bool binaryOut() const { return ours_[kOptBinary]; }
  bool binaryIn() const { return theirs_[kOptBinary]; }

 private:
  enum class State { kData, kAfterCr, kCommand, kOption, kSub, kSubIac };
  void command(uint8_t verb, uint8_t option, std::string& replies);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  // Options in effect on our side (we WILL) and on the peer's (they WILL).
  std::array<bool, 256> ours_{};
  std::array<bool, 256> theirs_{};
  // Offers of ours still unanswered: the answer then only acknowledges.
  std::array<bool, 256> askedOurs_{};
  std::array<bool, 256> askedTheirs_{};
};

// Appends `b` for the wire: a data 255 goes out doubled.
inline void escapeByte(uint8_t b, std::string& out) {
  out.push_back(static_cast<char>(b));
  if (b == kIac) out.push_back(static_cast<char>(kIac));
}

}  // namespace vesk::platform::telnet
