#include "platform/link_sockets.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace vesk::platform {
namespace {

// Connections made so far, by setting: a link opened again (after an
// external program) takes the same socket, as an inherited one would.
std::map<std::string, int>& connections() {
  static std::map<std::string, int> made;
  return made;
}

bool allDigits(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

int connectTcpListener(const std::string& address, std::string& error) {
  if (auto it = connections().find("connect:" + address); it != connections().end()) {
    return it->second;
  }
  std::string host = "127.0.0.1", port = address;
  if (size_t colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  if (host.empty() || !allDigits(port) || std::stoi(port) == 0 || std::stoi(port) > 65535) {
    error = "not a listener address: \"" + address + "\" (use connect:PORT or connect:HOST:PORT)";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = host + ": " + ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // A blocking connect: the BBS opened the listener before it started the
    // door, so it answers at once or refuses.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    why = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot connect to " + address + ": " + why;
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connections()["connect:" + address] = fd;
  return fd;
}

int connectUnixListener(const std::string& path, std::string& error) {
  if (auto it = connections().find("unix:" + path); it != connections().end()) {
    return it->second;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = "not a socket path: \"" + path + "\"";
    return -1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "cannot connect to " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  connections()["unix:" + path] = fd;
  return fd;
}

Platform::HandleKind descriptorKind(int fd) {
  if (fd < 0 || ::fcntl(fd, F_GETFL) < 0) return Platform::HandleKind::kClosed;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return Platform::HandleKind::kSocket;
  if (::isatty(fd) == 1) return Platform::HandleKind::kTerminal;
  return Platform::HandleKind::kOther;
}

}  // namespace vesk::platform
