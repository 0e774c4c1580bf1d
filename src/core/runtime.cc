#include "core/runtime.h"

#include <iostream>

namespace vesk {

Runtime::Runtime(platform::Platform& platform) : env(platform) {}

Runtime::~Runtime() {
  // A session that ended without its end-of-program handling (a test that
  // stops half-way) must not leave the process's standard streams pointing
  // at a device that is about to disappear. The device lets go of the
  // Runtime's output and of the streams it still serves as it goes.
  if (textDevice || consoleBuf) {
    if (savedOutput && (std::cout.rdbuf() == textDevice.get() ||
                        std::cout.rdbuf() == consoleBuf.get())) {
      std::cout.rdbuf(originalOutput);
    }
    if (std::cin.rdbuf() == textDevice.get()) std::cin.rdbuf(originalInput);
    if (std::cout.rdbuf() == consoleBuf.get()) std::cout.rdbuf(originalOutput);
  }
}

}  // namespace vesk
