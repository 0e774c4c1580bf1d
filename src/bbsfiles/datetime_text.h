// Dates in the caller's format and the time of day as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vesk {
struct Runtime;
std::string dateText(Runtime& rt, std::string_view stored, uint8_t format);
std::string todayText(Runtime& rt);
std::string timeText(Runtime& rt, bool withSeconds, bool withHundredths);
// The same texts of one reading of the clock, for texts that show both the
// date and the time (a date and a time read apart can straddle midnight).
std::string todayText(const platform::DateTime& t);
std::string timeText(const platform::DateTime& t, bool withSeconds, bool withHundredths);
}  // namespace vesk
