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

void reportProblem(Runtime& rt, std::string_view message) {
  constexpr char kBullet = '\xFE';
  size_t from = 0;
  while (from < message.size() && (message[from] == ' ' || message[from] == kBullet)) ++from;
  std::string text;
  for (char c : message.substr(from)) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\r' || u == '\n' || u == '\a') continue;
    text.push_back(u < 32 || u >= 127 ? '?' : c);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty()) rt.env.process().reportProblem(text);
}

}  // namespace vesk
