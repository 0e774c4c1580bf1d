#include "core/write_at.h"

#include <algorithm>

#include "core/runtime.h"
#include "platform/console.h"

namespace vesk {

void writeAt(Runtime& rt, int column, int row, std::string_view text) {
  using platform::Console;
  if (column < 0 || column >= Console::kColumns || row < 0 || row >= Console::kRows) return;
  // Never past the end of the row: the text is cut so that it ends at the
  // last column rather than running on into the next row.
  const size_t n = std::min(text.size(), static_cast<size_t>(Console::kColumns - column));
  Console& con = rt.env.console();
  for (size_t i = 0; i < n; ++i) {
    con.setCell(column + static_cast<int>(i), row,
                platform::Cell{static_cast<uint8_t>(text[i]), rt.terminal.textAttr});
  }
}

}  // namespace vesk
