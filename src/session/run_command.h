// External commands with star codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {
struct Runtime;

struct ExpandedCommand {
  std::string line;  // the command line with its codes replaced
  // The line split at its own spaces: the program, then one entry per
  // argument. A code's replacement never splits a word, so a caller's name
  // from *F or *L stays one argument however many spaces it holds.
  std::vector<std::string> words;
  // The line after the program word and the one space that ends it.
  std::string arguments;
  bool keepPort = false;    // *H
  bool viaHook = false;     // *M
  bool clearChat = false;   // *#
};
ExpandedCommand expandStarCodes(Runtime& rt, std::string_view line);
void runCommand(Runtime& rt, std::string_view line);
}  // namespace vesk
