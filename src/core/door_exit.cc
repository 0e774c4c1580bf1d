#include "core/door_exit.h"

#include <string_view>

namespace vesk {

ErrorPlace placeOf(const SourceLocation& where) {
  return placeOf(where.file_name(), static_cast<unsigned>(where.line()));
}

ErrorPlace placeOf(const char* fileName, unsigned line) {
  // The file's base name, hashed to 16 bits, identifies the unit; the line
  // number locates the operation within it.
  std::string_view file = fileName ? fileName : "";
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint32_t h = 2166136261u;
  for (char c : file) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return ErrorPlace{static_cast<uint16_t>(h ^ (h >> 16)), static_cast<uint16_t>(line)};
}

void endProgram(int code) { throw DoorExit{code, false, {}}; }

void fatalError(int code, SourceLocation where) {
  throw DoorExit{code, true, placeOf(where)};
}

void fatalErrorAt(int code, const char* file, unsigned line) {
  throw DoorExit{code, true, placeOf(file, line)};
}

}  // namespace vesk
