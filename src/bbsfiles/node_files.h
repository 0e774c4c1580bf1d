// Node files (other nodes' messages, the activity line), the runtime log,
// the paging switch and security limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;
// Takes over the messages other nodes left for this node: the node's
// message file is moved to a private name and read, at most 64 KiB of it.
// False when there is none or it cannot be taken over. The taken file stays
// until removeTakenNodeMessages.
bool takeNodeMessages(Runtime& rt, std::string& text);
void removeTakenNodeMessages(Runtime& rt);
void writeUserDoes(Runtime& rt, std::string_view text);
void deleteUserDoes(Runtime& rt);
void writeLog(Runtime& rt, std::string_view text);
uint8_t readPageState(Runtime& rt);
void writePageState(Runtime& rt, uint8_t state);
bool pagingAllowed(Runtime& rt);
void applyLimits(Runtime& rt, uint16_t level);
}  // namespace vesk
