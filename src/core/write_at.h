#pragma once

#include <string_view>

namespace vesk {
struct Runtime;
// Writes text straight into the local screen cells at column 0-79, row 0-24
// in the current textAttr; the cursor does not move, nothing goes to the
// caller.
void writeAt(Runtime& rt, int column, int row, std::string_view text);
}  // namespace vesk
