// Bare line feeds made CR LF, for text written on Linux.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Text made on Linux ends its lines with a bare LF, which moves a terminal
// down without going back to column 1: the screen would staircase off to
// the right. An LF that does not follow a CR is shown as CR LF, so such text
// looks as meant on both screens; DOS text, whose lines end in CR LF, passes
// unchanged. The bytes of an AVATAR command are no line ends (a colour, a
// position or a repeat count may be 10) and pass as they are. One object
// serves one stream of text, so a CR (or a part of a command) that ends one
// piece still counts for the next.
class LineEnds {
 public:
  // The `n` bytes at `p` as they are to be shown: `p` itself when nothing
  // changes, else the changed text, kept in `changed`.
  std::string_view convert(const char* p, size_t n, std::string& changed);

 private:
  // Whether anything in the bytes is to be looked at one by one: a bare LF
  // or an AVATAR command. Most DOS text has neither.
  bool changes(const char* p, size_t n) const;

  std::string avatar_;  // the AVATAR command being passed over
  bool afterCr_ = false;
};

}  // namespace vesk
