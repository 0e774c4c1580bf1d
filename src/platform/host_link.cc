// The caller's link on Linux: a serial line, an inherited socket or terminal
// descriptor (raw or speaking telnet), or standard input and output, with
// the status bits, buffered transmit, receive, purge, break and DTR that a
// serial driver gave a door.
//
// Output is gathered in a user-space buffer and handed to the kernel in
// whole blocks (when the buffer fills, on flush(), or when the door waits),
// so sending costs no system call per character. Status is cached and
// refreshed when the output buffer is empty or every few calls, so testing
// the carrier before each character stays cheap.
#include "platform/host_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/cp437.h"
#include "platform/link_sockets.h"
#include "platform/telnet_codec.h"

#ifndef SIOCOUTQ
#define SIOCOUTQ TIOCOUTQ
#endif

namespace vesk::platform {

namespace {

constexpr size_t kOutCapacity = 16 * 1024;
constexpr size_t kReadBlock = 4096;
// Decoded bytes not yet taken by the door before reading stops; what the
// caller sends beyond it waits in the kernel (and flow control holds the
// sender), so a caller who never stops typing cannot grow the door.
constexpr size_t kInputLimit = 16 * 1024;
constexpr unsigned kRefreshEvery = 64;     // status calls between refreshes while sending

enum class Kind { kSerial, kDescriptor, kStdio };

struct Setting {
  Kind kind = Kind::kStdio;
  std::string device;
  int fd = -1;
  bool telnet = false;
  bool utf8 = false;
  bool autoCharset = false;  // ":auto": UTF-8 or code page 437 found out later
};

bool endsWithUtf8(std::string& s) {
  for (const char* suffix : {":utf8", ":utf-8"}) {
    size_t n = std::strlen(suffix);
    if (s.size() > n) {
      std::string tail = s.substr(s.size() - n);
      for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (tail == suffix) {
        s.resize(s.size() - n);
        return true;
      }
    }
  }
  return false;
}

bool parseDescriptor(const std::string& text, int& fd) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  fd = v;
  return true;
}

bool parseSetting(std::string text, Setting& out, std::string& error) {
  out = Setting{};
  out.utf8 = endsWithUtf8(text);
  if (!out.utf8 && text.size() > 5 && text.compare(text.size() - 5, 5, ":auto") == 0) {
    text.resize(text.size() - 5);
    out.utf8 = out.autoCharset = true;
  }
  if (text == "stdio") {
    out.kind = Kind::kStdio;
    return true;
  }
  if (text.rfind("/dev/", 0) == 0 && text.size() > 5) {
    out.kind = Kind::kSerial;
    out.device = text;
    return true;
  }
  // A listener the BBS opened for the door: connected here, then a raw
  // socket like fd:N.
  for (const char* prefix : {"connect:", "unix:"}) {
    size_t n = std::strlen(prefix);
    if (text.rfind(prefix, 0) == 0) {
      out.kind = Kind::kDescriptor;
      out.fd = prefix[0] == 'c' ? connectTcpListener(text.substr(n), error)
                                : connectUnixListener(text.substr(n), error);
      return out.fd >= 0;
    }
  }
  for (const char* prefix : {"fd:", "telnet:"}) {
    size_t n = std::strlen(prefix);
    if (text.rfind(prefix, 0) == 0) {
      out.kind = Kind::kDescriptor;
      out.telnet = prefix[0] == 't';
      if (!parseDescriptor(text.substr(n), out.fd)) {
        error = "not a descriptor number: \"" + text.substr(n) + "\"";
        return false;
      }
      return true;
    }
  }
  error = "unknown port setting \"" + text +
          "\" (use a /dev/ path, fd:N, telnet:N, connect:[HOST:]PORT, unix:PATH or stdio,"
          " optionally with :utf8 or :auto)";
  return false;
}

uint32_t speedOf(speed_t s) {
  switch (s) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

void makeRaw(termios& t) {
  // Raw bytes both ways, 8 data bits, no parity; the line speed and the
  // hardware flow control stay as the BBS set them.
  const tcflag_t flow = t.c_cflag & CRTSCTS;
  cfmakeraw(&t);
  t.c_cflag = (t.c_cflag & ~CRTSCTS) | flow | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// A write to a pipe or terminal whose reader is gone must end the call, not
// the program.
void ignoreSigpipe() {
  struct sigaction old;
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
  }
}

class HostLink : public Link {
 public:
  struct Descriptors {
    int in = -1, out = -1;
    bool owned = false;        // opened here (a device), closed here
    bool socket = false;
    bool modemLines = false;   // DCD and DTR through the modem-control ioctls
    bool outTerminal = false;  // `out` is a terminal (tcflush, break, TIOCOUTQ)
    bool terminal = false;     // `in` is a terminal put in raw mode here
    termios saved{};           // its settings before
    std::vector<std::pair<int, int>> savedFlags;  // descriptor flags to put back
    bool noDelaySet = false;   // TCP_NODELAY set here on `out`, cleared at close
  };

  HostLink(Descriptors d, const Setting& s, std::string form, const HostLinkOptions& options)
      : stallMs_(options.stallMs),
        stopWaiting_(options.stopWaiting),
        d_(std::move(d)),
        telnet_(s.telnet),
        utf8Setting_(s.utf8),
        charsetUnknown_(s.autoCharset),
        translate_(s.utf8 && !s.autoCharset),
        form_(std::move(form)) {
    out_.resize(kOutCapacity);
    if (telnet_) {
      appendRaw(telnet::Decoder::openingNegotiation());
      writeSome();
    }
    refresh();
  }
  ~HostLink() override { close(); }

  uint16_t status() override {
    if (closed_) return 0;
    if (head_ == tail_ || ++calls_ % kRefreshEvery == 0) refresh();
    uint16_t s = 0;
    if (carrier_) s |= kStatusCarrier;
    if (inPos_ < input_.size()) s |= kStatusDataWaiting;
    if (head_ == tail_ && (kernelEmpty_ || !carrier_)) s |= kStatusOutputEmpty;
    return s;
  }

  void transmit(const uint8_t* data, size_t n) override {
    if (closed_ || !carrier_) return;
    // Runs of bytes that go on the wire as they are are copied whole; only
    // the bytes between them (a 255 for telnet, text from 128 up when
    // translating) are encoded one at a time.
    std::string bytes;
    while (n > 0 && carrier_) {
      const size_t run = unchangedRun(data, n);
      if (run > 0) {
        if (!copyOut(data, run)) return;
        data += run;
        n -= run;
        continue;
      }
      bytes.clear();
      encode(*data, bytes);
      // A bare CR on a telnet line that is not binary goes out as CR NUL
      // (CR LF stays as it is).
      if (*data == '\r' && nvt() && !(n > 1 && data[1] == '\n')) bytes.push_back('\0');
      if (!appendRaw(bytes)) return;
      ++data;
      --n;
    }
  }

  int receive() override {
    if (closed_) return -1;
    if (inPos_ >= input_.size() && carrier_) readAvailable();
    if (inPos_ >= input_.size()) return -1;
    return static_cast<uint8_t>(input_[inPos_++]);
  }

  void flush() override {
    if (closed_ || !carrier_) return;
    writeSome();
  }

  // Throws away what is queued, in whole units: the rest of a unit the
  // kernel has taken part of (an escaped 255, a telnet command, a UTF-8
  // character) still goes out, so the peer never sees half of one.
  void purgeOutput() override {
    if (closed_) return;
    tail_ = unitBoundary();
    if (head_ == tail_) head_ = tail_ = boundary_ = 0;
    if (d_.outTerminal) ::tcflush(d_.out, TCOFLUSH);
  }

  void setBreak(bool on) override {
    if (closed_) return;
    if (telnet_) {
      if (on && carrier_) {
        appendRaw(std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kBrk)});
        writeSome();
      }
      return;
    }
    if (d_.outTerminal) ::ioctl(d_.out, on ? TIOCSBRK : TIOCCBRK);
  }

  void setDtr(bool raise) override {
    if (closed_) return;
    if (d_.modemLines) {
      int bits = TIOCM_DTR;
      ::ioctl(d_.out, raise ? TIOCMBIS : TIOCMBIC, &bits);
      return;
    }
    if (raise) return;
    // No modem to hang up: give the caller what is queued, then end the
    // connection (a socket is shut down, so the peer sees the end at once;
    // other descriptors are let go as if the line had dropped).
    if (carrier_) writeSome();
    hangUp();
  }

  bool gaveUp() const override { return gaveUp_; }
  void holdOnStall(bool on) override { holdOnStall_ = on; }
  bool dropsLine() const override { return d_.modemLines || d_.socket; }

  uint32_t lineSpeed() const override {
    if (!d_.modemLines && !d_.owned) return 0;
    termios t;
    if (::tcgetattr(d_.out, &t) != 0) return 0;
    return speedOf(cfgetospeed(&t));
  }

  int waitFd() const override { return closed_ ? -1 : d_.in; }
  bool carrierWakesWait() const override { return !d_.modemLines; }
  std::string inheritForm() const override { return form_; }

  bool charsetUnknown() const override { return charsetUnknown_; }

  void setCodePageTranslation(bool enabled) override {
    charsetUnknown_ = false;
    translate_ = utf8Setting_ && enabled;
    utf8In_ = Utf8Decoder{};
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    carrier_ = false;
    head_ = tail_ = boundary_ = 0;
    if (d_.terminal) ::tcsetattr(d_.in, TCSANOW, &d_.saved);
    for (auto it = d_.savedFlags.rbegin(); it != d_.savedFlags.rend(); ++it)
      ::fcntl(it->first, F_SETFL, it->second);
    if (d_.noDelaySet) {
      const int off = 0;
      ::setsockopt(d_.out, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
      d_.noDelaySet = false;
    }
    if (d_.owned) ::close(d_.in);
  }

 private:
  void lose() {
    carrier_ = false;
    head_ = tail_ = boundary_ = 0;
  }

  // Ends the call from this side: DTR dropped on a line with modem lines,
  // a socket shut down both ways; any other descriptor is let go as if the
  // line had dropped.
  void hangUp() {
    if (d_.modemLines) {
      int bits = TIOCM_DTR;
      ::ioctl(d_.out, TIOCMBIC, &bits);
    }
    if (d_.socket) ::shutdown(d_.in, SHUT_RDWR);
    lose();
  }

  bool nvt() const { return telnet_ && !telnetIn_.binaryOut(); }

  // Length of the unit of output that starts at `at`: a telnet command
  // (IAC and what belongs to it), CR NUL, a UTF-8 character, else one byte.
  size_t unitLength(size_t at) const {
    const uint8_t* p = out_.data();
    const size_t left = tail_ - at;
    size_t len = 1;
    if (telnet_ && p[at] == telnet::kIac && left >= 2) {
      const uint8_t verb = p[at + 1];
      len = verb >= telnet::kWill ? 3 : 2;
      if (verb == telnet::kSb) {
        len = 2;
        while (len < left && !(p[at + len - 1] == telnet::kIac && p[at + len] == telnet::kSe)) ++len;
        ++len;
      }
    } else if (telnet_ && p[at] == '\r' && left >= 2 && p[at + 1] == 0) {
      len = 2;
    } else if (translate_ && p[at] >= 0xC0) {
      len = p[at] >= 0xF0 ? 4 : p[at] >= 0xE0 ? 3 : 2;
      for (size_t i = 1; i < len && i < left; ++i) {
        if ((p[at + i] & 0xC0) != 0x80) {
          len = i;
          break;
        }
      }
    }
    return std::min(len, left);
  }

  // The first unit boundary at or after head_ (where unsent whole units
  // start). boundary_ is a known boundary: at or before head_ with only sent
  // bytes between, or after it with only the rest of one unit between.
  size_t unitBoundary() {
    if (!telnet_ && !translate_) boundary_ = std::max(boundary_, head_);  // bytes are units
    while (boundary_ < head_) boundary_ += unitLength(boundary_);
    return boundary_;
  }

  // Carrier, received data and the kernel's output queue, read afresh.
  void refresh() {
    if (closed_ || !carrier_) return;
    pollfd fds[2] = {{d_.in, POLLIN, 0}, {d_.out, 0, 0}};
    nfds_t n = d_.out != d_.in ? 2 : 1;
    if (::poll(fds, n, 0) > 0) {
      if (fds[0].revents) readAvailable();
      if (n == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) lose();
    }
    if (carrier_ && d_.modemLines) {
      int bits = 0;
      if (::ioctl(d_.out, TIOCMGET, &bits) != 0 || !(bits & TIOCM_CAR)) lose();
    }
    if (carrier_ && head_ == tail_ && !kernelEmpty_) {
      int queued = 0;
      unsigned long request = d_.socket ? SIOCOUTQ : d_.outTerminal ? TIOCOUTQ : FIONREAD;
      kernelEmpty_ = ::ioctl(d_.out, request, &queued) != 0 || queued == 0;
    }
  }

  // Reads one block of what the caller sent, without waiting.
  void readAvailable() {
    if (input_.size() - inPos_ >= kInputLimit) return;
    input_.erase(0, inPos_);  // what the door has taken is let go
    inPos_ = 0;
    uint8_t buf[kReadBlock];
    ssize_t r;
    do {
      r = d_.socket ? ::recv(d_.in, buf, sizeof buf, MSG_DONTWAIT) : ::read(d_.in, buf, sizeof buf);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      lose();  // the peer closed: the caller is gone
      return;
    }
    if (r < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) lose();
      return;
    }
    decode(buf, static_cast<size_t>(r));
  }

  void decode(const uint8_t* p, size_t n) {
    std::string data;
    if (telnet_) {
      std::string replies;
      telnetIn_.feed(p, n, data, replies);
      if (!replies.empty()) {
        appendRaw(replies);
        writeSome();
      }
    } else {
      data.assign(reinterpret_cast<const char*>(p), n);
    }
    if (!translate_) {
      input_ += data;
      return;
    }
    for (char c : data) {
      const auto b = static_cast<uint8_t>(c);
      if (utf8In_.midSequence() && (b & 0xC0) != 0x80) {
        // A sequence broken off: one '?' for it, then the byte on its own.
        utf8In_.feed(b);
        input_.push_back('?');
        multiByte_ = false;
      }
      if (b >= 0x80 && !utf8In_.midSequence()) multiByte_ = true;
      int cp = utf8In_.feed(b);
      if (cp == Utf8Decoder::kPending) continue;
      bool wasMulti = multiByte_;
      multiByte_ = false;
      if (cp == Utf8Decoder::kInvalid) {
        input_.push_back('?');
        continue;
      }
      if (!wasMulti) {
        input_.push_back(static_cast<char>(cp));
        continue;
      }
      int ch = cp < 0x80 ? -1 : unicodeToCp437(static_cast<char32_t>(cp));  // overlong ASCII
      input_.push_back(ch < 0 ? '?' : static_cast<char>(ch));
    }
  }

  // How many bytes from `p` on go to the wire unchanged by encode().
  size_t unchangedRun(const uint8_t* p, size_t n) const {
    const bool crEncoded = nvt();
    if (translate_) {
      // Below 128 nothing is translated, and only 255 (and on an NVT line
      // CR) is escaped.
      size_t i = 0;
      while (i < n && p[i] < 0x80 && !(crEncoded && p[i] == '\r')) ++i;
      return i;
    }
    if (telnet_) {
      const void* iac = std::memchr(p, telnet::kIac, n);
      size_t run = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - p) : n;
      if (crEncoded) {
        const void* cr = std::memchr(p, '\r', run);
        if (cr) run = static_cast<size_t>(static_cast<const uint8_t*>(cr) - p);
      }
      return run;
    }
    return n;
  }

  // Queues n bytes as they are, waiting for room as needed. False when the
  // carrier went meanwhile.
  bool copyOut(const uint8_t* p, size_t n) {
    while (n > 0) {
      if (!ensureRoom(1)) return false;
      const size_t k = std::min(n, kOutCapacity - tail_);
      std::memcpy(out_.data() + tail_, p, k);
      tail_ += k;
      p += k;
      n -= k;
    }
    return true;
  }

  // One byte for the wire: code page 437 text as UTF-8 when translating, a
  // 255 doubled for telnet. Only bytes from 128 up are translated: control
  // codes and ANSI control sequences are plain ASCII and pass unchanged.
  // UTF-8 never contains a 255, so a translated glyph needs no escaping.
  void encode(uint8_t b, std::string& out) {
    if (translate_ && b >= 0x80) appendUtf8(out, cp437ToUnicode(b));
    else if (telnet_) telnet::escapeByte(b, out);
    else out.push_back(static_cast<char>(b));
  }

  // Queues bytes as they are. False when the carrier went meanwhile.
  bool appendRaw(const std::string& bytes) {
    if (!ensureRoom(bytes.size())) return false;
    std::memcpy(out_.data() + tail_, bytes.data(), bytes.size());
    tail_ += bytes.size();
    return true;
  }

  // Hands the kernel what it takes without waiting. False when nothing left.
  bool writeSome() {
    bool progress = false;
    while (head_ < tail_ && carrier_) {
      ssize_t w = d_.socket
                      ? ::send(d_.out, out_.data() + head_, tail_ - head_, MSG_DONTWAIT | MSG_NOSIGNAL)
                      : ::write(d_.out, out_.data() + head_, tail_ - head_);
      if (w > 0) {
        head_ += static_cast<size_t>(w);
        progress = true;
        kernelEmpty_ = false;
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      lose();  // EPIPE, ECONNRESET, EIO: the caller is gone
      return progress;
    }
    if (head_ == tail_) head_ = tail_ = boundary_ = 0;
    return progress;
  }

  // Makes room for k more bytes, waiting (in poll, not spinning) while the
  // kernel takes nothing. False when the carrier went meanwhile, when a
  // termination request came, or when the output did not move for the
  // stall bound (the caller is then given up).
  bool ensureRoom(size_t k) {
    if (kOutCapacity - tail_ >= k) return true;
    auto compact = [this] {
      if (head_ > 0) {
        const size_t boundary = unitBoundary();
        std::memmove(out_.data(), out_.data() + head_, tail_ - head_);
        tail_ -= head_;
        boundary_ = boundary - head_;
        head_ = 0;
      }
    };
    compact();
    if (kOutCapacity - tail_ >= k) return true;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
      if (writeSome()) lastProgress = std::chrono::steady_clock::now();
      if (!carrier_) return false;
      compact();
      if (kOutCapacity - tail_ >= k) return true;
      // A termination request ends the wait; the output is dropped.
      if (stopWaiting_ && stopWaiting_()) return false;
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - lastProgress)
                        .count();
      if (waited >= stallMs_) {
        if (holdOnStall_) {
          // A line the door must keep: only the output that cannot leave
          // is thrown away.
          head_ = tail_ = boundary_ = 0;
          return false;
        }
        // The caller has not read for the whole bound: the line is given
        // up, really hung up, so the node is not held for good.
        gaveUp_ = true;
        hangUp();
        return false;
      }
      pollfd p{d_.out, POLLOUT, 0};
      int timeout = static_cast<int>(std::min<long long>(stallMs_ - waited, 1000));
      if (::poll(&p, 1, timeout) > 0 && (p.revents & (POLLERR | POLLNVAL))) {
        lose();
        return false;
      }
    }
  }

  // How long transmit waits for output that does not move before it gives
  // the caller up.
  long long stallMs_;
  std::function<bool()> stopWaiting_;
  Descriptors d_;
  bool telnet_;
  bool utf8Setting_;
  bool charsetUnknown_;
  bool translate_;
  std::string form_;
  bool closed_ = false;
  bool carrier_ = true;
  bool gaveUp_ = false;
  bool holdOnStall_ = false;
  bool kernelEmpty_ = true;
  unsigned calls_ = 0;
  std::vector<uint8_t> out_;
  size_t head_ = 0, tail_ = 0;
  size_t boundary_ = 0;  // see unitBoundary()
  std::string input_;
  size_t inPos_ = 0;
  telnet::Decoder telnetIn_;
  Utf8Decoder utf8In_;
  bool multiByte_ = false;
};

// Output reaches the kernel a whole buffer at a time, so Nagle's algorithm
// could only hold the last part of each back until the caller acknowledged
// the part before (which the caller's side may delay by up to 40 ms): on a
// TCP socket it is turned off while the door has the line, and the socket
// gets its setting back at close.
void sendAtOnce(int fd, HostLink::Descriptors& d) {
  int on = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0 || on != 0) return;
  const int one = 1;
  d.noDelaySet = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

void setNonBlocking(int fd, HostLink::Descriptors& d) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return;
  d.savedFlags.emplace_back(fd, flags);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void rawTerminal(int fd, HostLink::Descriptors& d) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return;
  d.saved = t;
  makeRaw(t);
  if (::tcsetattr(fd, TCSANOW, &t) == 0) d.terminal = true;
}

bool hasModemLines(int fd) {
  int bits = 0;
  return ::ioctl(fd, TIOCMGET, &bits) == 0;
}

}  // namespace

std::unique_ptr<Link> openHostLink(const std::string& setting, std::string* error,
                                   const HostLinkOptions& options) {
  std::string why;
  auto fail = [&](std::string text) -> std::unique_ptr<Link> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  Setting s;
  if (!parseSetting(setting, s, why)) return fail(why);
  HostLink::Descriptors d;
  std::string form;
  const std::string suffix = s.autoCharset ? ":auto" : s.utf8 ? ":utf8" : "";

  switch (s.kind) {
    case Kind::kSerial: {
      int fd = ::open(s.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return fail(s.device + ": " + std::strerror(errno));
      termios t;
      if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return fail(s.device + " is not a serial line");
      }
      d.in = d.out = fd;
      d.owned = true;
      d.modemLines = hasModemLines(fd);
      d.saved = t;
      // Closing the port must not hang the caller up: the BBS takes the
      // line back after the door.
      d.saved.c_cflag &= ~HUPCL;
      makeRaw(t);
      t.c_cflag &= ~HUPCL;
      t.c_cflag |= CLOCAL;  // carrier is read from DCD, reads never fail for it
      if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return fail(s.device + ": " + std::strerror(errno));
      }
      d.terminal = true;
      form = s.device + suffix;
      break;
    }
    case Kind::kDescriptor: {
      if (::fcntl(s.fd, F_GETFL) < 0)
        return fail("descriptor " + std::to_string(s.fd) + " is not open");
      struct stat st;
      d.in = d.out = s.fd;
      d.socket = ::fstat(s.fd, &st) == 0 && S_ISSOCK(st.st_mode);
      if (d.socket) sendAtOnce(s.fd, d);
      if (!d.socket) {
        ignoreSigpipe();
        setNonBlocking(s.fd, d);
        if (::isatty(s.fd) == 1) {
          d.modemLines = hasModemLines(s.fd);
          rawTerminal(s.fd, d);
        }
      }
      form = std::string(s.telnet ? "telnet:" : "fd:") + std::to_string(s.fd) + suffix;
      break;
    }
    case Kind::kStdio: {
      if (::fcntl(0, F_GETFL) < 0 || ::fcntl(1, F_GETFL) < 0)
        return fail("standard input or output is not open");
      ignoreSigpipe();
      d.in = 0;
      d.out = 1;
      setNonBlocking(0, d);
      setNonBlocking(1, d);
      if (::isatty(0) == 1) rawTerminal(0, d);
      form = "stdio" + suffix;
      break;
    }
  }
  d.outTerminal = ::isatty(d.out) == 1;
  return std::make_unique<HostLink>(std::move(d), s, form, options);
}

std::optional<std::string> linkSetting(uint16_t comPort,
                                       const std::optional<std::string>& portOption,
                                       const EnvLookup& env) {
  if (portOption && !portOption->empty()) return portOption;
  auto value = env("VESK_COM" + std::to_string(static_cast<unsigned>(comPort) + 1));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace vesk::platform
