// Finding out the caller's character set: a link set up with ":auto" asks
// an ANSI caller's terminal, before the first screen, where its cursor
// stands after one character of two UTF-8 bytes.
#pragma once

#include <optional>
#include <string_view>

namespace vesk {
struct Runtime;

// The column a cursor-position report ("ESC [ row ; col R") gives, from the
// bytes received; nullopt until a whole report is there.
std::optional<int> reportedColumn(std::string_view received);

// For a link whose character set is not known: asks the terminal (ANSI
// callers only; AVATAR callers always take code page 437), waits about a
// second for the answer, erases what the question showed and sets the
// link's translation: UTF-8 when the two bytes moved the cursor one column,
// code page 437 when they moved it two or no answer came. Bytes that are
// not the report (keys the caller typed meanwhile) stay the caller's input.
// True for UTF-8.
bool settleCallerCharset(Runtime& rt);

}  // namespace vesk
