#include "platform/linux_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux_signals.h"
#include "platform/monotonic_clock.h"

namespace vesk::platform {

namespace {

// How long a blocking read sleeps between looks at a terminal that is gone
// or handed to an external program.
constexpr int kIdlePollMs = 55;

}  // namespace

std::unique_ptr<LinuxTerminal> LinuxTerminal::open(int fd, bool ownsFd, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<LinuxTerminal> {
    if (error) *error = why;
    if (ownsFd && fd >= 0) ::close(fd);
    return nullptr;
  };
  if (fd < 0 || !::isatty(fd)) return fail("not a terminal");
  // Changing the settings of our controlling terminal from the background
  // would stop the program (SIGTTOU) and disturb whoever runs in front.
  pid_t front = ::tcgetpgrp(fd);
  if (front >= 0 && front != ::getpgrp()) return fail("the terminal belongs to another job");
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return fail(std::strerror(errno));

  linux_signals::install();
  std::unique_ptr<LinuxTerminal> t(new LinuxTerminal(fd, ownsFd, saved));
  if (!t->enterRaw()) {
    std::string why = std::strerror(errno);
    t->restore(nullptr);
    if (error) *error = why;
    return nullptr;
  }
  return t;
}

LinuxTerminal::LinuxTerminal(int fd, bool ownsFd, const termios& saved)
    : fd_(fd), ownsFd_(ownsFd), saved_(saved), view_(fd) {
  slot_ = linux_signals::registerTerminal(fd_, saved_);
  savedFlags_ = ::fcntl(fd_, F_GETFL);
  // Output never blocks for long (the view gives up on a stalled terminal)
  // and reads return at once when nothing is there.
  if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK);
}

LinuxTerminal::~LinuxTerminal() {
  restore(nullptr);
  linux_signals::unregisterTerminal(slot_);
  if (ownsFd_) ::close(fd_);
}

bool LinuxTerminal::enterRaw() {
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Marked first: a signal between the two still finds it to restore.
  linux_signals::setTerminalRaw(slot_, true);
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    linux_signals::setTerminalRaw(slot_, false);
    return false;
  }
  return true;
}

bool LinuxTerminal::raw() const { return linux_signals::terminalRaw(slot_); }

int64_t LinuxTerminal::now() const {
  if (clock_) return clock_();
  return monotonicNs();
}

void LinuxTerminal::pump(int64_t at) {
  if (dead_ || suspendDepth_ > 0 || restored_) return;
  lastRead_ = at;
  looked_ = true;
  moreToRead_ = false;
  uint8_t buf[256];
  int rounds = 0;
  for (; rounds < 16; ++rounds) {
    ++readCalls_;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i]);
      lastByte_ = at;
      if (static_cast<size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    dead_ = true;  // end of file or an error: the terminal hung up
    break;
  }
  if (rounds == 16) moreToRead_ = true;  // stopped with the buffers full
  if (decoder_.midSequence() && (dead_ || msUntilEscapeTimeout() == 0)) decoder_.timeout();
}

int LinuxTerminal::msUntilEscapeTimeout() const {
  if (!decoder_.midSequence()) return -1;
  const int64_t waited = (now() - lastByte_) / 1'000'000;
  return waited >= kEscapeWaitMs ? 0 : static_cast<int>(kEscapeWaitMs - waited);
}

bool LinuxTerminal::keyWaiting() {
  if (!decoder_.empty()) return true;
  const int64_t at = now();
  const bool look = !looked_ || decoder_.midSequence() || moreToRead_ ||
                    at - lastRead_ >= kLookIntervalNs || at - lastAsked_ >= kQuietLookNs;
  lastAsked_ = at;
  if (look) pump(at);
  return !decoder_.empty();
}

uint8_t LinuxTerminal::readKey() {
  for (;;) {
    if (decoder_.empty()) pump(now());
    if (!decoder_.empty()) return decoder_.pop();
    int wait = msUntilEscapeTimeout();
    if (dead_ || suspendDepth_ > 0 || restored_) {
      ::poll(nullptr, 0, kIdlePollMs);
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, wait);  // a signal or the escape wait ends it early
  }
}

void LinuxTerminal::suspend() {
  if (suspendDepth_++ > 0 || restored_) return;
  if (lastConsole_) view_.refresh(*lastConsole_);
  if (view_.writable()) TerminalView::writeAll(fd_, TerminalView::leaveSequence(false));
  linux_signals::setTerminalRaw(slot_, false);
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

void LinuxTerminal::resume() {
  if (suspendDepth_ == 0) return;
  if (--suspendDepth_ > 0 || restored_) return;
  enterRaw();
  view_.invalidate();
}

void LinuxTerminal::present(Console& console) {
  lastConsole_ = &console;
  if (suspendDepth_ > 0 || restored_) return;
  view_.refresh(console);
}

void LinuxTerminal::restore(Console* console) {
  if (restored_) return;
  if (console && suspendDepth_ == 0) view_.refresh(*console);
  restored_ = true;
  if (view_.writable()) TerminalView::writeAll(fd_, TerminalView::leaveSequence(true));
  linux_signals::setTerminalRaw(slot_, false);
  ::tcsetattr(fd_, TCSANOW, &saved_);
  if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
}

}  // namespace vesk::platform
