// Ending the program from anywhere inside the runtime. An end is thrown as a
// DoorExit and caught at the top, where the end-of-program handler runs; so
// every way of ending (normal end, a hang-up deep in a key poll, a fatal I/O
// error) takes the same path, and tests can catch it in-process.
#pragma once

#include <cstdint>
#include <source_location>

namespace vesk {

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
[[noreturn]] void fatalError(int code,
                             std::source_location where = std::source_location::current());

ErrorPlace placeOf(const std::source_location& where);

}  // namespace vesk
