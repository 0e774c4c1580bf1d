// A field the caller edits: a line of text in a fixed place and width on
// the screen, with the cursor keys, Home and End, Delete, insert and
// overwrite, a starting text, a colour, a bound on its length and on the
// time it may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;

struct FieldRequest {
  std::string text;  // the starting text
  size_t maxLength = 126;
  // Columns from the cursor; 0 for what the row has left (never past column
  // 79, so the field's end cannot scroll the screen).
  int width = 0;
  std::optional<uint8_t> attr;  // the field's colour; none: the colour in use
  uint32_t timeoutMs = 0;       // 0: none
};

enum class FieldEnd : uint8_t { kEntered, kCancelled, kTimedOut };

struct FieldResult {
  std::string text;
  FieldEnd end = FieldEnd::kEntered;
};

inline constexpr size_t kMostFieldLength = 4096;

// `text` to be shown as it reads through the code interpreter: while the
// backquote codes are on, each backquote doubled (which it shows as one).
std::string withBackquotesDoubled(const Runtime& rt, std::string_view text);

// Edits the field at the cursor until Enter (the text as edited), Esc (the
// starting text, shown again) or the timeout (the text as edited so far).
// The colour in use before is in use again afterwards; the cursor is left
// in the field.
FieldResult editField(Runtime& rt, const FieldRequest& request);

}  // namespace vesk
