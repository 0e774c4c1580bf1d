#include "platform/link_sockets.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host_link.h"
#include "platform/linux_signals.h"
#include "support/files.h"

namespace vesk::platform {
namespace {

// A listening socket the test plays the BBS with.
struct Listener {
  int fd = -1;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // Listens on a Unix socket at `path`; false when that cannot be done.
  bool listenAt(const std::string& path, int backlog, sockaddr_un& a) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    a = sockaddr_un{};
    a.sun_family = AF_UNIX;
    // The path must be shorter than sun_path; the zeroed structure then supplies the terminating
    // NUL.
    std::memcpy(a.sun_path, path.data(), path.size());
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, backlog) == 0;
  }
  // The next connection, or -1 when none comes within `ms`.
  int accept(int ms = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    // The new descriptor belongs to the caller; the destructor closes only the listening one.
    return ::accept(fd, nullptr, nullptr);
  }
};

// Gives an empty string alike for a timeout, a closed peer and a read error, and at most 64 bytes
// otherwise.
std::string readSome(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) != 1) return {};
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(LinkSocketsTest, ConnectsToALoopbackListenerOnceAndTalksRaw) {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(l.fd, 4), 0);
  // The bind left the port at 0, so the kernel chose a free one, which is read back here.
  ASSERT_EQ(::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));

  std::string error;
  auto link = openHostLink("connect:" + port, &error);  // loopback by default
  ASSERT_TRUE(link) << error;
  const int peer = l.accept();
  ASSERT_GE(peer, 0);
  const uint8_t text[] = {0xFF, 'h', 'i'};  // raw: no telnet escaping
  link->transmit(text, sizeof text);
  link->flush();
  EXPECT_EQ(readSome(peer), std::string("\xFFhi"));
  EXPECT_EQ(link->inheritForm().rfind("fd:", 0), 0u);

  // Opened again (after an external program): the same connection.
  link->close();
  auto again = openHostLink("connect:" + port, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(l.accept(200), -1);
  ::close(peer);
}

TEST(LinkSocketsTest, ConnectsToAUnixSocket) {
  support::TempDir dir("sock");
  const std::string path = (dir / "bbs.sock").string();
  Listener l;
  sockaddr_un a;
  ASSERT_TRUE(l.listenAt(path, 1, a));
  std::string error;
  auto link = openHostLink("unix:" + path, &error);
  ASSERT_TRUE(link) << error;
  const int peer = l.accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "k", 1), 1);
  // The byte may take a moment to show up: up to 100 looks, 10 ms apart, about a second.
  for (int i = 0; i < 100 && !(link->status() & kStatusDataWaiting); ++i) ::usleep(10'000);
  EXPECT_EQ(link->receive(), 'k');
  ::close(peer);
}

TEST(LinkSocketsTest, BadAddressesAndRefusedConnectionsAreErrors) {
  support::TempDir dir("sock");
  for (const std::string& setting :
       std::vector<std::string>{"connect:", "connect:abc", "connect:127.0.0.1:0", "connect:127.0.0.1:70000",
        "unix:" + (dir / "nobody-listens").string()}) {
    std::string error;
    EXPECT_FALSE(openHostLink(setting, &error)) << setting;
    EXPECT_FALSE(error.empty()) << setting;
  }
}

// A listener that does not take the connection (its backlog full) keeps a
// connect waiting: a termination request ends that wait at once.
TEST(LinkSocketsTest, ATerminationRequestEndsAConnectThatHangs) {
  support::TempDir dir("sock");
  const std::string path = (dir / "full.sock").string();
  Listener l;
  sockaddr_un a;
  ASSERT_TRUE(l.listenAt(path, 0, a));
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) {
    int f = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(f);
      break;
    }
    fillers.push_back(f);
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    linux_signals::install();
    // The request is sent only once it can be caught: sent before, it would
    // end the child by the signal's default action, which proves nothing.
    [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
    std::string error;
    ::_exit(openHostLink("unix:" + path, &error) ? 90 : 0);
  }
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  ::usleep(200'000);  // the connect is under way by now, or comes after the request
  ::kill(pid, SIGTERM);
  pollfd none{-1, 0, 0};
  int status = -1;
  for (int i = 0; i < 30 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::poll(&none, 0, 100);
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the connect did not end within 3 s of SIGTERM";
  for (int f : fillers) ::close(f);
}

TEST(LinkSocketsTest, DescriptorKinds) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  EXPECT_EQ(descriptorKind(sv[0]), Platform::HandleKind::kSocket);
  EXPECT_EQ(descriptorKind(pipefd[0]), Platform::HandleKind::kOther);
  for (int fd : {sv[0], sv[1], pipefd[0], pipefd[1]}) ::close(fd);
  // The number was a socket a moment ago, so the answer must come from the descriptor's present
  // state.
  EXPECT_EQ(descriptorKind(sv[0]), Platform::HandleKind::kClosed);
  EXPECT_EQ(descriptorKind(-1), Platform::HandleKind::kClosed);
}

}  // namespace
}  // namespace vesk::platform
