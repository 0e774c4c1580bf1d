// Dates in the caller's format and the time of day as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;
std::string dateText(Runtime& rt, std::string_view stored, uint8_t format);
std::string todayText(Runtime& rt);
std::string timeText(Runtime& rt, bool withSeconds, bool withHundredths);
}  // namespace vesk
