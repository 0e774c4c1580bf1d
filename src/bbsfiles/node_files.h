// Node files, the runtime log, the paging switch and security limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;
void showNodeMessages(Runtime& rt);
void writeUserDoes(Runtime& rt, std::string_view text);
void deleteUserDoes(Runtime& rt);
void writeLog(Runtime& rt, std::string_view text);
uint8_t readPageState(Runtime& rt);
void writePageState(Runtime& rt, uint8_t state);
bool pagingAllowed(Runtime& rt);
void applyLimits(Runtime& rt, uint16_t level);
}  // namespace vesk
