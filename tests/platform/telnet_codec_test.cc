/*
 * Telnet byte strings go through a Decoder here, and the tests compare what it passes on as data
 * with what it answers to the peer. Both outputs grow across calls, so one pair of strings can
 * gather a whole conversation. The tables run each case in a single call and again one byte at a
 * time, with a new Decoder for each run, so any half-read command has to be remembered inside the
 * decoder. The outgoing direction is covered by the escapeByte test.
 */
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

namespace vesk::platform::telnet {
namespace {

// Builds the string by push_back because a plain literal would end at the first NUL, and several
// cases contain one. Taking ints lets protocol constants, characters and values such as 255 mix in
// one list.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct Result {
  std::string data, replies;
};

Result feedWhole(const std::string& in) {
  Decoder d;
  Result r;
  d.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), r.data, r.replies);
  return r;
}

// One Decoder serves the whole loop: an IAC arriving in one call gets its meaning from the bytes
// of later calls.
Result feedBytewise(const std::string& in) {
  Decoder d;
  Result r;
  for (char c : in) {
    auto b = static_cast<uint8_t>(c);
    d.feed(&b, 1, r.data, r.replies);
  }
  return r;
}

TEST(TelnetDecoderTest, OpeningOffersEchoSuppressGoAheadAndBinary) {
  EXPECT_EQ(Decoder::openingNegotiation(),
            bytes({kIac, kWill, kOptEcho, kIac, kWill, kOptSuppressGoAhead, kIac, kDo,
                   kOptSuppressGoAhead, kIac, kWill, kOptBinary, kIac, kDo, kOptBinary}));
}

// BINARY counts once the peer agreed; an answer to the door's own offer is
// not answered again, a request of the peer's is.
TEST(TelnetDecoderTest, BinaryIsInEffectOnlyOnceThePeerAgrees) {
  struct Case {
    const char* what;
    std::string in, replies;
    // out follows the peer's DO and DONT, in_ its WILL and WONT; the two directions are agreed
    // separately.
    bool out, in_;
  } cases[] = {
      {"nothing answered yet", "", "", false, false},
      {"both offers accepted", bytes({kIac, kDo, kOptBinary, kIac, kWill, kOptBinary}), "", true,
       true},
      {"both offers refused", bytes({kIac, kDont, kOptBinary, kIac, kWont, kOptBinary}), "",
       false, false},
      {"refused, then asked by the peer",
       bytes({kIac, kDont, kOptBinary, kIac, kDo, kOptBinary, kIac, kWont, kOptBinary, kIac,
              kWill, kOptBinary}),
       bytes({kIac, kWill, kOptBinary, kIac, kDo, kOptBinary}), true, true},
      {"accepted, then switched off",
       bytes({kIac, kDo, kOptBinary, kIac, kDont, kOptBinary, kIac, kWill, kOptBinary, kIac,
              kWont, kOptBinary}),
       bytes({kIac, kWont, kOptBinary, kIac, kDont, kOptBinary}), false, false},
      {"CR NUL still folded in binary mode",
       bytes({kIac, kWill, kOptBinary, 'a', '\r', 0, 'b', '\r', '\n'}), "", false, true},
  };
  // Traced for "accepted, then switched off": DO settles the door's offer silently and the
  // following DONT is a new request, answered WONT. WILL and WONT then do the same for the other
  // direction, the last one answered DONT.
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      Decoder d;
      Result r;
      if (bytewise) {
        for (char ch : c.in) {
          auto b = static_cast<uint8_t>(ch);
          d.feed(&b, 1, r.data, r.replies);
        }
      } else {
        d.feed(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), r.data, r.replies);
      }
      EXPECT_EQ(r.replies, c.replies) << c.what;
      EXPECT_EQ(d.binaryOut(), c.out) << c.what;
      EXPECT_EQ(d.binaryIn(), c.in_) << c.what;
      // Only the CR NUL row ends in a line feed, so it alone has its data checked: CR NUL and CR
      // LF each become one CR. The empty test must come before back(), which is undefined on an
      // empty string.
      if (c.in_ && !c.in.empty() && c.in.back() == '\n') {
        EXPECT_EQ(r.data, "a\rb\r") << c.what;
      }
    }
  }
}

// A peer that opens a subnegotiation and never closes it gives the door no
// data and no answers however much it sends, and the decoder holds nothing
// of it; the next command ends it.
TEST(TelnetDecoderTest, EndlessSubnegotiationIsSwallowedWithoutGrowing) {
  Decoder d;
  Result r;
  const std::string open = bytes({kIac, kSb, 24});
  d.feed(reinterpret_cast<const uint8_t*>(open.data()), open.size(), r.data, r.replies);
  const std::string junk(1 << 16, 'x');
  // 64 rounds of 65536 bytes make 4 MiB inside the open subnegotiation.
  for (int i = 0; i < 64; ++i) {
    d.feed(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), r.data, r.replies);
  }
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.replies, "");
  static_assert(sizeof(Decoder) < 2048, "the decoder keeps no buffer");
  const std::string end = bytes({kIac, kSe, 'k'});
  d.feed(reinterpret_cast<const uint8_t*>(end.data()), end.size(), r.data, r.replies);
  EXPECT_EQ(r.data, "k");
}

TEST(TelnetDecoderTest, CommandsNeverReachTheDataWhereverTheInputIsSplit) {
  constexpr int kTtype = 24, kNaws = 31;
  // Only a change of state is answered, which keeps two peers from replying to each other forever:
  // of two DONT ECHO the first gets WONT, the second nothing, and a later DO gets WILL. In the
  // last row the command between CR and LF breaks the pair, so the LF survives.
  struct Case {
    const char* what;
    std::string in, data, replies;
  } cases[] = {
      {"plain text", "abc", "abc", ""},
      {"IAC IAC is one 255", bytes({'a', kIac, kIac, 'b'}), bytes({'a', 255, 'b'}), ""},
      {"CR NUL is CR", bytes({'x', '\r', 0, 'y'}), "x\ry", ""},
      {"CR LF is CR", "a\r\nb", "a\rb", ""},
      {"CR CR LF", "\r\r\n", "\r\r", ""},
      {"lone LF stays", "a\nb", "a\nb", ""},
      {"NUL without CR stays", bytes({'a', 0}), bytes({'a', 0}), ""},
      {"refused DO", bytes({kIac, kDo, kTtype, 'k'}), "k", bytes({kIac, kWont, kTtype})},
      {"refused WILL", bytes({kIac, kWill, kNaws}), "", bytes({kIac, kDont, kNaws})},
      {"acknowledgements need no answer",
       bytes({kIac, kDo, kOptEcho, kIac, kDo, kOptSuppressGoAhead, kIac, kWill,
              kOptSuppressGoAhead}),
       "", ""},
      {"DONT ECHO answered once",
       bytes({kIac, kDont, kOptEcho, kIac, kDont, kOptEcho, kIac, kDo, kOptEcho}), "",
       bytes({kIac, kWont, kOptEcho, kIac, kWill, kOptEcho})},
      {"WONT SGA answered once", bytes({kIac, kWont, kOptSuppressGoAhead, kIac, kWont, 3}), "",
       bytes({kIac, kDont, kOptSuppressGoAhead})},
      {"subnegotiation swallowed",
       bytes({'1', kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe, '2'}), "12", ""},
      {"255 inside a subnegotiation",
       bytes({kIac, kSb, kNaws, kIac, kIac, 0, kIac, kSe, 'z'}), "z", ""},
      {"one-byte commands", bytes({kIac, kNop, kIac, 246, kIac, kBrk, kIac, 244, 'q'}), "q", ""},
      {"unterminated subnegotiation ends at the next command",
       bytes({kIac, kSb, kTtype, 1, kIac, kDo, kTtype, 'm'}), "m", bytes({kIac, kWont, kTtype})},
      {"stray SE", bytes({kIac, kSe, 'w'}), "w", ""},
      {"CR before a command", bytes({'\r', kIac, kNop, '\n'}), "\r\n", ""},
  };
  for (const auto& c : cases) {
    Result whole = feedWhole(c.in);
    EXPECT_EQ(whole.data, c.data) << c.what;
    EXPECT_EQ(whole.replies, c.replies) << c.what;
    // Splitting after every byte cuts each command at all its inner boundaries, for example IAC,
    // DO and 24 in three calls.
    Result split = feedBytewise(c.in);
    EXPECT_EQ(split.data, c.data) << c.what << " (byte by byte)";
    EXPECT_EQ(split.replies, c.replies) << c.what << " (byte by byte)";
  }
}

// An undoubled 255 would be read by the peer as the start of a command. Two input bytes therefore
// give three output bytes, the reverse of the "IAC IAC is one 255" row.
TEST(TelnetDecoderTest, OutgoingIacIsDoubled) {
  std::string out;
  escapeByte('a', out);
  escapeByte(255, out);
  EXPECT_EQ(out, bytes({'a', 255, 255}));
}

}  // namespace
}  // namespace vesk::platform::telnet
