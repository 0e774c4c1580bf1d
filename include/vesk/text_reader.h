// Reading the DOS text files BBSes and doors keep: configurations, lists,
// drop files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// A DOS text file in memory: lines end with CR LF (a lone CR or LF ends a
// line too); a ^Z or the physical end ends the file. Door::readFile gives
// the content.
class TextReader {
 public:
  TextReader() = default;
  // Everything from the first ^Z on is dropped.
  explicit TextReader(std::string content);
  bool eof() const { return pos_ >= data_.size(); }
  // The rest of the current line (up to maxLen characters; the rest of a
  // longer line is skipped) and moves past its line end.
  std::string readLine(std::size_t maxLen = 255);
  // Skips to the start of the next line.
  void skipLine();
  // The next character (0-255) without taking it; -1 at the end.
  int peek() const { return eof() ? -1 : static_cast<unsigned char>(data_[pos_]); }
  // Takes the next character (0-255); -1 at the end.
  int get() { return eof() ? -1 : static_cast<unsigned char>(data_[pos_++]); }
  // Whether the next character ends a line (or the file has ended).
  bool atLineEnd() const;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A number as DOS configuration files write it: the whole of `text` (nothing
// trimmed) as an optional "+" or "-" and decimal digits, or "$" and hex
// digits, fitting 32 bits (hex numbers may use all 32, read as the two's
// complement pattern). False, with `value` unchanged, when it is not.
bool parseNumber(std::string_view text, std::int32_t& value);

}  // namespace vesk
