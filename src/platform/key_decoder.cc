#include "platform/key_decoder.h"

#include <algorithm>

#include "platform/cp437.h"

namespace vesk::platform {

namespace {

constexpr uint8_t kEscByte = 0x1B;
constexpr size_t kMaxParams = 16;

constexpr int kModShift = 1;
constexpr int kModAlt = 2;
constexpr int kModCtrl = 4;
constexpr int kModMeta = 8;

// Scan codes of a cursor or editing key: plain (Shift gives the same), with
// Ctrl, with Alt.
struct NavKey {
  uint8_t plain, ctrl, alt;
};
constexpr NavKey kNavUp{scan::kUp, 141, 152};
constexpr NavKey kNavDown{scan::kDown, 145, 160};
constexpr NavKey kNavLeft{scan::kLeft, 115, 155};
constexpr NavKey kNavRight{scan::kRight, 116, 157};
constexpr NavKey kNavHome{scan::kHome, 119, 151};
constexpr NavKey kNavEnd{scan::kEnd, 117, 159};
constexpr NavKey kNavPgUp{scan::kPgUp, 132, 153};
constexpr NavKey kNavPgDn{scan::kPgDn, 118, 161};
constexpr NavKey kNavIns{scan::kIns, 146, 162};
constexpr NavKey kNavDel{scan::kDel, 147, 163};
constexpr NavKey kNavCenter{scan::kCenter, 143, scan::kCenter};

uint8_t navScan(const NavKey& k, int mods) {
  if (mods & (kModAlt | kModMeta)) return k.alt;
  if (mods & kModCtrl) return k.ctrl;
  return k.plain;
}

// Function key n (1..12) with modifiers.
uint8_t fnScan(int n, int mods) {
  bool alt = (mods & (kModAlt | kModMeta)) != 0;
  if (n >= 11) {
    int i = n - 11;
    if (alt) return static_cast<uint8_t>(scan::kAltF11 + i);
    if (mods & kModCtrl) return static_cast<uint8_t>(scan::kCtrlF11 + i);
    if (mods & kModShift) return static_cast<uint8_t>(scan::kShiftF11 + i);
    return static_cast<uint8_t>(scan::kF11 + i);
  }
  int i = n - 1;
  if (alt) return static_cast<uint8_t>(scan::kAltF1 + i);
  if (mods & kModCtrl) return static_cast<uint8_t>(scan::kCtrlF1 + i);
  if (mods & kModShift) return static_cast<uint8_t>(scan::kShiftF1 + i);
  return static_cast<uint8_t>(scan::kF1 + i);
}

const NavKey* navForLetter(uint8_t final) {
  switch (final) {
    case 'A': return &kNavUp;
    case 'B': return &kNavDown;
    case 'C': return &kNavRight;
    case 'D': return &kNavLeft;
    case 'H': return &kNavHome;
    case 'F': return &kNavEnd;
    case 'E':
    case 'G': return &kNavCenter;
    default: return nullptr;
  }
}

// Alt + letter: the PC scan code of the letter's key.
constexpr uint8_t kAltLetters[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
};

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

uint8_t KeyDecoder::pop() {
  if (out_.empty()) return 0;
  uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

void KeyDecoder::plain(uint8_t ch) {
  if (ch == 0) {
    // A NUL byte is Ctrl-2 / Ctrl-Space; a bare 0 would read as the start
    // of an extended key, so it is delivered in that form.
    extended(scan::kCtrl2);
    return;
  }
  if (ch == 0x7F) ch = 8;  // the Backspace key of most terminals
  out_.push_back(ch);
}

void KeyDecoder::extended(uint8_t scanCode) {
  out_.push_back(0);
  out_.push_back(scanCode);
}

bool KeyDecoder::altKey(uint8_t c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') {
    extended(kAltLetters[c - 'a']);
    return true;
  }
  if (c >= '1' && c <= '9') {
    extended(static_cast<uint8_t>(120 + (c - '1')));
    return true;
  }
  uint8_t s = 0;
  switch (c) {
    case '0': s = 129; break;
    case '-': s = 130; break;
    case '=': s = 131; break;
    case '[': s = 26; break;
    case ']': s = 27; break;
    case ';': s = 39; break;
    case '\'': s = 40; break;
    case '`': s = 41; break;
    case '\\': s = 43; break;
    case ',': s = 51; break;
    case '.': s = 52; break;
    case '/': s = 53; break;
    case 0x7F:
    case 0x08: s = scan::kAltBackspace; break;
    case 0x09: s = 165; break;
    default: return false;
  }
  extended(s);
  return true;
}

void KeyDecoder::startSequence(State s, bool alt) {
  state_ = s;
  altPrefix_ = alt;
  eightBit_ = false;
  overflow_ = false;
  params_.clear();
}

void KeyDecoder::feed(uint8_t b) {
  switch (state_) {
    case State::kGround: ground(b); return;
    case State::kEsc: afterEsc(b); return;
    case State::kEscEsc:
      if (b == '[') {
        startSequence(State::kCsi, true);
      } else if (b == 'O') {
        startSequence(State::kSs3, true);
      } else if (b == kEscByte) {
        plain(kEscByte);  // the first of three ESCs stood alone
      } else {
        plain(kEscByte);
        state_ = State::kEsc;
        afterEsc(b);
      }
      return;
    case State::kCsi: csiByte(b); return;
    case State::kLinuxFn:
      state_ = State::kGround;
      if (b >= 'A' && b <= 'E') {
        extended(fnScan(b - 'A' + 1, altPrefix_ ? kModAlt : 0));
      } else if (b < 0x40 || b > 0x7E) {
        ground(b);  // not a sequence after all; the byte stands for itself
      }
      return;
    case State::kSs3: ss3Byte(b); return;
    case State::kUtf8: utf8Byte(b); return;
  }
}

void KeyDecoder::ground(uint8_t b) {
  if (b == kEscByte) {
    state_ = State::kEsc;
    return;
  }
  if (b < 0x80) {
    plain(b);
    return;
  }
  if (b == 0x9B) {  // 8-bit CSI
    startSequence(State::kCsi, false);
    eightBit_ = true;
    return;
  }
  if (b == 0x8F) {  // 8-bit SS3
    startSequence(State::kSs3, false);
    eightBit_ = true;
    return;
  }
  if (b >= 0xC2 && b <= 0xF4) {
    // Either the lead byte of a UTF-8 character or a meta key; the next
    // byte (or its absence) decides.
    state_ = State::kUtf8;
    utf8Lead_ = b;
    utf8Need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8Seen_ = 0;
    utf8Cp_ = b >= 0xF0 ? (b & 0x07u) : b >= 0xE0 ? (b & 0x0Fu) : (b & 0x1Fu);
    return;
  }
  altKey(static_cast<uint8_t>(b & 0x7F));  // meta byte; no Alt key: dropped
}

void KeyDecoder::afterEsc(uint8_t b) {
  state_ = State::kGround;
  if (b == '[') {
    startSequence(State::kCsi, false);
  } else if (b == 'O') {
    startSequence(State::kSs3, false);
  } else if (b == kEscByte) {
    state_ = State::kEscEsc;
  } else if (!altKey(b)) {
    // ESC and a key with no Alt form: two keys typed quickly.
    plain(kEscByte);
    ground(b);
  }
}

void KeyDecoder::gatherParam(uint8_t b) {
  if (params_.size() < kMaxParams) {
    params_.push_back(static_cast<char>(b));
  } else {
    overflow_ = true;
  }
}

bool KeyDecoder::numericParams() const {
  return std::all_of(params_.begin(), params_.end(),
                     [](char c) { return isDigit(static_cast<uint8_t>(c)) || c == ';'; });
}

void KeyDecoder::csiByte(uint8_t b) {
  if (b == '[' && params_.empty() && !overflow_) {
    state_ = State::kLinuxFn;
    return;
  }
  // rxvt ends Shift-modified keys with '$' (an intermediate byte elsewhere).
  bool rxvtShift = b == '$' && !params_.empty() && isDigit(static_cast<uint8_t>(params_.back()));
  if (b >= 0x20 && b <= 0x3F && !rxvtShift) {
    gatherParam(b);
    return;
  }
  if ((b >= 0x40 && b <= 0x7E) || rxvtShift) {
    state_ = State::kGround;
    if (!overflow_) finishCsi(b);
    return;
  }
  // A control or 8-bit byte cannot be part of the sequence: drop what was
  // gathered and take the byte on its own.
  state_ = State::kGround;
  ground(b);
}

void KeyDecoder::ss3Byte(uint8_t b) {
  if (b >= 0x20 && b <= 0x3F) {
    gatherParam(b);
    return;
  }
  state_ = State::kGround;
  if (b >= 0x40 && b <= 0x7E) {
    if (!overflow_) finishSs3(b);
    return;
  }
  ground(b);
}

void KeyDecoder::utf8Byte(uint8_t b) {
  if (b >= 0x80 && b <= 0xBF) {
    utf8Cp_ = (utf8Cp_ << 6) | (b & 0x3Fu);
    if (++utf8Seen_ < utf8Need_) return;
    state_ = State::kGround;
    int c = unicodeToCp437(utf8Cp_);
    if (c >= 0x80) plain(static_cast<uint8_t>(c));  // else: no such glyph
    return;
  }
  state_ = State::kGround;
  if (utf8Seen_ == 0) altKey(static_cast<uint8_t>(utf8Lead_ & 0x7F));
  ground(b);
}

int KeyDecoder::param(size_t index, int fallback) const {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    size_t semi = params_.find(';', start);
    if (semi == std::string::npos) return fallback;
    start = semi + 1;
  }
  // A parameter is capped well above any key's number, so a long run of
  // digits cannot overflow; such a number names no key either way.
  constexpr int kParamCap = 100000;
  int value = 0;
  bool any = false;
  for (size_t i = start; i < params_.size() && params_[i] != ';'; ++i) {
    value = std::min(value * 10 + (params_[i] - '0'), kParamCap);
    any = true;
  }
  return any ? value : fallback;
}

int KeyDecoder::modifiers(size_t index) const {
  int m = 0;
  int v = param(index, 1);
  if (v >= 2 && v <= 16) m = v - 1;
  if (altPrefix_) m |= kModAlt;
  return m;
}

void KeyDecoder::finishCsi(uint8_t final) {
  if (!numericParams()) return;  // private or unknown
  // Letter-final keys carry "1" (or nothing) before their modifier; other
  // first parameters (a cursor position report, say) are no key.
  int first = param(0, 1);
  if (first != 1 && final != '~' && final != '^' && final != '$' && final != '@') return;
  if (const NavKey* nav = navForLetter(final)) {
    extended(navScan(*nav, modifiers(1)));
    return;
  }
  if (final >= 'P' && final <= 'S') {
    extended(fnScan(final - 'P' + 1, modifiers(1)));
    return;
  }
  if (final == 'Z') {
    extended(scan::kShiftTab);
    return;
  }
  if (final != '~' && final != '^' && final != '$' && final != '@') return;

  int mods = modifiers(1);
  if (final == '^') mods |= kModCtrl;
  if (final == '$') mods |= kModShift;
  if (final == '@') mods |= kModCtrl | kModShift;
  int n = param(0, -1);
  switch (n) {
    case 1:
    case 7: extended(navScan(kNavHome, mods)); return;
    case 2: extended(navScan(kNavIns, mods)); return;
    case 3: extended(navScan(kNavDel, mods)); return;
    case 4:
    case 8: extended(navScan(kNavEnd, mods)); return;
    case 5: extended(navScan(kNavPgUp, mods)); return;
    case 6: extended(navScan(kNavPgDn, mods)); return;
    case 11: case 12: case 13: case 14: case 15:
      extended(fnScan(n - 10, mods));
      return;
    case 17: case 18: case 19: case 20: case 21:
      extended(fnScan(n - 11, mods));
      return;
    case 23: case 24:
      extended(fnScan(n - 12, mods));
      return;
    // Shift-F3..F10 of the Linux console and rxvt.
    case 25: case 26: extended(fnScan(n - 22, mods | kModShift)); return;
    case 28: case 29: extended(fnScan(n - 23, mods | kModShift)); return;
    case 31: case 32: case 33: case 34:
      extended(fnScan(n - 24, mods | kModShift));
      return;
    default: return;  // unknown: swallowed
  }
}

void KeyDecoder::finishSs3(uint8_t final) {
  if (!numericParams()) return;
  // "ESC O 3 P" (older xterm) or "ESC O 1 ; 3 P".
  int mods = modifiers(params_.find(';') == std::string::npos ? 0 : 1);
  if (const NavKey* nav = navForLetter(final)) {
    extended(navScan(*nav, mods));
    return;
  }
  if (final >= 'P' && final <= 'S') {
    extended(fnScan(final - 'P' + 1, mods));
    return;
  }
  // The numeric keypad in application mode.
  if (final == 'M') {
    plain(13);
  } else if (final == 'X') {
    plain('=');
  } else if (final >= 'j' && final <= 'y') {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    plain(static_cast<uint8_t>(kKeypad[final - 'j']));
  }
}

void KeyDecoder::timeout() {
  State s = state_;
  state_ = State::kGround;
  switch (s) {
    case State::kGround: return;
    case State::kEsc: plain(kEscByte); return;
    case State::kEscEsc:
      plain(kEscByte);
      plain(kEscByte);
      return;
    case State::kCsi:
      // "ESC [" and nothing more is Alt-[ typed by hand.
      if (params_.empty() && !overflow_ && !altPrefix_ && !eightBit_) altKey('[');
      return;
    case State::kSs3:
      if (params_.empty() && !overflow_ && !altPrefix_ && !eightBit_) altKey('O');
      return;
    case State::kLinuxFn: return;
    case State::kUtf8:
      if (utf8Seen_ == 0) altKey(static_cast<uint8_t>(utf8Lead_ & 0x7F));
      return;
  }
}

}  // namespace vesk::platform
