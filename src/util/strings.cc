/*
 * Turns numbers and flags into text and back, and pads, trims and recases short texts. Input comes
 * as views and results are new strings, so a result outlives its source. Bytes are handled as
 * unsigned, so the code page 437 letters from 128 up match the values upCase and isBlank test for.
 * Padding caps the width at 255, and the two align functions are padding with a space. textToNum
 * trims and then relies on parseNumber, which takes no blanks itself.
 */
#include "util/strings.h"

#include <algorithm>

namespace vesk {

namespace {

// Every text of the runtime is a counted string: never longer than this.
constexpr size_t kMaxText = 255;

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

uint8_t at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

}  // namespace

// The loop yields the lowest digit first, so 305 is built as "503" and then reversed. Zero would
// leave the loop without a digit, and it shares the early "0" with negative numbers.
std::string numText(int32_t n) {
  if (n <= 0) return "0";
  std::string digits;
  while (n > 0) {
    digits.push_back(static_cast<char>('0' + n % 10));
    n /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string charString(uint8_t ch, int count) {
  if (count <= 0) return {};
  return std::string(static_cast<size_t>(std::min(count, 255)), static_cast<char>(ch));
}

// The cap applies to the padding alone: a text already as long as the width comes back whole, not
// cut.
std::string padLeft(std::string_view s, size_t width, char fill) {
  width = std::min(width, kMaxText);
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), fill) + std::string(s);
}

std::string alignRight(std::string_view s, size_t width) { return padLeft(s, width, ' '); }

std::string padRight(std::string_view s, size_t width, char fill) {
  width = std::min(width, kMaxText);
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), fill);
  return out;
}

std::string alignLeft(std::string_view s, size_t width) { return padRight(s, width, ' '); }

bool isBlank(uint8_t ch) { return ch == 0 || ch == 9 || ch == 32 || ch == 255; }

std::string trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(at(s, i))) ++i;
  return std::string(s.substr(i));
}

std::string trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && isBlank(at(s, n - 1))) --n;
  return std::string(s.substr(0, n));
}

std::string trim(std::string_view s) { return trimLeft(trimRight(s)); }

uint8_t lastChar(std::string_view s) { return s.empty() ? 0 : at(s, s.size() - 1); }

bool isLinuxPath(std::string_view path) {
  return path.find('/') != std::string_view::npos && path.find('\\') == std::string_view::npos;
}

std::string withBackslash(std::string_view path) {
  std::string p = trim(path);
  if (p.empty()) return p;
  // A Linux directory gets its own separator, so that a file name appended
  // to it stays inside it.
  if (isLinuxPath(p)) {
    if (p.back() != '/') p.push_back('/');
    return p;
  }
  // "C:" keeps its form, since "C:\" would turn the drive's current directory into its root.
  if (p.back() != '\\' && p.back() != ':') p.push_back('\\');
  return p;
}

uint8_t upCase(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 'a' + 'A');
  switch (ch) {
    case 0x81: return 0x9A;  // u umlaut
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a umlaut
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o umlaut
    case 0xA4: return 0xA5;  // n tilde
    default: return ch;
  }
}

std::string upperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upCase(static_cast<uint8_t>(c)));
  return out;
}

// On failure `value` is left as it was. The sign comes before the "$", so "-$10" gives -16.
bool parseNumber(std::string_view s, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  if (i >= s.size()) return false;
  // Decimal numbers must fit the signed range (one more for a minus sign);
  // hex numbers may use all 32 bits, read as the two's-complement pattern.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  // 64 bits leave room for one digit past the limit, and the check after each digit stops the loop
  // before the total can wrap.
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d = hex ? hexValue(at(s, i)) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(v);
  // Negating unsigned bits lets "-2147483648" through without signed overflow: 0x80000000 negates
  // to itself.
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

int32_t textToNum(std::string_view s) {
  int32_t v = 0;
  return parseNumber(trim(s), v) ? v : 0;
}

std::string hexByte(uint8_t b) {
  return std::string{kHexDigits[b >> 4], kHexDigits[b & 15]};
}

// Characters that are no hex digits are skipped, and the last two digits win: "1A2" gives 0x1A,
// then 0xA2.
uint8_t hexToByte(std::string_view s) {
  uint8_t v = 0;
  for (char c : s) {
    int d = hexValue(static_cast<uint8_t>(c));
    if (d >= 0) v = static_cast<uint8_t>(v * 16 + d);
  }
  return v;
}

// Bit 0 is the leftmost character, so 5 gives "X-X-----".
std::string flagsText(uint8_t b) {
  std::string out(8, '-');
  for (int k = 0; k < 8; ++k) {
    if (b & (1u << k)) out[static_cast<size_t>(k)] = 'X';
  }
  return out;
}

}  // namespace vesk
