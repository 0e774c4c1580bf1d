// The door's text device on standard output and input.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;

// Writes straight to the local console in textAttr (standard output before the
// door opens, and savedOutput after).
class ConsoleStreamBuf : public std::streambuf {
 public:
  explicit ConsoleStreamBuf(Runtime& rt) : rt_(rt) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  Runtime& rt_;
};

// Standard output and input while the door is open: every write passes
// processOutput (codes, caller, local screen); reads are edited lines.
class DoorTextDevice : public std::streambuf {
 public:
  static constexpr size_t kBufferSize = 128;
  explicit DoorTextDevice(Runtime& rt);
  ~DoorTextDevice() override;

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  int_type underflow() override;

 private:
  Runtime& rt_;
  char out_[kBufferSize];
  char in_[kBufferSize];
};

void installTextDevice(Runtime& rt);
void restoreStandardStreams(Runtime& rt);
void processOutput(Runtime& rt, std::string_view buffered);
std::string interpretCode(Runtime& rt, uint8_t ch);
}  // namespace vesk
