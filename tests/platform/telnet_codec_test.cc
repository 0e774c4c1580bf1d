#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

namespace vesk::platform::telnet {
namespace {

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

Result feedBytewise(const std::string& in) {
  Decoder d;
  Result r;
  for (char c : in) {
    auto b = static_cast<uint8_t>(c);
    d.feed(&b, 1, r.data, r.replies);
  }
  return r;
}

TEST(TelnetDecoderTest, OpeningOffersEchoAndSuppressGoAhead) {
  EXPECT_EQ(Decoder::openingNegotiation(),
            bytes({kIac, kWill, kOptEcho, kIac, kWill, kOptSuppressGoAhead, kIac, kDo,
                   kOptSuppressGoAhead}));
}

TEST(TelnetDecoderTest, CommandsNeverReachTheDataWhereverTheInputIsSplit) {
  constexpr int kTtype = 24, kNaws = 31;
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
    Result split = feedBytewise(c.in);
    EXPECT_EQ(split.data, c.data) << c.what << " (byte by byte)";
    EXPECT_EQ(split.replies, c.replies) << c.what << " (byte by byte)";
  }
}

TEST(TelnetDecoderTest, OutgoingIacIsDoubled) {
  std::string out;
  escapeByte('a', out);
  escapeByte(255, out);
  EXPECT_EQ(out, bytes({'a', 255, 255}));
}

}  // namespace
}  // namespace vesk::platform::telnet
