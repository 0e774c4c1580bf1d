// The sysop's terminal on Linux: the console grid shown on it (through a
// TerminalView) and its keys read as PC key codes (through a KeyDecoder).
// While the platform lives the terminal is in raw mode: no echo, no signals
// from Ctrl-C or Ctrl-\, no input or output translation. Its settings come
// back when the object is destroyed, at exit, on a signal, and while an
// external program runs (suspend/resume).
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "platform/terminal_view.h"

namespace vesk::platform {

class LinuxTerminal : public Keyboard {
 public:
  // How long the rest of an escape sequence may take before what came is
  // taken as it stands (a lone ESC is the Esc key).
  static constexpr int kEscapeWaitMs = 60;
  // keyWaiting() is asked after every piece of output; it looks at the
  // terminal at most this often (a key typed is seen within it) unless a
  // decode is pending, more bytes may be waiting, or the caller has not
  // asked for at least kQuietLookNs (so it was busy elsewhere or waited,
  // and one read costs little against that gap).
  static constexpr int64_t kLookIntervalNs = 1'000'000;
  static constexpr int64_t kQuietLookNs = 100'000;

  // Takes over the terminal on `fd` (closed at the end when `ownsFd`) and
  // puts it in raw mode. Null, with `error` set, when `fd` is no terminal,
  // or is the controlling terminal of a process group in the background.
  static std::unique_ptr<LinuxTerminal> open(int fd, bool ownsFd, std::string* error);
  ~LinuxTerminal() override;
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  // Whether a key is there to read. Cheap enough to ask after every piece
  // of output: the terminal itself is read at most once per
  // kLookIntervalNs while keys are asked for without pause.
  bool keyWaiting() override;
  // Blocks until a key comes; looks at the terminal at once. A terminal
  // that went away never gives one.
  uint8_t readKey() override;
  int waitFd() const override { return dead_ ? -1 : fd_; }
  bool gone() const override { return dead_ && decoder_.empty(); }
  // Normal mode for an external program: the screen brought up to date,
  // colours reset, the settings the terminal had before. Nested calls are
  // counted; the outermost resume() goes back to raw mode and repaints.
  void suspend() override;
  void resume() override;

  // Shows the console on the terminal (nothing while suspended).
  void present(Console& console);
  // Milliseconds until an unfinished escape sequence is settled, or -1 when
  // there is none: a wait must not outlast it.
  int msUntilEscapeTimeout() const;
  // Ends raw mode for good: the screen brought up to date, colours reset,
  // the cursor below the door's screen, the original settings back.
  void restore(Console* console);

  int fd() const { return fd_; }
  bool raw() const;

  // For tests: the monotonic clock in nanoseconds that paces the reads and
  // the escape wait (CLOCK_MONOTONIC when not set), and how many read(2)
  // calls were made on the terminal.
  void setClock(std::function<int64_t()> nowNs) { clock_ = std::move(nowNs); }
  uint64_t readCalls() const { return readCalls_; }

 private:
  LinuxTerminal(int fd, bool ownsFd, const termios& saved);
  bool enterRaw();
  // Reads what the terminal has without waiting and feeds the decoder.
  void pump(int64_t now);
  int64_t now() const;

  int fd_;
  bool ownsFd_;
  termios saved_;
  int savedFlags_ = -1;  // descriptor flags before we made it non-blocking
  int slot_ = -1;
  int suspendDepth_ = 0;
  bool restored_ = false;
  bool dead_ = false;  // read end of the terminal gone (hang-up)
  KeyDecoder decoder_;
  TerminalView view_;
  Console* lastConsole_ = nullptr;
  std::function<int64_t()> clock_;
  int64_t lastByte_ = 0;   // when the last byte came (ns)
  int64_t lastRead_ = 0;   // when the terminal was last read (ns)
  int64_t lastAsked_ = 0;  // when keyWaiting() was last called (ns)
  bool looked_ = false;    // lastRead_ is set
  bool moreToRead_ = false;  // the last read stopped with its buffers full
  uint64_t readCalls_ = 0;
};

}  // namespace vesk::platform
