// Turns the bytes a terminal sends for key presses into PC BIOS key codes:
// an ordinary key as its character, an extended key as 0 followed by its PC
// scan code. Understands the xterm, VT220, rxvt and Linux console sequences
// for function, cursor and editing keys (with their Shift/Ctrl/Alt
// modifiers), Alt+key sent as ESC + key or as an 8-bit meta byte, and UTF-8
// characters that have a code page 437 form.
//
// Pure: no I/O and no clock. The owner feeds bytes as they arrive and calls
// timeout() once no byte has followed for a short while, which is how a lone
// ESC (or a meta byte that might have started a UTF-8 character) is told
// apart from the start of a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace vesk::platform {

// PC scan codes of the extended keys the decoder produces.
namespace scan {
inline constexpr uint8_t kF1 = 59;        // F1..F10 = 59..68
inline constexpr uint8_t kShiftF1 = 84;   // Shift-F1..F10 = 84..93
inline constexpr uint8_t kCtrlF1 = 94;    // Ctrl-F1..F10 = 94..103
inline constexpr uint8_t kAltF1 = 104;    // Alt-F1..F10 = 104..113
inline constexpr uint8_t kF11 = 133, kF12 = 134;
inline constexpr uint8_t kShiftF11 = 135, kCtrlF11 = 137, kAltF11 = 139;
inline constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kCenter = 76,
                         kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82,
                         kDel = 83;
inline constexpr uint8_t kShiftTab = 15;
inline constexpr uint8_t kAltBackspace = 14;
inline constexpr uint8_t kCtrl2 = 3;  // Ctrl-2 / Ctrl-@: the NUL key
}  // namespace scan

class KeyDecoder {
 public:
  // Feeds one byte from the terminal. Completed keys become readable.
  void feed(uint8_t b);
  void feed(const std::string& bytes) {
    for (char c : bytes) feed(static_cast<uint8_t>(c));
  }
  // No byte came for a while: an unfinished sequence is settled. A lone ESC
  // becomes the Esc key, ESC ESC two of them, a lone meta byte its Alt key;
  // an unfinished escape sequence is dropped.
  void timeout();
  // True while bytes of an unfinished sequence are held back.
  bool midSequence() const { return state_ != State::kGround; }

  // Decoded key characters, oldest first (an extended key is two of them).
  bool empty() const { return out_.empty(); }
  size_t size() const { return out_.size(); }
  uint8_t pop();

 private:
  enum class State {
    kGround,
    kEsc,      // ESC seen
    kEscEsc,   // ESC ESC: a second ESC may start an Alt-prefixed sequence
    kCsi,      // ESC [ (or 8-bit CSI)
    kLinuxFn,  // ESC [ [ : Linux console F1-F5
    kSs3,      // ESC O (or 8-bit SS3)
    kUtf8,     // inside a multi-byte UTF-8 character (or a meta byte)
  };

  void ground(uint8_t b);
  void afterEsc(uint8_t b);
  void csiByte(uint8_t b);
  void ss3Byte(uint8_t b);
  void utf8Byte(uint8_t b);
  // Keeps a parameter or intermediate byte; past the limit the sequence is
  // marked overflowed instead.
  void gatherParam(uint8_t b);
  // True when the gathered parameters are only digits and ';'.
  bool numericParams() const;
  void finishCsi(uint8_t final);
  void finishSs3(uint8_t final);
  // Delivers the Alt key for character c (ESC + c or meta c); false when c
  // has no Alt key on a PC.
  bool altKey(uint8_t c);
  void extended(uint8_t scanCode);
  void plain(uint8_t ch);
  void startSequence(State s, bool alt);
  // The modifier bits of parameter `index` (xterm: value - 1; bit 0 Shift,
  // bit 1 Alt, bit 2 Ctrl, bit 3 Meta), combined with an ESC prefix.
  int modifiers(size_t index) const;
  int param(size_t index, int fallback) const;

  State state_ = State::kGround;
  bool altPrefix_ = false;   // the sequence came after an extra ESC
  bool eightBit_ = false;    // introduced by an 8-bit CSI or SS3 byte
  bool overflow_ = false;    // parameters too long: swallow to the final byte
  std::string params_;       // parameter and intermediate bytes of CSI/SS3
  uint8_t utf8Lead_ = 0;
  int utf8Need_ = 0;         // continuation bytes still expected
  int utf8Seen_ = 0;         // continuation bytes received
  char32_t utf8Cp_ = 0;
  std::deque<uint8_t> out_;
};

}  // namespace vesk::platform
