// The door's text device: the runtime's output while the door is open, the
// handling of each piece of output (centring, abort keys, AVATAR filter,
// codes, caller, local screen, repeat patterns written out) and the body's
// standard streams. The keys it polls and the lines standard input reads
// come from the key input above it, through the Runtime's hooks.
#include "terminal/text_device.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "platform/console.h"
#include "terminal/code_interpreter.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"
#include "terminal/remote_codes.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr size_t kLineCapacity = DoorTextDevice::kBufferSize - 2;  // and CR LF

// An end of the program that leaves the door body's std::cout or std::cin.
// The stream catches it, marks itself as failed and throws it on (its
// exception mask asks for that), so the end reaches the body's code that
// wrote or read; once the end has been handled and the exception object
// goes away, the streams are made usable again. The runtime's own writes
// never pass a stream: their ends are plain DoorExits.
struct BodyStreamExit : DoorExit {
  explicit BodyStreamExit(const DoorExit& e) : DoorExit(e) {}
  BodyStreamExit(const BodyStreamExit&) = default;
  ~BodyStreamExit() {
    std::cout.clear();
    std::cin.clear();
  }
};

// Runs one step of the body's stream and lets an end of the program through
// as a BodyStreamExit.
template <class Step>
void passingEnds(Step&& step) {
  try {
    step();
  } catch (const BodyStreamExit&) {
    throw;
  } catch (const DoorExit& e) {
    throw BodyStreamExit(e);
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
  if (rt.hooks.abortKeyHit && rt.hooks.abortKeyHit() && !rt.keys.abortKeys.empty() &&
      rt.keys.abortKeys.front() != '\0') {
    rt.keys.abortKeys.insert(rt.keys.abortKeys.begin(), '\0');
  }
  return false;  // the character that saw the key is still written
}

}  // namespace

// ------------------------------------------------------------- console --

ConsoleStreamBuf::int_type ConsoleStreamBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  rt_.env.console().writeChar(static_cast<uint8_t>(traits_type::to_char_type(ch)),
                              rt_.terminal.textAttr);
  return ch;
}

std::streamsize ConsoleStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n > 0) {
    rt_.env.console().writeText(reinterpret_cast<const uint8_t*>(s), static_cast<size_t>(n),
                                rt_.terminal.textAttr);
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
  if (rt_.output == this) rt_.output = rt_.outputBeforeDevice;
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

void DoorTextDevice::writeFromStream(const char* s, size_t n) {
  std::string changed;
  const std::string_view text = lineEnds_.convert(s, n, changed);
  passingEnds([&] { write(text); });
}

DoorTextDevice::int_type DoorTextDevice::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  writeFromStream(&c, 1);
  return ch;
}

std::streamsize DoorTextDevice::xsputn(const char* s, std::streamsize n) {
  if (n > 0) writeFromStream(s, static_cast<size_t>(n));
  return n;
}

int DoorTextDevice::sync() { return 0; }

DoorTextDevice::int_type DoorTextDevice::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Without the key input there is no line to read: the stream ends.
  if (!rt_.hooks.readLine) return traits_type::eof();
  std::string line;
  passingEnds([&] {
    line = rt_.hooks.readLine(kLineCapacity);
    if (rt_.hooks.pollKeys) rt_.hooks.pollKeys();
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
  // Installed twice, the device must not become its own saved output.
  if (rt.output != device) {
    rt.outputBeforeDevice = rt.output;
    rt.output = device;
  }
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
  if (rt.output == device) rt.output = rt.outputBeforeDevice;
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

namespace {

// A text being written: the text a write was given (looked at a piece at a
// time) or a repeat pattern written out (held here).
class OutputText {
 public:
  // `pieces`: handled in pieces of the device's size, the keys polled after
  // each; otherwise the whole text is one piece.
  OutputText(std::string_view text, bool pieces) : text_(text), pieces_(pieces) {}
  explicit OutputText(std::string pattern) : owned_(std::move(pattern)), pieces_(true) {}
  OutputText(const OutputText&) = delete;
  OutputText& operator=(const OutputText&) = delete;

  bool polls() const { return pieces_; }
  bool inPiece() const { return inPiece_; }
  bool pieceDone() const { return !inPiece_ || pieceAt_ == pieceSize_; }
  bool atEnd() const { return next_ == source().size(); }
  // Ends the piece whose characters are all handled.
  void endPiece() { inPiece_ = false; }
  // Takes the next piece. A copy: the codes in the text may write, and
  // change, whatever the text a write was given points into.
  std::string_view startPiece() {
    const std::string_view all = source();
    const size_t size = pieces_ ? std::min(DoorTextDevice::kBufferSize, all.size() - next_)
                                : all.size() - next_;
    const std::string_view from = all.substr(next_, size);
    if (size <= sizeof local_) {
      if (size > 0) std::memcpy(local_, from.data(), size);
    } else {
      longer_.assign(from);
    }
    next_ += size;
    pieceSize_ = size;
    pieceAt_ = 0;
    inPiece_ = true;
    return piece();
  }
  std::string_view piece() const {
    return pieceSize_ <= sizeof local_ ? std::string_view(local_, pieceSize_)
                                       : std::string_view(longer_);
  }
  // Where in the piece the next character to handle is.
  size_t& at() { return pieceAt_; }

 private:
  std::string_view source() const { return owned_.empty() ? text_ : std::string_view(owned_); }

  std::string owned_;
  std::string_view text_;
  bool pieces_ = true;
  size_t next_ = 0;  // of the whole text: where the next piece starts
  bool inPiece_ = false;
  size_t pieceAt_ = 0, pieceSize_ = 0;
  char local_[DoorTextDevice::kBufferSize];
  std::string longer_;
};

// Handles characters of the text's piece until the piece is done or a
// repeat command gives a pattern to write out first (left in `expansion`).
void handlePiece(Runtime& rt, OutputText& out, std::string& expansion) {
  const std::string_view piece = out.piece();
  size_t& i = out.at();
  while (i < piece.size()) {
    // Plain text is handed to the caller a run at a time, then drawn; while
    // abort keys are armed every character checks them on its own.
    if (rt.keys.abortKeys.empty()) {
      if (const size_t run = plainRun(rt, piece, i); run > 0) {
        const std::string_view text(piece.data() + i, run);
        i += run;
        sendString(rt, text);
        if (!rt.terminal.callerCursorAway) renderLocalText(rt, text);
        continue;
      }
    }
    const char c = piece[i++];
    if (outputAborted(rt)) continue;
    const std::string passed = avatarFilter(rt, static_cast<uint8_t>(c), expansion);
    std::string t;
    for (char p : passed) t += interpretCode(rt, static_cast<uint8_t>(p));
    if (!t.empty()) {
      // The caller gets each piece of text before the local screen shows it.
      sendString(rt, t);
      if (!rt.terminal.callerCursorAway) {
        for (char x : t) renderLocal(rt, static_cast<uint8_t>(x));
      }
    }
    if (!expansion.empty()) return;
  }
}

// Writes a text through the output path. A repeat pattern is written out
// before the rest of the text that holds it, as a text of its own in device
// pieces (with their key polls); a pattern inside a pattern likewise. The
// patterns wait on a stack of their own, which the AVATAR filter's nesting
// bound keeps short, so no pattern makes the output path call itself.
void writeThrough(Runtime& rt, std::string_view text, bool pieces) {
  OutputText outer(text, pieces);
  std::vector<std::unique_ptr<OutputText>> patterns;  // innermost last
  struct Depth {
    int& depth;
    std::vector<std::unique_ptr<OutputText>>& patterns;
    ~Depth() { depth -= static_cast<int>(patterns.size()); }
  } depth{rt.screen.patternDepth, patterns};
  std::string expansion;
  for (;;) {
    OutputText& out = patterns.empty() ? outer : *patterns.back();
    if (out.pieceDone()) {
      if (out.inPiece()) {
        out.endPiece();
        if (out.polls() && rt.hooks.pollKeys) rt.hooks.pollKeys();
      }
      if (out.atEnd()) {
        if (patterns.empty()) return;
        patterns.pop_back();
        --rt.screen.patternDepth;
        continue;
      }
      const std::string_view piece = out.startPiece();
      if (startsWithCentring(rt, piece)) centreLine(rt, piece);
    }
    handlePiece(rt, out, expansion);
    if (!expansion.empty()) {
      ++rt.screen.patternDepth;
      patterns.push_back(std::make_unique<OutputText>(std::exchange(expansion, std::string())));
    }
  }
}

}  // namespace

void DoorTextDevice::write(std::string_view text) { writeThrough(rt_, text, true); }

void processOutput(Runtime& rt, std::string_view text) { writeThrough(rt, text, false); }

}  // namespace vesk
