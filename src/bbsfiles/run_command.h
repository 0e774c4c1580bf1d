// External commands with star codes.
#pragma once

#include <string>
#include <string_view>

namespace vesk {
struct Runtime;

struct ExpandedCommand {
  std::string line;  // the command line with its codes replaced
  bool keepPort = false;    // *H
  bool viaHook = false;     // *M
  bool clearChat = false;   // *#
};
ExpandedCommand expandStarCodes(Runtime& rt, std::string_view line);
void runCommand(Runtime& rt, std::string_view line);
}  // namespace vesk
