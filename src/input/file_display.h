// Showing display files with More prompts and abort keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {
struct Runtime;
uint8_t displayFile(Runtime& rt, std::string_view name, std::string_view abortSet, bool paged);
}  // namespace vesk
