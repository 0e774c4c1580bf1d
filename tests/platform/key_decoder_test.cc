/*
 * Feeds terminal byte strings to a KeyDecoder and compares the key bytes it hands out with the
 * expected ones. An ordinary key is one byte; a key without a character is a 0 followed by a scan
 * code, which ext() builds. Most tests are tables of Case rows that runTable() sends through
 * decode(), where a decoder takes the whole string, is told on request that the wait for more
 * input is over, and is then drained. That flag separates input that settles by itself from input
 * that needs timeout().
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::platform {
namespace {

using Keys = std::vector<uint8_t>;

Keys ext(uint8_t s) { return {0, s}; }

// Each call gets its own decoder, so an unfinished sequence cannot spill into the next row.
// Without thenTimeout, any keys that come out did so with no timeout.
Keys decode(const std::string& bytes, bool thenTimeout = false) {
  KeyDecoder d;
  d.feed(bytes);
  if (thenTimeout) d.timeout();
  Keys out;
  while (!d.empty()) out.push_back(d.pop());
  return out;
}

struct Case {
  const char* name;
  // A plain literal would end at its first NUL, so the row that sends a NUL builds its string by
  // count.
  std::string bytes;
  Keys keys;
};

void runTable(const std::vector<Case>& cases, bool thenTimeout) {
  for (const auto& c : cases) {
    // All rows fail on this same line, so the name tells them apart; EXPECT lets the remaining
    // rows run.
    EXPECT_EQ(decode(c.bytes, thenTimeout), c.keys) << c.name;
  }
}

// F1 to F10 have the consecutive codes 59 to 68, while F11 and F12 jump to 133 and 134. The CSI F6
// literal is split because a hex escape would otherwise take in the digits 17 as well.
TEST(KeyDecoder, FunctionKeysOfEveryTerminalFamily) {
  runTable(
      {
          {"xterm F1", "\x1bOP", ext(59)},
          {"xterm F2", "\x1bOQ", ext(60)},
          {"xterm F3", "\x1bOR", ext(61)},
          {"xterm F4", "\x1bOS", ext(62)},
          {"xterm F5", "\x1b[15~", ext(63)},
          {"xterm F6", "\x1b[17~", ext(64)},
          {"xterm F7", "\x1b[18~", ext(65)},
          {"xterm F8", "\x1b[19~", ext(66)},
          {"xterm F9", "\x1b[20~", ext(67)},
          {"xterm F10", "\x1b[21~", ext(68)},
          {"VT220/rxvt F1", "\x1b[11~", ext(59)},
          {"VT220/rxvt F4", "\x1b[14~", ext(62)},
          {"Linux console F1", "\x1b[[A", ext(59)},
          {"Linux console F5", "\x1b[[E", ext(63)},
          {"F11", "\x1b[23~", ext(133)},
          {"F12", "\x1b[24~", ext(134)},
          {"8-bit SS3 F1", "\x8fP", ext(59)},
          {"8-bit CSI F6", "\x9b" "17~", ext(64)},
      },
      false);
}

// The modifier parameter is 1 plus a bit sum: Shift 1, Alt 2, Ctrl 4, Meta 8. So 5 is Ctrl, and 7
// is 1+2+4, Ctrl with Alt, where Alt wins. Codes start at 84 for Shift, 94 for Ctrl and 104 for
// Alt: Ctrl-F10 is 94+9 = 103.
TEST(KeyDecoder, ModifiedFunctionKeys) {
  runTable(
      {
          {"xterm Alt-F1", "\x1b[1;3P", ext(104)},
          {"xterm Alt-F4", "\x1b[1;3S", ext(107)},
          {"xterm Alt-F5", "\x1b[15;3~", ext(108)},
          {"xterm Alt-F10", "\x1b[21;3~", ext(113)},
          {"old xterm Alt-F1", "\x1bO3P", ext(104)},
          {"SS3 with params Alt-F2", "\x1bO1;3Q", ext(105)},
          {"ESC-prefixed F1", "\x1b\x1bOP", ext(104)},
          {"ESC-prefixed F7", "\x1b\x1b[18~", ext(110)},
          {"ESC-prefixed Linux F3", "\x1b\x1b[[C", ext(106)},
          {"Meta bit Alt-F2 (1+8)", "\x1b[1;9Q", ext(105)},
          {"Ctrl-F1", "\x1b[1;5P", ext(94)},
          {"Ctrl-F10", "\x1b[21;5~", ext(103)},
          {"Shift-F1", "\x1b[1;2P", ext(84)},
          {"Shift-F10", "\x1b[21;2~", ext(93)},
          {"Ctrl-Alt-F1 counts as Alt", "\x1b[1;7P", ext(104)},
          {"rxvt Ctrl-F5", "\x1b[15^", ext(98)},
          {"rxvt Shift-F5", "\x1b[15$", ext(88)},
          {"Linux console Shift-F3", "\x1b[25~", ext(86)},
          {"Linux console Shift-F10", "\x1b[34~", ext(93)},
          {"Alt-F12", "\x1b[24;3~", ext(140)},
      },
      false);
}

// Ctrl and Alt give these keys codes of their own, but Shift-Up falls back to the plain code 72.
TEST(KeyDecoder, CursorAndEditingKeys) {
  runTable(
      {
          {"up", "\x1b[A", ext(72)},
          {"down", "\x1b[B", ext(80)},
          {"right", "\x1b[C", ext(77)},
          {"left", "\x1b[D", ext(75)},
          {"application up", "\x1bOA", ext(72)},
          {"application left", "\x1bOD", ext(75)},
          {"xterm home", "\x1b[H", ext(71)},
          {"xterm end", "\x1b[F", ext(79)},
          {"SS3 home", "\x1bOH", ext(71)},
          {"SS3 end", "\x1bOF", ext(79)},
          {"VT220 home", "\x1b[1~", ext(71)},
          {"VT220 end", "\x1b[4~", ext(79)},
          {"rxvt home", "\x1b[7~", ext(71)},
          {"rxvt end", "\x1b[8~", ext(79)},
          {"insert", "\x1b[2~", ext(82)},
          {"delete", "\x1b[3~", ext(83)},
          {"page up", "\x1b[5~", ext(73)},
          {"page down", "\x1b[6~", ext(81)},
          {"shift-tab", "\x1b[Z", ext(15)},
          {"ctrl-left", "\x1b[1;5D", ext(115)},
          {"ctrl-right", "\x1b[1;5C", ext(116)},
          {"ctrl-home", "\x1b[1;5H", ext(119)},
          {"ctrl-page-down", "\x1b[6;5~", ext(118)},
          {"alt-up", "\x1b[1;3A", ext(152)},
          {"ESC-prefixed down is Alt-Down", "\x1b\x1b[B", ext(160)},
          {"shift-up is up", "\x1b[1;2A", ext(72)},
      },
      false);
}

TEST(KeyDecoder, AltLettersAsEscPrefixAndAsMetaByte) {
  const std::string top = "qwertyuiop", middle = "asdfghjkl", bottom = "zxcvbnm";
  auto check = [](const std::string& row, int firstScan) {
    for (size_t i = 0; i < row.size(); ++i) {
      // Scan codes run along a keyboard row: 't' has index 4 in the top row, so 16+4 = 20.
      uint8_t s = static_cast<uint8_t>(firstScan + i);
      char c = row[i];
      EXPECT_EQ(decode(std::string("\x1b") + c), ext(s)) << "ESC " << c;
      char upper = static_cast<char>(c - 'a' + 'A');
      // ESC O starts a sequence, so Alt-Shift-O is only known after the wait.
      EXPECT_EQ(decode(std::string("\x1b") + upper, true), ext(s)) << "ESC " << upper;
      // An 8-bit meta byte on its own (the lead of no UTF-8 character that
      // follows) after the wait.
      std::string meta(1, static_cast<char>(0x80 | c));
      EXPECT_EQ(decode(meta, true), ext(s)) << "meta " << c;
    }
  };
  check(top, 16);
  check(middle, 30);
  check(bottom, 44);
}

// The digit codes follow the keyboard, so 0 comes after 9. Byte 0xB1 is '1' with the top bit set;
// it cannot start a UTF-8 character, so it needs no timeout, unlike the meta letters.
TEST(KeyDecoder, AltDigitsAndPunctuation) {
  runTable(
      {
          {"Alt-1", "\x1b" "1", ext(120)},
          {"Alt-9", "\x1b" "9", ext(128)},
          {"Alt-0", "\x1b" "0", ext(129)},
          {"Alt-minus", "\x1b-", ext(130)},
          {"Alt-equals", "\x1b=", ext(131)},
          {"Alt-Backspace", "\x1b\x7f", ext(14)},
          {"meta 1", "\xb1", ext(120)},
      },
      false);
}

// A bare 0 would look like the prefix of a scan code, hence the two bytes for NUL. In the meta-c
// row 0xE3 could open a UTF-8 character, but 'a' cannot continue one, so the decoder settles on
// Alt-C (44+2 = 46) and keeps the 'a'.
TEST(KeyDecoder, OrdinaryBytesAndControlKeys) {
  runTable(
      {
          {"letters", "aZ", {'a', 'Z'}},
          {"enter", "\r", {13}},
          {"tab", "\t", {9}},
          {"ctrl-a", "\x01", {1}},
          {"DEL is backspace", "\x7f", {8}},
          {"ctrl-h is backspace", "\x08", {8}},
          {"NUL is Ctrl-2, never a bare 0", std::string(1, '\0'), ext(3)},
          {"UTF-8 e-acute is code page 437 130", "\xc3\xa9", {130}},
          {"UTF-8 light shade", "\xe2\x96\x91", {176}},
          {"UTF-8 without a code page 437 glyph is dropped", "\xe2\x82\xacx", {'x'}},
          {"meta-c followed by a letter", "\xe3" "a", {0, 46, 'a'}},
          {"keys around a sequence", "a\x1b[Ab", {'a', 0, 72, 'b'}},
      },
      false);
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  d.feed(0x1B);
  EXPECT_TRUE(d.empty());
  // An empty queue alone does not mean idle: midSequence() shows that an ESC is held back and a
  // timeout() is still due.
  EXPECT_TRUE(d.midSequence());
  d.timeout();
  EXPECT_FALSE(d.midSequence());
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.pop(), 27);
  d.timeout();  // nothing pending: no key appears
  EXPECT_TRUE(d.empty());
}

TEST(KeyDecoder, TimeoutSettlesUnfinishedInput) {
  runTable(
      {
          {"ESC ESC is two escapes", "\x1b\x1b", {27, 27}},
          {"ESC [ alone is Alt-[", "\x1b[", ext(26)},
          {"ESC O alone is Alt-O", "\x1bO", ext(24)},
          {"a lone 8-bit CSI is nothing", "\x9b", {}},
          {"half a CSI sequence is dropped", "\x1b[1;", {}},
          {"half a UTF-8 character is dropped", "\xe2\x96", {}},
          {"meta-a", "\xe1", ext(30)},
          {"ESC and a key with no Alt form", "\x1b!", {27, '!'}},
      },
      true);
}

// The trailing 'x' marks where decoding picks up again: a sequence cut short would leak its
// remaining bytes as keys, and one read too far would eat the 'x'. The cursor report ends in R, as
// F3 does, yet must not become that key.
TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
  runTable(
      {
          {"unknown tilde number", "\x1b[99~x", {'x'}},
          {"private parameters", "\x1b[?1;2cx", {'x'}},
          {"cursor position report", "\x1b[12;40Rx", {'x'}},
          {"focus in", "\x1b[Ix", {'x'}},
          {"unknown SS3 final", "\x1bOzx", {'x'}},
          {"overlong parameters", "\x1b[" + std::string(40, '1') + "~x", {'x'}},
          {"control byte aborts a sequence", "\x1b[1\rx", {13, 'x'}},
          {"ESC restarts a sequence", "\x1b[1\x1b[A", ext(72)},
          {"Linux console unknown", "\x1b[[Zx", {'x'}},
      },
      false);
}

}  // namespace
}  // namespace vesk::platform
