// Door::print's writer: the format string's own text goes out as Door::write
// writes it (its text codes interpreted), each replacement field's value as
// Door::writeLiteral writes text. The fields are formatted one at a time by
// {fmt} itself, each as a format string of its own that names its argument
// by number, so every width, precision, fill and type {fmt} knows works as
// it does in fmt::format.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/door.h"

namespace vesk {
namespace {

// Numbers the automatic fields ("{}", "{:{}}") of a format string as {fmt}
// numbers them; a string that mixes them with numbered fields is refused as
// fmt::format refuses it.
class FieldNumbers {
 public:
  // The field's argument id as a number or name, the next number for none.
  std::string take(std::string_view id) {
    if (id.empty()) {
      if (manual_) fail();
      automatic_ = true;
      return std::to_string(next_++);
    }
    if (id.front() >= '0' && id.front() <= '9') {
      if (automatic_) fail();
      manual_ = true;
    }
    return std::string(id);
  }

 private:
  [[noreturn]] static void fail() {
    throw fmt::format_error("cannot mix automatic and manual argument indexing");
  }
  int next_ = 0;
  bool automatic_ = false, manual_ = false;
};

// Where the argument id of a field's text ends (at ":" or the end).
size_t idEnd(std::string_view field) {
  const size_t colon = field.find(':');
  return colon == std::string_view::npos ? field.size() : colon;
}

// The field's text (between its braces) as a format string of its own: the
// field and the fields nested in its options ("{:{}}") numbered.
std::string numberedField(std::string_view field, FieldNumbers& numbers) {
  const size_t end = idEnd(field);
  std::string out = "{" + numbers.take(field.substr(0, end));
  for (size_t i = end; i < field.size(); ++i) {
    if (field[i] != '{') {
      out.push_back(field[i]);
      continue;
    }
    const size_t close = field.find('}', i);
    if (close == std::string_view::npos) throw fmt::format_error("invalid format string");
    out += "{" + numbers.take(field.substr(i + 1, close - i - 1)) + "}";
    i = close;
  }
  return out + "}";
}

}  // namespace

void Door::writeFormatted(fmt::string_view format, fmt::format_args args) {
  const std::string_view f(format.data(), format.size());
  FieldNumbers numbers;
  // Everything is formatted before anything is written: a format string
  // found wrong halfway writes nothing.
  struct Piece {
    std::string text;
    bool value;  // a field's value, written literally
  };
  std::vector<Piece> pieces;
  std::string text;  // the format string's own text, up to the next field
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if ((c == '{' || c == '}') && i + 1 < f.size() && f[i + 1] == c) {
      text.push_back(c);  // "{{" and "}}"
      ++i;
      continue;
    }
    if (c == '}') throw fmt::format_error("unmatched '}' in format string");
    if (c != '{') {
      text.push_back(c);
      continue;
    }
    // The field runs to the brace that closes it (nested fields included).
    size_t close = i + 1;
    for (int depth = 1; close < f.size(); ++close) {
      if (f[close] == '{') ++depth;
      if (f[close] == '}' && --depth == 0) break;
    }
    if (close >= f.size()) throw fmt::format_error("invalid format string");
    if (!text.empty()) pieces.push_back({std::move(text), false});
    text.clear();
    pieces.push_back(
        {fmt::vformat(numberedField(f.substr(i + 1, close - i - 1), numbers), args), true});
    i = close;
  }
  if (!text.empty()) pieces.push_back({std::move(text), false});
  for (const Piece& p : pieces) {
    if (p.value) {
      writeLiteral(p.text);
    } else {
      write(p.text);
    }
  }
}

}  // namespace vesk
