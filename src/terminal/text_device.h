// The door's text device: the runtime's output while the door is open, and
// the door body's standard streams.
//
// Its write (the runtime's writeText, core/text_output.h) hands the text to
// processOutput (AVATAR filter, code interpreter, caller, local screen) in
// pieces of at most 128 characters and polls the keys after each (through
// the key input's hooks, connectKeyInput in input/line_editor.h). While the
// door is open, std::cout and std::cin are attached to it for the door
// body: what the body writes there goes the same way (a line feed that
// follows no carriage return, outside an AVATAR command, becomes CR LF, so
// std::endl ends a line on the caller's screen), and every read gets one
// line edited with the door's keys (the line editor's). Before the door
// opens, and after it has ended, std::cout is a ConsoleStreamBuf that
// writes to the local console alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/text_output.h"
#include "terminal/line_ends.h"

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

// The runtime's output while the door is open, and the body's standard
// output and input.
//
// Output is never left waiting in the device: a write's text is handled
// before the write returns (so a piece is at most 128 characters, and
// nothing is pending when a stream flushes). An end of the program raised
// while writing (a hang-up seen by a key poll) leaves the write as the
// DoorExit it is; a stream the body wrote through passes it on (its
// exception mask asks for that), and the stream's state is made good again
// when the device lets the stream go.
class DoorTextDevice : public std::streambuf, public TextOutput {
 public:
  static constexpr size_t kBufferSize = 128;
  explicit DoorTextDevice(Runtime& rt);
  ~DoorTextDevice() override;

  // The runtime's write: process, send, draw, poll.
  void write(std::string_view text) override;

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
  // The body's text, its bare line feeds made CR LF.
  void writeFromStream(const char* s, size_t n);

  Runtime& rt_;
  char in_[kBufferSize];
  bool attached_ = false;
  // The body's bare line feeds (outside AVATAR commands) become CR LF.
  LineEnds lineEnds_;
  std::ios::fmtflags outFlags_{};
  std::ios::iostate outExceptions_{};
  std::ios::iostate inExceptions_{};
};

// Standard output becomes the plain local console (before the door opens).
void installConsoleStream(Runtime& rt);
// The device becomes the runtime's output and the body's standard streams.
void installTextDevice(Runtime& rt);
// The runtime's output and the standard streams go back to what they were.
void restoreStandardStreams(Runtime& rt);
// One text through the output path, whole: centring, abort keys, AVATAR
// filter, codes, caller, local screen. A repeat pattern the text holds is
// written out in device pieces (each followed by a key poll) before the
// rest of the text.
void processOutput(Runtime& rt, std::string_view text);
std::string interpretCode(Runtime& rt, uint8_t ch);
}  // namespace vesk
