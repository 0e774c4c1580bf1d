// The door's text device: the stream buffers behind std::cout and std::cin,
// the handling of each piece of output (centring, abort keys, AVATAR filter,
// codes, caller, local screen) and the line editor behind standard input.
#include "terminal/text_device.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "input/keys.h"
#include "platform/console.h"
#include "terminal/code_interpreter.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"
#include "terminal/remote_codes.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr size_t kLineCapacity = DoorTextDevice::kBufferSize - 2;  // and CR LF
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;

// An end of the program that leaves through a standard stream. The stream
// catches it, marks itself as failed and throws it on (its exception mask
// asks for that), so the end reaches the code that wrote; once the end has
// been handled and the exception object goes away, the streams are made
// usable again for the end-of-program handling and whatever follows.
struct StreamDoorExit : DoorExit {
  explicit StreamDoorExit(const DoorExit& e) : DoorExit(e) {}
  StreamDoorExit(const StreamDoorExit&) = default;
  ~StreamDoorExit() {
    std::cout.clear();
    std::cin.clear();
  }
};

// Runs one step of the device and lets an end of the program through as a
// StreamDoorExit.
template <class Step>
void passingEnds(Step&& step) {
  try {
    step();
  } catch (const StreamDoorExit&) {
    throw;
  } catch (const DoorExit& e) {
    throw StreamDoorExit(e);
  }
}

bool startsWithCentring(Runtime& rt, std::string_view piece) {
  return rt.codes.backquoteCodesOn && piece.size() >= 3 && piece[0] == '`' &&
         upCase(static_cast<uint8_t>(piece[1])) == 'C' && piece[2] == ':';
}

void centreLine(Runtime& rt, std::string_view piece) {
  const size_t length = centredLength(rt, piece);
  const int x = length > 80 ? 1 : 41 - static_cast<int>(length / 2);
  gotoXY(rt, static_cast<uint8_t>(x), static_cast<uint8_t>(rt.env.console().whereY()));
}

// Whether output is being skipped because an abort key was pressed; checks
// the keys once for this character while the abort keys are armed.
bool outputAborted(Runtime& rt) {
  if (rt.keys.abortKeys.empty()) return false;
  if (rt.keys.abortKeys.front() == '\0') return true;
  // abortKeyHit reads a waiting key, drops it unless it is an abort key,
  // and puts an abort key back where it came from.
  if (abortKeyHit(rt) && !rt.keys.abortKeys.empty() && rt.keys.abortKeys.front() != '\0') {
    rt.keys.abortKeys.insert(rt.keys.abortKeys.begin(), '\0');
  }
  return false;  // the character that saw the key is still written
}

void echo(Runtime& rt, std::string_view text) { processOutput(rt, text); }

}  // namespace

// ------------------------------------------------------------- console --

ConsoleStreamBuf::int_type ConsoleStreamBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  rt_.env.console().writeChar(static_cast<uint8_t>(traits_type::to_char_type(ch)),
                              rt_.session.textAttr);
  return ch;
}

std::streamsize ConsoleStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n > 0) {
    rt_.env.console().writeText(reinterpret_cast<const uint8_t*>(s), static_cast<size_t>(n),
                                rt_.session.textAttr);
  }
  return n;
}

// --------------------------------------------------------------- device --

DoorTextDevice::DoorTextDevice(Runtime& rt) : rt_(rt) {
  // No put area: every write reaches xsputn or overflow at once.
  setp(nullptr, nullptr);
  setg(in_, in_, in_);
}

DoorTextDevice::~DoorTextDevice() {
  if (std::cout.rdbuf() == this) std::cout.rdbuf(rt_.originalOutput);
  if (std::cin.rdbuf() == this) std::cin.rdbuf(rt_.originalInput);
  detach();
}

void DoorTextDevice::attach() {
  if (!attached_) {
    outFlags_ = std::cout.flags();
    outExceptions_ = std::cout.exceptions();
    inExceptions_ = std::cin.exceptions();
    attached_ = true;
  }
  std::cout.rdbuf(this);
  std::cin.rdbuf(this);
  std::cout.clear();
  std::cin.clear();
  // Every write statement ends with a flush; an end of the program raised
  // while writing or reading is passed on to the code that wrote or read.
  std::cout.setf(std::ios::unitbuf);
  std::cout.exceptions(std::ios::badbit);
  std::cin.exceptions(std::ios::badbit);
}

void DoorTextDevice::detach() {
  if (!attached_) return;
  attached_ = false;
  // Only a stream still on this device, or given back to what it had
  // before, gets its settings back: one that another session's device
  // serves by now keeps the settings that device gave it.
  auto ours = [this](std::streambuf* buf) {
    return buf == this || buf == rt_.savedOutput || buf == rt_.savedInput ||
           buf == rt_.originalOutput || buf == rt_.originalInput;
  };
  if (ours(std::cout.rdbuf())) {
    std::cout.clear();
    if (!(outFlags_ & std::ios::unitbuf)) std::cout.unsetf(std::ios::unitbuf);
    std::cout.exceptions(outExceptions_);
  }
  if (ours(std::cin.rdbuf())) {
    std::cin.clear();
    std::cin.exceptions(inExceptions_);
  }
}

void DoorTextDevice::write(const char* s, size_t n) {
  passingEnds([&] {
    for (size_t done = 0; done < n; done += kBufferSize) {
      // Whatever is written while a piece is handled (a repeat pattern, a
      // sysop key served during a key poll) is a write of its own, handled
      // by a nested call; processOutput works on its own copy of the piece.
      processOutput(rt_, std::string_view(s + done, std::min(kBufferSize, n - done)));
      pollKeys(rt_);
    }
  });
}

DoorTextDevice::int_type DoorTextDevice::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  write(&c, 1);
  return ch;
}

std::streamsize DoorTextDevice::xsputn(const char* s, std::streamsize n) {
  if (n > 0) write(s, static_cast<size_t>(n));
  return n;
}

int DoorTextDevice::sync() { return 0; }

DoorTextDevice::int_type DoorTextDevice::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::string line;
  passingEnds([&] {
    line = readLine(rt_, kLineCapacity);
    pollKeys(rt_);
  });
  std::memcpy(in_, line.data(), line.size());
  setg(in_, in_, in_ + line.size());
  return traits_type::to_int_type(*gptr());
}

// ------------------------------------------------------------ streams --

void installConsoleStream(Runtime& rt) {
  if (!rt.consoleBuf) rt.consoleBuf = std::make_unique<ConsoleStreamBuf>(rt);
  if (std::cout.rdbuf() == rt.consoleBuf.get()) return;
  if (!rt.originalOutput) rt.originalOutput = std::cout.rdbuf();
  if (!rt.originalInput) rt.originalInput = std::cin.rdbuf();
  std::cout.rdbuf(rt.consoleBuf.get());
}

void installTextDevice(Runtime& rt) {
  if (!rt.textDevice) rt.textDevice = std::make_unique<DoorTextDevice>(rt);
  auto* device = static_cast<DoorTextDevice*>(rt.textDevice.get());
  // Installed twice, the device must not become its own saved stream.
  if (std::cout.rdbuf() != device) {
    if (!rt.originalOutput) rt.originalOutput = std::cout.rdbuf();
    rt.savedOutput = std::cout.rdbuf();
  }
  if (std::cin.rdbuf() != device) {
    if (!rt.originalInput) rt.originalInput = std::cin.rdbuf();
    rt.savedInput = std::cin.rdbuf();
  }
  device->attach();
}

void restoreStandardStreams(Runtime& rt) {
  auto* device = static_cast<DoorTextDevice*>(rt.textDevice.get());
  if (!device || !device->attached()) return;
  if (std::cout.rdbuf() == device) std::cout.rdbuf(rt.savedOutput);
  if (std::cin.rdbuf() == device) std::cin.rdbuf(rt.savedInput);
  device->detach();
}

// ------------------------------------------------------------- output --

namespace {

// How many characters from `at` on pass the AVATAR filter and the code
// interpreter as they are: each would come out of both unchanged and without
// any other effect, so neither's state changes along the run.
//
// What ends a run, by byte: bit 1 an AVATAR command, bit 2 a backquote code
// (while those are on), bit 4 a control the interpreter acts on (while
// control codes are on).
constexpr std::array<uint8_t, 256> kRunEnds = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const auto ch = static_cast<uint8_t>(b);
    t[b] = static_cast<uint8_t>((startsAvatarCommand(ch) ? 1 : 0) |
                                (startsCode(true, false, ch) ? 2 : 0) |
                                (startsCode(false, true, ch) ? 4 : 0));
  }
  return t;
}();

// Whether any of the 16 bytes at p could end a run: a byte below 32 other
// than ESC, CR and LF (which the AVATAR filter and the interpreter pass as
// they are, and which are common in ANSI text), or a backquote. The bytes
// are compared 16 at a time; only a block that may hold an end is looked at
// byte by byte.
bool mayEndRun(const char* p) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes b;
  std::memcpy(&b, p, sizeof b);
  const Bytes control = (b < 32) & (b != 27) & (b != 13) & (b != 10);
  const Bytes candidate = control | (b == '`');
  uint64_t half[2];
  std::memcpy(half, &candidate, sizeof half);
  return (half[0] | half[1]) != 0;
}

size_t plainRun(const Runtime& rt, std::string_view piece, size_t at) {
  if (!avatarFilterIdle(rt) || !interpreterIdle(rt)) return 0;
  const uint8_t ends = static_cast<uint8_t>(1 | (rt.codes.backquoteCodesOn ? 2 : 0) |
                                            (rt.codes.controlCodesOn ? 4 : 0));
  const char* p = piece.data();
  const size_t n = piece.size();
  size_t end = at;
  for (;;) {
    while (n - end >= 16 && !mayEndRun(p + end)) end += 16;
    const size_t block = std::min(n, end + 16);
    while (end < block && !(kRunEnds[static_cast<uint8_t>(p[end])] & ends)) ++end;
    if (end < block || end == n) return end - at;
  }
}

}  // namespace

void processOutput(Runtime& rt, std::string_view buffered) {
  // A copy: the codes in the text may write, and change, whatever the view
  // points into. A piece from the device fits the array on the stack.
  char local[DoorTextDevice::kBufferSize];
  std::string longer;
  std::string_view piece;
  if (buffered.size() <= sizeof local) {
    if (!buffered.empty()) std::memcpy(local, buffered.data(), buffered.size());
    piece = std::string_view(local, buffered.size());
  } else {
    longer.assign(buffered);
    piece = longer;
  }
  if (startsWithCentring(rt, piece)) centreLine(rt, piece);
  for (size_t i = 0; i < piece.size(); ++i) {
    // Plain text is handed to the caller a run at a time, then drawn; while
    // abort keys are armed every character checks them on its own.
    if (rt.keys.abortKeys.empty()) {
      if (const size_t run = plainRun(rt, piece, i); run > 0) {
        const std::string_view text(piece.data() + i, run);
        sendString(rt, text);
        renderLocalText(rt, text);
        i += run - 1;
        continue;
      }
    }
    const char c = piece[i];
    if (outputAborted(rt)) continue;
    const std::string passed = avatarFilter(rt, static_cast<uint8_t>(c));
    std::string t;
    for (char p : passed) t += interpretCode(rt, static_cast<uint8_t>(p));
    if (t.empty()) continue;
    // The caller gets each piece of text before the local screen shows it.
    sendString(rt, t);
    for (char x : t) renderLocal(rt, static_cast<uint8_t>(x));
  }
}

// --------------------------------------------------------------- input --

std::string readLine(Runtime& rt, size_t capacity) {
  capacity = std::min(capacity, kLineCapacity);
  std::string line;
  for (;;) {
    const uint8_t key = getKey(rt);
    if (key == 0) {
      getKey(rt);  // the scan code of an extended key: both are ignored
      continue;
    }
    if (key == kEnter) {
      echo(rt, "\r\n");
      break;
    }
    if (key == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        echo(rt, "\b \b");
      }
      continue;
    }
    if (key < 32) continue;
    // A full line takes nothing more but Enter and backspace.
    if (line.size() >= capacity) continue;
    // A backquote is echoed twice, which the interpreter prints as one.
    const char typed = static_cast<char>(key);
    echo(rt, key == '`' ? std::string_view("``") : std::string_view(&typed, 1));
    line.push_back(typed);
  }
  line += "\r\n";
  return line;
}

void codeWaitForEnter(Runtime& rt) { waitForKeys(rt, "\r"); }

void codePause(Runtime& rt, uint16_t ms) { doorDelay(rt, ms); }

}  // namespace vesk
