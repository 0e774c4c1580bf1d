#include "core/door_exit.h"

#include <string_view>

namespace vesk {

ErrorPlace placeOf(const SourceLocation& where) {
  // The file's base name, hashed to 16 bits, identifies the unit; the line
  // number locates the operation within it.
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint32_t h = 2166136261u;
  for (char c : file) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return ErrorPlace{static_cast<uint16_t>(h ^ (h >> 16)), static_cast<uint16_t>(where.line())};
}

void endProgram(int code) { throw DoorExit{code, false, {}}; }

void fatalError(int code, SourceLocation where) {
  throw DoorExit{code, true, placeOf(where)};
}

}  // namespace vesk
