// Code page 437, the character set of BBS screens, to and from Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::platform {

// The glyph a PC showed for the character (control codes as pictures).
char32_t cp437ToUnicode(uint8_t ch);
// The code page 437 character for a glyph, or -1 when it has none.
int unicodeToCp437(char32_t u);
void appendUtf8(std::string& out, char32_t u);

// Decodes UTF-8 one byte at a time.
class Utf8Decoder {
 public:
  static constexpr int kPending = -1;  // more bytes needed
  static constexpr int kInvalid = -2;  // not UTF-8; the byte is dropped
  int feed(uint8_t b);
  bool midSequence() const { return need_ > 0; }

 private:
  uint32_t cp_ = 0;
  int need_ = 0;
};

}  // namespace vesk::platform
