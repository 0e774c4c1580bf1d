#include "platform/watch_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/monotonic_clock.h"
#include "platform/watch_dir.h"

namespace vesk::platform {

namespace {

// At most this much is read from one watcher in one service.
constexpr size_t kReadBlock = 1024;

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when something accepts connections at `path` (or would, its queue
// full): a live door.
bool somethingListens(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: leave it alone
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  return r == 0 || (err != ECONNREFUSED && err != ENOENT);
}

}  // namespace

struct WatchServer::Connection {
  int fd = -1;
  uid_t uid = 0;
  watch::WatcherInput in;
  std::unique_ptr<TerminalView> view;
  std::string out;
  size_t sent = 0;
  int64_t since = 0;         // accepted
  int64_t lastByte = 0;      // the last byte received
  int64_t stalledFrom = -1;  // output pending and not moving since, or -1
  bool behind = false;       // not drawn for until its output has left
  bool closing = false;      // closed once its output has left
  bool broken = false;       // to be dropped
  bool answered = false;     // a query's answer is queued
  // Refused: told why, and what it sends is read and dropped until it
  // leaves (closing with its bytes unread would reset the connection and
  // lose the reason), for a short while at most.
  bool refused = false;

  size_t pending() const { return out.size() - sent; }
  bool attached() const { return in.state() == watch::WatcherInput::State::kAttached; }
};

std::unique_ptr<WatchServer> WatchServer::open(Options options, std::string* problem) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<WatchServer> {
    if (problem) *problem = why;
    return nullptr;
  };
  std::unique_ptr<WatchServer> s(new WatchServer(std::move(options)));
  s->path_ = watch_dir::socketPath(s->o_.dir, s->o_.node);
  sockaddr_un addr;
  if (!fillAddress(s->path_, addr)) return fail(s->path_ + ": the name is too long for a socket");
  s->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s->listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  auto bindIt = [&] {
    return ::bind(s->listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  };
  if (!bindIt()) {
    if (errno != EADDRINUSE) return fail(s->path_ + ": " + std::strerror(errno));
    // Something is at the name. Only a socket nothing listens on (its door
    // is gone) is taken over; a link is never followed or removed.
    struct stat st;
    if (::lstat(s->path_.c_str(), &st) != 0) return fail(s->path_ + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return fail(s->path_ + " is a symbolic link; left alone");
    if (!S_ISSOCK(st.st_mode)) return fail(s->path_ + " is not a socket; left alone");
    if (somethingListens(addr)) {
      return fail("another door offers node " + std::to_string(s->o_.node) + " at " + s->path_);
    }
    if (::unlink(s->path_.c_str()) != 0 || !bindIt()) {
      return fail(s->path_ + ": " + std::strerror(errno));
    }
  }
  struct stat mine;
  if (::lstat(s->path_.c_str(), &mine) == 0) {
    s->dev_ = mine.st_dev;
    s->ino_ = mine.st_ino;
  }
  if (::listen(s->listenFd_, static_cast<int>(kMaxConnections)) != 0) {
    std::string why = std::strerror(errno);
    return fail(s->path_ + ": " + why);
  }
  return s;
}

WatchServer::WatchServer(Options options) : o_(std::move(options)) {}

WatchServer::~WatchServer() {
  const std::string bye = watch::encode(
      watch::kEnd, "The door on node " + std::to_string(o_.node) + " has ended.");
  for (auto& c : conns_) {
    if (c->attached() && !c->broken) {
      // The last screen goes first, as far as the socket takes it without
      // waiting, then the end.
      draw(*c);
      c->out += bye;
      flush(*c, now());
    }
    ::close(c->fd);
  }
  conns_.clear();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // The socket is removed only while it is still the one made here.
    struct stat st;
    if (ino_ != 0 && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }
}

int64_t WatchServer::now() const { return o_.nowMs ? o_.nowMs() : monotonicMs(); }

void WatchServer::addPollFds(std::vector<pollfd>& fds) const {
  if (listenFd_ >= 0) fds.push_back(pollfd{listenFd_, POLLIN, 0});
  for (const auto& c : conns_) {
    if (c->broken) continue;
    short events = 0;
    if ((c->in.wantsInput() && !c->closing) || c->refused) events |= POLLIN;
    if (c->pending() > 0) events |= POLLOUT;
    if (events) fds.push_back(pollfd{c->fd, events, 0});
  }
}

int WatchServer::msUntilDue() const {
  const int64_t at = now();
  int64_t due = -1;
  auto atMost = [&](int64_t when) {
    const int64_t left = std::max<int64_t>(0, when - at);
    if (due < 0 || left < due) due = left;
  };
  for (const auto& c : conns_) {
    if (c->refused) atMost(c->since + kRefusedLingerMs);
    if (c->in.state() == watch::WatcherInput::State::kNew) atMost(c->since + kHelloMs);
    if (c->in.midSequence()) atMost(c->lastByte + kEscapeWaitMs);
    if (c->stalledFrom >= 0) atMost(c->stalledFrom + kStallDropMs);
  }
  return due < 0 ? -1 : static_cast<int>(std::min<int64_t>(due, 60000));
}

void WatchServer::refuse(int fd, uid_t uid, const std::string& why) {
  if (uid != ::geteuid() && uid != 0 && !refusalLogged_ && o_.log) {
    refusalLogged_ = true;
    o_.log("Watcher of uid " + std::to_string(uid) + " refused: only uid " +
           std::to_string(::geteuid()) + " and root may watch this node.");
  }
  const std::string msg = watch::encode(watch::kEnd, why);
  if (conns_.size() >= kMaxConnections) {
    [[maybe_unused]] ssize_t n = ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return;
  }
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->uid = uid;
  c->since = c->lastByte = now();
  c->refused = true;
  c->closing = true;
  c->out = msg;
  flush(*c, c->since);
  conns_.push_back(std::move(c));
}

void WatchServer::accept() {
  for (int round = 0; round < 64; ++round) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none waiting (or an error to try again later)
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      refuse(fd, static_cast<uid_t>(-1), "vesk-watch: the door cannot tell who you are.");
      continue;
    }
    if (cred.uid != ::geteuid() && cred.uid != 0) {
      refuse(fd, cred.uid,
             "Refused: only the door's own account (uid " + std::to_string(::geteuid()) +
                 ") and root may watch node " + std::to_string(o_.node) + ".");
      continue;
    }
    if (conns_.size() >= kMaxConnections) {
      refuse(fd, cred.uid, "Refused: node " + std::to_string(o_.node) + " has too many watchers.");
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->uid = cred.uid;
    c->since = c->lastByte = now();
    conns_.push_back(std::move(c));
  }
}

void WatchServer::readFrom(Connection& c, int64_t at) {
  uint8_t buf[kReadBlock];
  if (c.refused && !c.broken) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      c.broken = true;
    }
    return;
  }
  if (c.closing || c.broken || !c.in.wantsInput()) return;
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    c.broken = true;  // the watcher left
    return;
  }
  if (n < 0) return;
  const bool wasAttached = c.attached();
  c.in.feed(buf, static_cast<size_t>(n));
  c.lastByte = at;
  if (c.in.state() == watch::WatcherInput::State::kBroken) {
    c.broken = true;
    return;
  }
  if (!wasAttached && c.attached()) {
    c.view = std::make_unique<TerminalView>(
        -1, c.in.cp437() ? TerminalView::Charset::kCp437 : TerminalView::Charset::kUtf8);
  }
  if (c.in.takeRepaint() && c.view) c.view->invalidate();
  for (uint8_t scan : c.in.takeRefused()) {
    // One notice at a time: a burst of refused keys from a watcher that
    // does not read must not grow its output.
    if (scan == watch::kShellScan && c.pending() < 1024) {
      watch::appendFrames(c.out, watch::kNotice,
                          "Alt-J: the shell runs only at the door's own console, not here.");
    }
  }
}

void WatchServer::reply(Connection& c) {
  if (c.answered || c.in.state() != watch::WatcherInput::State::kAsked) return;
  c.answered = true;
  std::string info = "node=" + std::to_string(o_.node) + "\npid=" + std::to_string(::getpid()) +
                     "\nwatchers=" + std::to_string(watchers()) + "\n";
  if (o_.describe) info += o_.describe();
  watch::appendFrames(c.out, watch::kInfo, info.substr(0, watch::kMaxPayload));
  c.closing = true;
}

void WatchServer::draw(Connection& c) {
  if (!c.attached() || !c.view || !o_.console || c.closing) return;
  if (c.behind) {
    if (c.pending() > 0) return;
    // Caught up: the whole screen afresh, whatever was skipped meanwhile.
    c.behind = false;
    c.view->invalidate();
  }
  if (c.pending() > kBehindBytes) {
    c.behind = true;
    return;
  }
  const std::string bytes = c.view->render(*o_.console);
  if (!bytes.empty()) watch::appendFrames(c.out, watch::kScreen, bytes);
}

void WatchServer::flush(Connection& c, int64_t at) {
  if (c.pending() == 0 || c.broken) return;
  if (c.stalledFrom < 0) c.stalledFrom = at;
  bool moved = false;
  while (c.pending() > 0) {
    const ssize_t n =
        ::send(c.fd, c.out.data() + c.sent, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
      moved = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.broken = true;
    return;
  }
  if (c.pending() == 0) {
    c.out.clear();
    c.sent = 0;
    c.stalledFrom = -1;
    return;
  }
  if (c.sent > 65536) {
    c.out.erase(0, c.sent);
    c.sent = 0;
  }
  if (moved) c.stalledFrom = at;
  // A watcher that takes nothing for this long is let go.
  if (at - c.stalledFrom >= kStallDropMs) c.broken = true;
}

void WatchServer::drop(size_t index) {
  Connection* c = conns_[index].get();
  if (pairFrom_ == c) pairFrom_ = nullptr;
  ::close(c->fd);
  conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(index));
  if (nextKeySource_ >= conns_.size()) nextKeySource_ = 0;
}

void WatchServer::service() {
  accept();
  const int64_t at = now();
  for (auto& c : conns_) {
    readFrom(*c, at);
    if (c->in.midSequence() && at - c->lastByte >= kEscapeWaitMs) c->in.settle();
    if (c->in.state() == watch::WatcherInput::State::kNew && at - c->since >= kHelloMs) {
      c->broken = true;
    }
    if (c->refused && at - c->since >= kRefusedLingerMs) c->broken = true;
    reply(*c);
    draw(*c);
    flush(*c, at);
  }
  for (size_t i = conns_.size(); i-- > 0;) {
    Connection& c = *conns_[i];
    // Keys already taken from a watcher who left still count; the
    // connection goes once they are read.
    const bool done = c.broken || (c.closing && !c.refused && c.pending() == 0);
    if (done && !c.in.keyWaiting()) drop(i);
  }
}

void WatchServer::present() {
  const int64_t at = now();
  for (auto& c : conns_) {
    if (c->broken) continue;
    draw(*c);
    flush(*c, at);
  }
}

bool WatchServer::keyWaiting() const {
  if (pairFrom_) return true;
  for (const auto& c : conns_) {
    if (c->in.keyWaiting()) return true;
  }
  return false;
}

uint8_t WatchServer::readKey() {
  if (pairFrom_) {
    Connection* c = pairFrom_;
    pairFrom_ = nullptr;
    return c->in.popKey();
  }
  // Watchers take turns, so one typing without pause cannot shut out
  // another.
  for (size_t k = 0; k < conns_.size(); ++k) {
    const size_t i = (nextKeySource_ + k) % conns_.size();
    Connection& c = *conns_[i];
    if (!c.in.keyWaiting()) continue;
    nextKeySource_ = (i + 1) % conns_.size();
    const uint8_t ch = c.in.popKey();
    if (ch == 0) pairFrom_ = &c;
    return ch;
  }
  return 0;
}

size_t WatchServer::watchers() const {
  size_t n = 0;
  for (const auto& c : conns_) n += c->attached() && !c->broken;
  return n;
}

}  // namespace vesk::platform
