// The door's text device on standard output and input.
//
// While the door is open, std::cout and std::cin use a DoorTextDevice: every
// write is handed to processOutput (AVATAR filter, code interpreter, caller,
// local screen) before the write returns, in pieces of at most 128
// characters, and every read gets one line edited with the door's keys.
// Before the door opens, and after it has ended, standard output is a
// ConsoleStreamBuf that writes to the local console alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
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
//
// Output is never left waiting in the device: a write statement's text is
// handled before the statement returns (so a piece is at most 128
// characters, and nothing is pending when the stream flushes). That keeps
// an end of the program raised while writing (a hang-up seen by a key poll)
// inside the write that caused it, where the stream passes it on to the
// code that wrote, rather than in a flush the stream runs from a destructor.
class DoorTextDevice : public std::streambuf {
 public:
  static constexpr size_t kBufferSize = 128;
  explicit DoorTextDevice(Runtime& rt);
  ~DoorTextDevice() override;

  // Puts the device on std::cout and std::cin, remembering their settings.
  void attach();
  // Gives std::cout and std::cin the settings they had (their buffers are
  // put back by the caller).
  void detach();
  bool attached() const { return attached_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  int_type underflow() override;

 private:
  void write(const char* s, size_t n);

  Runtime& rt_;
  char in_[kBufferSize];
  bool attached_ = false;
  std::ios::fmtflags outFlags_{};
  std::ios::iostate outExceptions_{};
  std::ios::iostate inExceptions_{};
};

// Standard output becomes the plain local console (before the door opens).
void installConsoleStream(Runtime& rt);
void installTextDevice(Runtime& rt);
void restoreStandardStreams(Runtime& rt);
void processOutput(Runtime& rt, std::string_view buffered);
std::string interpretCode(Runtime& rt, uint8_t ch);
// One line edited with the door's keys, echoed through the device: at most
// `capacity` characters, never more than 126 (further keys are ignored until
// Enter), and CR LF.
std::string readLine(Runtime& rt, size_t capacity = DoorTextDevice::kBufferSize - 2);
// The waits the text codes ask for: ^A waits for Enter, ^W pauses. Both keep
// the session alive (clock, carrier, hotkeys) as every key wait does.
void codeWaitForEnter(Runtime& rt);
void codePause(Runtime& rt, uint16_t ms);
}  // namespace vesk
