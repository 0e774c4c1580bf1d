// The monotonic clock the Linux platform's waits and timers read.
#pragma once

#include <time.h>

#include <cstdint>

namespace vesk::platform {

// Nanoseconds of CLOCK_MONOTONIC. A vDSO call: no system call, so it is
// cheap to ask after every piece of input or output.
inline int64_t monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The same clock in whole milliseconds.
inline int64_t monotonicMs() { return monotonicNs() / 1'000'000; }

}  // namespace vesk::platform
