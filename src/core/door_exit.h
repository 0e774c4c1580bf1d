// Ending the program from anywhere inside the runtime. An end is thrown as a
// DoorExit and caught at the top, where the end-of-program handler runs; so
// every way of ending (normal end, a hang-up deep in a key poll, a fatal I/O
// error) takes the same path, and tests can catch it in-process.
#pragma once

#include <cstdint>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace vesk {

// Where a call was written. The standard type where the library offers it;
// otherwise (clang 14 with libstdc++ has no std::source_location) the same
// two members from the compiler's built-ins, which in a default argument
// name the caller's place just as std::source_location::current() does.
#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          uint_least32_t line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr uint_least32_t line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  uint_least32_t line_ = 0;
};
#endif

struct ErrorPlace {
  uint16_t unit = 0;  // which source file (a hash of its name)
  uint16_t line = 0;  // where in it
};

struct DoorExit {
  int code = 0;
  bool fatal = false;  // a fatal error with a known place
  ErrorPlace place;
};

// Ends the program with an exit code (no error place).
[[noreturn]] void endProgram(int code);

// Ends the program on a fatal error: the code is the DOS error number and the
// place is the calling source location.
[[noreturn]] void fatalError(int code, SourceLocation where = SourceLocation::current());

// A fatal error at a place named by its source file and line (a door
// author's own, given as they are): the same end as fatalError's.
[[noreturn]] void fatalErrorAt(int code, const char* file, unsigned line);

ErrorPlace placeOf(const SourceLocation& where);
ErrorPlace placeOf(const char* file, unsigned line);

}  // namespace vesk
