#include "util/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace vesk {
namespace {

TEST(NumText, DigitsWithoutSignOrLeadingZeros) {
  EXPECT_EQ(numText(0), "0");
  EXPECT_EQ(numText(7), "7");
  EXPECT_EQ(numText(1090), "1090");
  EXPECT_EQ(numText(INT32_MAX), "2147483647");
  EXPECT_EQ(numText(-5), "0");
  EXPECT_EQ(numText(INT32_MIN), "0");
}

TEST(CharString, RepeatsUpTo255) {
  EXPECT_EQ(charString('-', 3), "---");
  EXPECT_EQ(charString('x', 0), "");
  EXPECT_EQ(charString('x', -2), "");
  EXPECT_EQ(charString('x', 300).size(), 255u);
}

TEST(Padding, FillsButNeverCuts) {
  EXPECT_EQ(padLeft("7", 2, '0'), "07");
  EXPECT_EQ(padLeft("123", 2, '0'), "123");
  EXPECT_EQ(alignRight("3", 2), " 3");
  EXPECT_EQ(padRight("", 3, '-'), "---");
  EXPECT_EQ(padRight("abcd", 2, '-'), "abcd");
  EXPECT_EQ(alignLeft("ab", 4), "ab  ");
  // A counted string holds at most 255 characters.
  EXPECT_EQ(alignLeft("ab", 400).size(), 255u);
}

TEST(Trim, RemovesAllFourBlankKinds) {
  const std::string blanks = std::string(" \t") + '\0' + '\xff';
  for (char c : blanks) EXPECT_TRUE(isBlank(static_cast<uint8_t>(c)));
  EXPECT_FALSE(isBlank('a'));
  EXPECT_FALSE(isBlank(0xFE));
  EXPECT_EQ(trim(blanks + blanks), "");
  EXPECT_EQ(trim(blanks + "a b" + blanks), "a b");
  EXPECT_EQ(trimLeft("\t x "), "x ");
  EXPECT_EQ(trimRight(" x\xff"), " x");
}

TEST(LastChar, EmptyGivesZero) {
  EXPECT_EQ(lastChar("abc"), 'c');
  EXPECT_EQ(lastChar(""), 0);
}

TEST(WithBackslash, DosAndLinuxDirectories) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"D:\\RA", "D:\\RA\\"},   {"D:\\RA\\", "D:\\RA\\"}, {"D:", "D:"},
      {"   ", ""},              {" RA ", "RA\\"},         {"/srv/ra", "/srv/ra/"},
      {"/srv/ra/", "/srv/ra/"}, {"/", "/"},               {"D:\\a/b", "D:\\a/b\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(withBackslash(c.in), c.out) << c.in;
}

TEST(UpCase, AsciiAndTheEightCodePageLetters) {
  const uint8_t pairs[][2] = {{'a', 'A'},   {'z', 'Z'},   {0x81, 0x9A}, {0x82, 0x90},
                              {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92},
                              {0x94, 0x99}, {0xA4, 0xA5}, {0x85, 0x85}, {'A', 'A'},
                              {'{', '{'},   {'`', '`'},   {0x9A, 0x9A}};
  for (auto& p : pairs) EXPECT_EQ(upCase(p[0]), p[1]) << int(p[0]);
  EXPECT_EQ(upperCase("d:\\ra\\log*n\x81"), "D:\\RA\\LOG*N\x9A");
}

TEST(TextToNum, WholeTextOrZero) {
  struct Case { const char* in; int32_t out; } cases[] = {
      {" 42 ", 42},           {"-7", -7},       {"+9", 9},
      {"$1F", 31},            {"$1f", 31},      {"-$10", -16},
      {"4x", 0},              {"", 0},          {"   ", 0},
      {"-", 0},               {"$", 0},         {"+-1", 0},
      {"99999999999", 0},     {"2147483647", 2147483647},
      {"2147483648", 0},      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},      {"$100000000", 0}, {"1 2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(textToNum(c.in), c.out) << c.in;
}

TEST(ParseNumber, DoesNotTrim) {
  int32_t v = 0;
  EXPECT_TRUE(parseNumber("12", v));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(parseNumber("12 ", v));
  EXPECT_FALSE(parseNumber(" 12", v));
  EXPECT_FALSE(parseNumber("", v));
}

TEST(Hex, ByteToTextAndBack) {
  EXPECT_EQ(hexByte(171), "AB");
  EXPECT_EQ(hexByte(0), "00");
  EXPECT_EQ(hexByte(0x0F), "0F");
  EXPECT_EQ(hexToByte("ab"), 171);
  EXPECT_EQ(hexToByte("1G2"), 18);
  EXPECT_EQ(hexToByte("123"), 35);
  EXPECT_EQ(hexToByte(""), 0);
  EXPECT_EQ(hexToByte("zz"), 0);
}

TEST(FlagsText, BitZeroFirst) {
  EXPECT_EQ(flagsText(0), "--------");
  EXPECT_EQ(flagsText(5), "X-X-----");
  EXPECT_EQ(flagsText(128), "-------X");
  EXPECT_EQ(flagsText(255), "XXXXXXXX");
}

}  // namespace
}  // namespace vesk
