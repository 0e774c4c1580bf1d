#include "core/text_output.h"

#include <cstdint>

#include "core/runtime.h"
#include "platform/console.h"

namespace vesk {

void writeText(Runtime& rt, std::string_view text) {
  if (rt.output) {
    rt.output->write(text);
  } else if (!text.empty()) {
    rt.env.console().writeText(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               rt.terminal.textAttr);
  }
}

}  // namespace vesk
