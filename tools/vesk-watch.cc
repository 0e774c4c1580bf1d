// vesk-watch: the sysop's console of a door that runs without a terminal.
//
//   vesk-watch                 lists the nodes whose doors can be watched
//   vesk-watch [OPTIONS] N     attaches to node N: its console (screen, status
//                              line) on this terminal, and this keyboard as the
//                              door's local keyboard; Ctrl-] detaches
//
// The doors' sockets are in $VESK_WATCH_DIR, else $XDG_RUNTIME_DIR/vesk, else
// /tmp/vesk-UID, the directory the doors of this account use.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/watch_dir.h"
#include "platform/watch_protocol.h"
#include "vesk/version.h"

namespace {

namespace watch = vesk::platform::watch;
namespace watch_dir = vesk::platform::watch_dir;
using Clock = std::chrono::steady_clock;

constexpr char kDetachKey = 0x1d;  // Ctrl-]
constexpr int kColumns = 80, kRows = 25;
// How long a notice from the door stays over the screen.
constexpr int kNoticeMs = 3000;
// How long a listed door may take to answer.
constexpr int kQueryMs = 1000;
// How long output may still wait for room once a signal ended the watch.
constexpr int kEndWriteMs = 500;

void usage(std::FILE* to) {
  std::fputs(
      "usage: vesk-watch                   list the nodes that can be watched\n"
      "       vesk-watch [--read-only] [--cp437] NODE\n"
      "                                    watch node NODE's console and type as its\n"
      "                                    sysop; Ctrl-] detaches, the door runs on\n"
      "       vesk-watch --help | --version\n"
      "\n"
      "  --read-only   watch without keys\n"
      "  --cp437       this terminal shows code page 437, not UTF-8\n"
      "\n"
      "Keys are the door's local keyboard: Alt-H hangs up, Alt-L locks out, Alt-Q\n"
      "quits to the BBS, Up/Down give or take a minute, F1-F10 switch status pages.\n"
      "Alt-J (the shell) is refused here: it runs only at the door's own console.\n"
      "The sockets are in $VESK_WATCH_DIR, else $XDG_RUNTIME_DIR/vesk, else\n"
      "/tmp/vesk-UID.\n",
      to);
}

std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

int connectTo(const std::string& path, int* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool roomOrStop(int fd);

// Writes all of `bytes`; on a descriptor that does not block, waits for
// room as roomOrStop does.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!roomOrStop(fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Code page 437 text (what the door's records hold) for this terminal.
std::string shown(const std::string& text, bool cp437) {
  if (cp437) return text;
  std::string out;
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 128) {
      out += c;
    } else {
      vesk::platform::appendUtf8(out, vesk::platform::cp437ToUnicode(b));
    }
  }
  return out;
}

// Text padded (or cut) to `width` characters as the terminal counts them:
// `text` is code page 437, one character a byte.
std::string column(const std::string& text, size_t width, bool cp437) {
  std::string t = text.substr(0, width);
  return shown(t, cp437) + std::string(width - t.size(), ' ');
}

// ------------------------------------------------------------------ list --

struct Entry {
  unsigned node = 0;
  std::map<std::string, std::string> info;
};

// Asks the door behind `fd` about its session; empty when it does not say.
std::map<std::string, std::string> query(int fd) {
  std::map<std::string, std::string> info;
  if (!sendAll(fd, watch::encode(watch::kQuery, ""))) return info;
  watch::FrameDecoder frames;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kQueryMs);
  for (;;) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return info;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return info;
    frames.feed(std::string_view(buf, static_cast<size_t>(n)));
    while (auto f = frames.next()) {
      if (f->type != watch::kInfo) continue;
      size_t at = 0;
      while (at < f->payload.size()) {
        size_t end = f->payload.find('\n', at);
        if (end == std::string::npos) end = f->payload.size();
        const std::string line = f->payload.substr(at, end - at);
        if (size_t eq = line.find('='); eq != std::string::npos) {
          info[line.substr(0, eq)] = line.substr(eq + 1);
        }
        at = end + 1;
      }
      return info;
    }
    if (frames.failed()) return info;
  }
}

std::string duration(const std::string& seconds) {
  const long s = std::strtol(seconds.c_str(), nullptr, 10);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// The account the watch directory must belong to: this one's, or for root
// whichever account's doors it is (root may watch them all; the directory
// must still be private to its owner).
uid_t watchedAccount(const std::string& dir) {
  const uid_t self = ::geteuid();
  struct stat st;
  if (self == 0 && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return st.st_uid;
  return self;
}

int list(const std::string& dir, bool cp437) {
  const uid_t uid = watchedAccount(dir);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    std::printf("No doors to watch (%s does not exist).\n", dir.c_str());
    return 0;
  }
  if (std::string why = watch_dir::problem(dir, uid, false); !why.empty()) {
    std::fprintf(stderr, "vesk-watch: %s is not safe to use: %s\n", dir.c_str(), why.c_str());
    return 1;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    std::fprintf(stderr, "vesk-watch: %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<unsigned> nodes;
  while (dirent* e = ::readdir(d)) {
    if (auto n = watch_dir::nodeOfName(e->d_name)) nodes.push_back(*n);
  }
  ::closedir(d);
  std::sort(nodes.begin(), nodes.end());

  std::vector<Entry> live;
  std::vector<std::string> notes;
  for (unsigned node : nodes) {
    const std::string path = watch_dir::socketPath(dir, node);
    struct stat s;
    if (::lstat(path.c_str(), &s) != 0 || !S_ISSOCK(s.st_mode)) continue;
    int error = 0;
    const int fd = connectTo(path, &error);
    if (fd < 0) {
      if (error == ECONNREFUSED && s.st_uid == uid && ::unlink(path.c_str()) == 0) {
        notes.push_back("node " + std::to_string(node) + ": its door is gone; the socket left " +
                        "behind was removed");
      } else {
        notes.push_back("node " + std::to_string(node) + ": not answering (" +
                        std::strerror(error) + ")");
      }
      continue;
    }
    Entry entry{node, query(fd)};
    ::close(fd);
    if (entry.info.empty()) {
      notes.push_back("node " + std::to_string(node) + ": the door did not say who is on");
      continue;
    }
    live.push_back(std::move(entry));
  }
  if (live.empty()) {
    std::printf("No doors to watch in %s.\n", dir.c_str());
  } else {
    std::printf("Node  %-24s  %-16s  Level  Left  %-22s  Running\n", "Caller", "Alias", "Doing");
    for (Entry& e : live) {
      std::printf("%4u  %s  %s  %5s  %4s  %-22s  %7s\n", e.node,
                  column(e.info["name"], 24, cp437).c_str(),
                  column(e.info["alias"], 16, cp437).c_str(), e.info["level"].c_str(),
                  e.info["left"].c_str(), e.info["doing"].c_str(),
                  duration(e.info["seconds"]).c_str());
    }
  }
  for (const std::string& n : notes) std::printf("(%s)\n", n.c_str());
  return 0;
}

// ---------------------------------------------------------------- attach --

termios g_saved;
bool g_raw = false;
volatile sig_atomic_t g_stop = 0;
// While attached, the signals that end or resize the watch are held back
// but inside a wait, which lets in g_waitMask. The screen goes to g_screen:
// the terminal opened afresh without blocking (standard output's own open
// file is the shell's too), so that a terminal that takes nothing more
// cannot hold vesk-watch in write(2) with those signals held.
sigset_t g_waitMask;
int g_screen = 1;

// The terminal as it was, out of the alternate screen.
void leaveTerminal() {
  if (!g_raw) return;
  g_raw = false;
  writeAll(g_screen, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");
  ::tcsetattr(0, TCSAFLUSH, &g_saved);
}

void onSignal(int) { g_stop = 1; }

// Waits until `fd` takes more output: in ppoll with the held signals let
// in, so that one of them ends the wait. Once one asked vesk-watch to end
// (g_stop), what is still written (the terminal's own settings back, the
// reason) waits for room only kEndWriteMs in all, then is given up (false).
bool roomOrStop(int fd) {
  pollfd p{fd, POLLOUT, 0};
  if (g_stop) {
    static const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kEndWriteMs);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0;
  }
  if (::ppoll(&p, 1, nullptr, &g_waitMask) < 0 && errno != EINTR) return false;
  return true;
}

// sendAll while attached: when the door takes nothing more (it runs an
// external program, say) this waits in roomOrStop. False when the socket
// failed or roomOrStop gave up.
bool sendAttached(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!roomOrStop(fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

volatile sig_atomic_t g_resized = 0;
void onResize(int) { g_resized = 1; }

// The terminal's size, 0 x 0 when it cannot be told.
winsize terminalSize() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  return ws;
}

bool tooSmall(const winsize& ws) {
  return ws.ws_col > 0 && (ws.ws_col < kColumns || ws.ws_row < kRows);
}

std::string sizeMessage(const winsize& ws) {
  return "vesk-watch: this terminal is " + std::to_string(ws.ws_col) + "x" +
         std::to_string(ws.ws_row) + "; the door's console needs " + std::to_string(kColumns) +
         "x" + std::to_string(kRows) + ".";
}

// Standard output's terminal opened again, not blocking (g_screen); where
// it cannot be, standard output itself.
int openScreen() {
  const char* name = ::ttyname(1);
  if (name == nullptr) return 1;
  const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat opened, out;
  if (::fstat(fd, &opened) != 0 || ::fstat(1, &out) != 0 || opened.st_rdev != out.st_rdev) {
    ::close(fd);
    return 1;
  }
  return fd;
}

bool enterRaw() {
  if (::tcgetattr(0, &g_saved) != 0) return false;
  termios raw = g_saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSAFLUSH, &raw) != 0) return false;
  g_raw = true;
  std::atexit(leaveTerminal);
  // The alternate screen keeps what the terminal showed before.
  writeAll(g_screen, "\x1b[?1049h\x1b[H\x1b[2J");
  return true;
}

// A notice over the bottom line of the screen (or below it where the
// terminal has a line more), cursor and colours kept.
void showNotice(const std::string& text, int rows) {
  const int row = rows > kRows ? kRows + 1 : kRows;
  std::string s = "\x1b" "7\x1b[" + std::to_string(row) + ";1H\x1b[0;7m " + text.substr(0, 78);
  s += " \x1b[0m\x1b[K\x1b" "8";
  writeAll(g_screen, s);
}

void clearNotice(int rows) {
  if (rows > kRows) writeAll(g_screen, "\x1b" "7\x1b[" + std::to_string(kRows + 1) + ";1H\x1b[0m\x1b[K\x1b" "8");
}

int attach(const std::string& dir, unsigned node, bool readOnly, bool cp437) {
  if (!::isatty(0) || !::isatty(1)) {
    std::fprintf(stderr, "vesk-watch: watching a node needs a terminal on standard input and "
                         "output\n");
    return 1;
  }
  winsize ws = terminalSize();
  if (tooSmall(ws)) {
    std::fprintf(stderr, "%s Make it larger and try again.\n", sizeMessage(ws).c_str());
    return 1;
  }
  int rows = ws.ws_row > 0 ? ws.ws_row : kRows;
  if (std::string why = watch_dir::problem(dir, watchedAccount(dir), false); !why.empty()) {
    std::fprintf(stderr, "vesk-watch: %s is not safe to use: %s\n", dir.c_str(), why.c_str());
    return 1;
  }
  const std::string path = watch_dir::socketPath(dir, node);
  int error = 0;
  const int fd = connectTo(path, &error);
  if (fd < 0) {
    std::fprintf(stderr, "vesk-watch: node %u cannot be watched (%s: %s)\n", node, path.c_str(),
                 std::strerror(error));
    return 1;
  }
  uint8_t flags = 0;
  if (readOnly) flags |= watch::kReadOnly;
  if (cp437) flags |= watch::kCp437;
  const std::string hello{static_cast<char>(watch::kVersion), static_cast<char>(flags)};
  if (!sendAll(fd, watch::encode(watch::kAttach, hello))) {
    std::fprintf(stderr, "vesk-watch: node %u: %s\n", node, std::strerror(errno));
    return 1;
  }
  // The signals that end or resize the watch are held back except inside
  // the wait (ppoll), so one that comes after the loop looked at its flag
  // still ends that wait instead of being noticed only at the next key.
  sigset_t held;
  ::sigemptyset(&held);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH}) ::sigaddset(&held, sig);
  ::sigprocmask(SIG_BLOCK, &held, &g_waitMask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::signal(sig, onSignal);
  struct sigaction resize {};
  resize.sa_handler = onResize;  // no SA_RESTART: the wait ends to look
  ::sigaction(SIGWINCH, &resize, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  g_screen = openScreen();
  if (!enterRaw()) {
    std::fprintf(stderr, "vesk-watch: the terminal cannot be set up: %s\n", std::strerror(errno));
    return 1;
  }

  watch::FrameDecoder frames;
  std::string why;       // the door's reason for closing
  bool sawScreen = false;
  // The terminal was made smaller than the console while attached: the
  // screen is not drawn (it would be garbled) until it is large enough.
  bool shrunk = false;
  int code = 0;
  bool noticeShown = false;
  Clock::time_point noticeUntil{};
  for (;;) {
    if (g_stop) {
      why = "vesk-watch: ended by a signal; the door runs on.";
      break;
    }
    if (g_resized) {
      g_resized = 0;
      ws = terminalSize();
      if (tooSmall(ws)) {
        shrunk = true;
        writeAll(g_screen, "\x1b[0m\x1b[H\x1b[2J" + sizeMessage(ws) + "\r\nCtrl-] detaches.");
      } else if (shrunk) {
        shrunk = false;
        rows = ws.ws_row > 0 ? ws.ws_row : kRows;
        writeAll(g_screen, "\x1b[0m\x1b[H\x1b[2J");
        if (!sendAttached(fd, watch::encode(watch::kRepaint, "")) && g_stop) continue;
      }
    }
    int wait = -1;
    if (noticeShown) {
      wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(noticeUntil - Clock::now())
                 .count()));
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
    timespec limit{wait / 1000, static_cast<long>(wait % 1000) * 1000000L};
    const int r = ::ppoll(fds, 2, wait < 0 ? nullptr : &limit, &g_waitMask);
    if (r < 0 && errno != EINTR) break;
    if (noticeShown && Clock::now() >= noticeUntil) {
      noticeShown = false;
      if (rows > kRows) {
        clearNotice(rows);
      } else {
        sendAttached(fd, watch::encode(watch::kRepaint, ""));  // the line under it
      }
    }
    if (r <= 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[1024];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        why = "vesk-watch: the terminal went away; the door runs on.";
        break;
      }
      std::string_view keys(buf, static_cast<size_t>(n));
      const size_t detach = keys.find(kDetachKey);
      if (!readOnly) {
        const std::string_view typed = keys.substr(0, detach);
        if (!typed.empty() && !sendAttached(fd, watch::encode(watch::kKeys, typed))) {
          if (g_stop) continue;
          break;
        }
      }
      if (detach != std::string_view::npos) {
        why = "vesk-watch: detached from node " + std::to_string(node) + "; the door runs on.";
        break;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (why.empty()) why = "vesk-watch: node " + std::to_string(node) + " closed the connection.";
        break;
      }
      frames.feed(std::string_view(buf, static_cast<size_t>(n)));
      bool ended = false;
      while (auto f = frames.next()) {
        if (f->type == watch::kScreen) {
          sawScreen = true;
          if (!shrunk) writeAll(g_screen, f->payload);
        } else if (f->type == watch::kNotice) {
          if (shrunk) continue;
          showNotice(f->payload, rows);
          noticeShown = true;
          noticeUntil = Clock::now() + std::chrono::milliseconds(kNoticeMs);
        } else if (f->type == watch::kEnd) {
          why = "vesk-watch: " + f->payload;
          if (!sawScreen) code = 1;
          ended = true;
        }
      }
      if (frames.failed()) {
        why = "vesk-watch: node " + std::to_string(node) + " sent what vesk-watch cannot read.";
        code = 1;
        break;
      }
      if (ended) break;
    }
  }
  leaveTerminal();
  ::close(fd);
  if (!why.empty()) {
    if (code) {
      std::fprintf(stderr, "%s\n", why.c_str());
    } else {
      writeAll(g_screen, why + "\n");
    }
  }
  if (g_screen != 1) ::close(g_screen);
  g_screen = 1;
  return code;
}

std::optional<unsigned> nodeNumber(const std::string& s) {
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned n = static_cast<unsigned>(std::stoul(s));
  if (n < 1 || n > 255) return std::nullopt;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bool readOnly = false, cp437 = false;
  std::optional<unsigned> node;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("vesk-watch %s\n", VESK_VERSION_STRING);
      return 0;
    }
    if (arg == "--read-only") {
      readOnly = true;
    } else if (arg == "--cp437") {
      cp437 = true;
    } else if (auto n = nodeNumber(arg); n && !node) {
      node = n;
    } else {
      std::fprintf(stderr, "vesk-watch: %s: not an option or a node number (1-255)\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }
  const std::string dir = watch_dir::location(env, ::geteuid());
  if (!node) {
    if (readOnly) {
      std::fprintf(stderr, "vesk-watch: --read-only needs a node number\n");
      return 2;
    }
    return list(dir, cp437);
  }
  return attach(dir, *node, readOnly, cp437);
}
