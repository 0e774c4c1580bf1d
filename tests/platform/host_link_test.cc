#include "platform/host_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/telnet_codec.h"

namespace vesk::platform {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

void send(Link& link, const std::string& s) {
  link.transmit(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string receiveAll(Link& link) {
  std::string s;
  for (int b; (b = link.receive()) >= 0;) s.push_back(static_cast<char>(b));
  return s;
}

// Everything the peer can read right now (the link writes synchronously, so
// nothing is in flight after flush()).
std::string drainPeer(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    s.append(buf, static_cast<size_t>(r));
  }
  return s;
}

void peerWrite(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

bool hasCarrier(Link& link) { return link.status() & kStatusCarrier; }

// Waits until everything sent has left (the peer has read it), as the
// runtime does before it lets the port go.
void waitUntilSent(Link& link) {
  for (;;) {
    link.flush();
    uint16_t s = link.status();
    if ((s & kStatusOutputEmpty) || !(s & kStatusCarrier)) return;
    pollfd p{link.waitFd(), 0, 0};
    ::poll(&p, 1, 10);
  }
}

class SocketLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door_ = sv[0];
    peer_ = sv[1];
  }
  void TearDown() override {
    link_.reset();
    if (door_ >= 0) ::close(door_);
    if (peer_ >= 0) ::close(peer_);
  }
  void open(const std::string& form, HostLinkOptions options = {}) {
    std::string error;
    link_ = openHostLink(form + std::to_string(door_) + suffix_, &error, options);
    ASSERT_NE(link_, nullptr) << error;
  }
  void closePeer() {
    ::close(peer_);
    peer_ = -1;
  }

  int door_ = -1, peer_ = -1;
  std::string suffix_;
  std::unique_ptr<Link> link_;
};

TEST_F(SocketLinkTest, RawOutputIsBufferedUntilFlushAndKeepsEveryByte) {
  open("fd:");
  EXPECT_EQ(link_->waitFd(), door_);
  EXPECT_EQ(link_->inheritForm(), "fd:" + std::to_string(door_));
  EXPECT_EQ(link_->status(), kStatusCarrier | kStatusOutputEmpty);
  const std::string text = bytes({'h', 'i', 255, 0, '\r', '\n', 0xC9});
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    link_->transmit(&b, 1);
  }
  EXPECT_EQ(drainPeer(peer_), "");  // nothing handed over per character
  EXPECT_FALSE(link_->status() & kStatusOutputEmpty);
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), text);
  EXPECT_TRUE(link_->status() & kStatusOutputEmpty);
}

TEST_F(SocketLinkTest, LargeOutputArrivesWholeAndInOrder) {
  open("fd:");
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  // The kernel takes only part of it; the peer reads while the link waits.
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    ::close(door_);
    std::string seen;
    char buf[8192];
    for (ssize_t r; (r = ::read(peer_, buf, sizeof buf)) > 0;) seen.append(buf, size_t(r));
    _exit(seen == big ? 0 : 1);
  }
  closePeer();
  send(*link_, big);
  waitUntilSent(*link_);
  EXPECT_TRUE(hasCarrier(*link_));
  link_.reset();
  ::close(door_);
  door_ = -1;
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SocketLinkTest, ReceivesWhatThePeerSends) {
  open("fd:");
  EXPECT_EQ(link_->receive(), -1);
  peerWrite(peer_, "ab\r");
  EXPECT_TRUE(link_->status() & kStatusDataWaiting);
  EXPECT_EQ(receiveAll(*link_), "ab\r");
  EXPECT_FALSE(link_->status() & kStatusDataWaiting);
}

TEST_F(SocketLinkTest, CarrierDropsWhenThePeerClosesMidOutput) {
  open("fd:");
  send(*link_, "first");
  link_->flush();
  closePeer();
  std::string screen(200000, 'x');
  send(*link_, screen);  // must not hang or raise SIGPIPE
  link_->flush();
  EXPECT_FALSE(hasCarrier(*link_));
  send(*link_, "dropped");  // silently
  EXPECT_TRUE(link_->status() & kStatusOutputEmpty);
}

TEST_F(SocketLinkTest, CarrierDropsWhenAnIdlePeerHangsUp) {
  open("fd:");
  EXPECT_TRUE(hasCarrier(*link_));
  closePeer();
  EXPECT_FALSE(hasCarrier(*link_));
}

TEST_F(SocketLinkTest, StalledPeerIsHungUpAfterTheStallBound) {
  open("fd:", HostLinkOptions{0, {}});
  EXPECT_FALSE(link_->gaveUp());
  std::string screen(4 << 20, 'x');  // far more than the socket holds
  send(*link_, screen);
  EXPECT_FALSE(hasCarrier(*link_));
  EXPECT_TRUE(link_->gaveUp());
  // The socket is shut down: once the peer has read what arrived, it sees
  // the end of the connection, as after a hang-up.
  drainPeer(peer_);
  char buf[16];
  EXPECT_EQ(::recv(peer_, buf, sizeof buf, MSG_DONTWAIT), 0);
}

// A line the door must keep (a caller it has not admitted, on a socket the
// host relays): at the stall bound only the output is dropped, the line
// stays up and is not given up.
TEST_F(SocketLinkTest, ALineHeldOnStallDropsOnlyTheOutput) {
  open("fd:", HostLinkOptions{0, {}});
  link_->holdOnStall(true);
  std::string screen(4 << 20, 'x');  // far more than the socket holds
  send(*link_, screen);
  EXPECT_TRUE(hasCarrier(*link_));
  EXPECT_FALSE(link_->gaveUp());
  drainPeer(peer_);
  char buf[16];
  EXPECT_EQ(::recv(peer_, buf, sizeof buf, MSG_DONTWAIT), -1) << "the socket was shut down";
  // Held no more (the caller was admitted): the bound gives the caller up.
  link_->holdOnStall(false);
  send(*link_, screen);
  EXPECT_TRUE(link_->gaveUp());
}

TEST_F(SocketLinkTest, TerminationRequestEndsAStalledTransmitAtOnce) {
  int asked = 0;
  HostLinkOptions options;
  options.stopWaiting = [&] { return ++asked >= 2; };
  open("fd:", options);  // the default 60 s stall bound
  std::string screen(4 << 20, 'x');
  send(*link_, screen);  // returns without waiting out the bound
  EXPECT_GE(asked, 2);
  EXPECT_TRUE(hasCarrier(*link_));
  EXPECT_FALSE(link_->gaveUp());
}

// A caller who sends without pause while the door takes a little at a time
// (a key per poll, the status read in between) must not make the link hold
// more and more: what the door has taken is let go, what it has not taken
// stays in the kernel.
TEST_F(SocketLinkTest, FloodingCallerDoesNotGrowTheLink) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "heap figures are not the allocator's under AddressSanitizer";
#endif
  open("fd:");
  constexpr size_t kFlood = 8 << 20;
  std::thread writer([&] {
    std::string block(65536, 'k');
    for (size_t sent = 0; sent < kFlood; sent += block.size()) peerWrite(peer_, block);
  });
  auto heap = [] {
    struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t before = heap();
  size_t most = 0, taken = 0;
  while (taken < kFlood) {
    link_->status();
    for (int i = 0; i < 4000 && link_->receive() >= 0; ++i) ++taken;
    most = std::max(most, heap() > before ? heap() - before : 0);
    if (!(link_->status() & kStatusDataWaiting)) {
      pollfd p{door_, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }
  writer.join();
  EXPECT_LT(most, 256u << 10) << "bytes held while " << kFlood << " went through";
}

// A purge right after the kernel took part of the output keeps the rest of
// the unit it stopped in: the peer never sees half an escaped 255, which
// would turn the next text into a command.
TEST_F(SocketLinkTest, TelnetPurgeNeverSplitsAnEscaped255) {
  using namespace telnet;
  bool splitSeen = false;
  for (int prefix = 0; prefix < 2; ++prefix) {
    SCOPED_TRACE(prefix);
    TearDown();
    SetUp();
    int small = 4096;
    ASSERT_EQ(::setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    open("telnet:");
    const std::string opening = drainPeer(peer_);
    send(*link_, std::string(static_cast<size_t>(prefix), 'a') + std::string(7000, '\xFF'));
    link_->flush();
    int queued = 0;  // what the kernel took, all of it waiting for the peer
    ASSERT_EQ(::ioctl(peer_, FIONREAD, &queued), 0);
    ASSERT_GT(queued, prefix);
    ASSERT_LT(queued, 14000 + prefix);  // the kernel took only part of it
    if ((queued - prefix) % 2 == 1) splitSeen = true;
    link_->purgeOutput();
    send(*link_, "ok\n");
    // The peer reads until the line end arrives (or a few seconds pass).
    std::string wire = opening;
    for (int round = 0; round < 500 && wire.back() != '\n'; ++round) {
      link_->flush();
      pollfd p{peer_, POLLIN, 0};
      ::poll(&p, 1, 10);
      wire += drainPeer(peer_);
    }
    Decoder peer;
    std::string data, replies;
    peer.feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), data, replies);
    ASSERT_EQ(data.back(), '\n');
    data.pop_back();
    ASSERT_GE(data.size(), 2u + prefix);
    EXPECT_EQ(data.substr(data.size() - 2), "ok");
    EXPECT_EQ(data.find_first_not_of('\xFF', static_cast<size_t>(prefix)), data.size() - 2);
  }
  EXPECT_TRUE(splitSeen) << "the kernel never stopped inside a pair";
}

TEST_F(SocketLinkTest, TelnetSendsBareCrAsCrNulUntilBinaryIsAgreed) {
  using namespace telnet;
  open("telnet:");
  drainPeer(peer_);
  send(*link_, "a\rb\r\nc\r");
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), bytes({'a', '\r', 0, 'b', '\r', '\n', 'c', '\r', 0}));
  // The peer agrees to both offers: nothing to answer, and from now on
  // every byte but 255 goes out as it is.
  peerWrite(peer_, bytes({kIac, kDo, kOptBinary, kIac, kWill, kOptBinary, 'x'}));
  EXPECT_EQ(receiveAll(*link_), "x");
  send(*link_, bytes({'a', '\r', 'b', 0, 255}));
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), bytes({'a', '\r', 'b', 0, 255, 255}));
}

TEST_F(SocketLinkTest, PurgeThrowsAwayUnsentOutput) {
  open("fd:");
  send(*link_, "abc");
  link_->purgeOutput();
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), "");
  send(*link_, "d");
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), "d");
}

TEST_F(SocketLinkTest, LoweringDtrShutsTheSocketAfterWhatWasQueued) {
  open("fd:");
  send(*link_, "bye");
  link_->setDtr(false);
  EXPECT_FALSE(hasCarrier(*link_));
  EXPECT_EQ(drainPeer(peer_), "bye");
  char buf[16];
  EXPECT_EQ(::recv(peer_, buf, sizeof buf, MSG_DONTWAIT), 0);  // the peer sees the end
  send(*link_, "more");
  link_->flush();
}

TEST_F(SocketLinkTest, CloseIsIdempotentAndLeavesTheInheritedDescriptorOpen) {
  open("fd:");
  link_->close();
  link_->close();
  EXPECT_EQ(link_->status(), 0);
  EXPECT_EQ(link_->receive(), -1);
  EXPECT_GE(::fcntl(door_, F_GETFL), 0);
  open("fd:");  // again, as after an external program
  EXPECT_TRUE(hasCarrier(*link_));
}

// A connected loopback TCP pair: the BBS's end for the door, the caller's.
struct TcpPair {
  int door = -1, caller = -1;
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      caller = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        door = ::accept(listener, nullptr, nullptr);
      }
    }
    ::close(listener);
  }
  ~TcpPair() {
    if (door >= 0) ::close(door);
    if (caller >= 0) ::close(caller);
  }
};

int noDelay(int fd) {
  int on = -1;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 ? on : -1;
}

// Output leaves a whole buffer at a time, so on a TCP line the last part of
// a block must not wait for the caller's acknowledgement (Nagle): the door
// sends at once while it has the line and gives the BBS its socket back as
// it was.
TEST(TcpLinkTest, SendsAtOnceWhileOpenAndPutsTheSettingBack) {
  for (const bool hostSetItAlready : {false, true}) {
    TcpPair pair;
    ASSERT_GE(pair.door, 0);
    const int one = 1;
    if (hostSetItAlready) {
      ASSERT_EQ(::setsockopt(pair.door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    }
    std::string error;
    auto link = openHostLink("telnet:" + std::to_string(pair.door), &error, {});
    ASSERT_NE(link, nullptr) << error;
    EXPECT_NE(noDelay(pair.door), 0);
    link->close();
    EXPECT_EQ(noDelay(pair.door) != 0, hostSetItAlready);
  }
}

TEST_F(SocketLinkTest, TelnetNegotiatesAndKeepsCommandsFromTheKeys) {
  using namespace telnet;
  open("telnet:");
  EXPECT_EQ(link_->inheritForm(), "telnet:" + std::to_string(door_));
  EXPECT_EQ(drainPeer(peer_), Decoder::openingNegotiation());
  // An option request split across reads, then a key.
  peerWrite(peer_, bytes({kIac}));
  EXPECT_EQ(receiveAll(*link_), "");
  peerWrite(peer_, bytes({kDo, 24, 'z', '\r', 0, kIac, kIac, '\r', '\n'}));
  EXPECT_EQ(receiveAll(*link_), bytes({'z', '\r', 255, '\r'}));
  EXPECT_EQ(drainPeer(peer_), bytes({kIac, kWont, 24}));

  send(*link_, bytes({'a', 255, 'b'}));
  link_->setBreak(true);
  link_->setBreak(false);
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), bytes({'a', kIac, kIac, 'b', kIac, kBrk}));
}

TEST_F(SocketLinkTest, Utf8TranslatesTextButNotControlSequences) {
  suffix_ = ":utf8";
  open("fd:");
  EXPECT_EQ(link_->inheritForm(), "fd:" + std::to_string(door_) + ":utf8");
  send(*link_, "\xC9\xCD\xBB\x1B[1;33mA\x1B[0m\r\n\xB0");
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), "╔═╗\x1B[1;33mA\x1B[0m\r\n░");

  peerWrite(peer_, "é€\x1B[A\xC3");
  EXPECT_EQ(receiveAll(*link_), "\x82?\x1B[A");  // the last sequence is incomplete
  peerWrite(peer_, "\xA9\xC3" "A\xFF" "\xC0\x81");  // completes; broken; invalid; overlong
  EXPECT_EQ(receiveAll(*link_), "\x82?A??");

  link_->setCodePageTranslation(false);  // an AVATAR caller
  send(*link_, "\x16\x01\xCF\xC9");
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), "\x16\x01\xCF\xC9");
  peerWrite(peer_, "\x82");
  EXPECT_EQ(receiveAll(*link_), "\x82");
}

TEST_F(SocketLinkTest, TelnetWithUtf8) {
  suffix_ = ":utf8";
  open("telnet:");
  drainPeer(peer_);
  send(*link_, "\xDB");
  link_->setCodePageTranslation(false);
  send(*link_, "\xFF");
  link_->flush();
  EXPECT_EQ(drainPeer(peer_), "█\xFF\xFF");
  link_->setCodePageTranslation(true);
  peerWrite(peer_, bytes({0xE2, 255, 241, 0x96, 0x88}));  // a NOP inside a character
  EXPECT_EQ(receiveAll(*link_), "\xDB");
}

// Output larger than the link's buffer, every byte value in runs of all
// lengths, handed over in pieces of every size: the peer gets each byte
// encoded exactly as it would be one at a time (255 doubled and CR as CR NUL
// for telnet, text from 128 up as UTF-8 when translating), whole and in
// order.
TEST_F(SocketLinkTest, MixedOutputIsEncodedByteForByteWhateverThePieces) {
  std::string input;
  for (int i = 0; input.size() < 60000; ++i) {
    const int run = i % 37;
    const char b = static_cast<char>((i * 97) % 256);
    input.append(static_cast<size_t>(run), b);
    input.append("plain text \x1b[1;33m");
  }
  struct Form {
    const char* form;
    bool utf8;
  };
  for (const Form f : {Form{"fd:", false}, Form{"telnet:", false}, Form{"fd:", true},
                       Form{"telnet:", true}}) {
    SCOPED_TRACE(std::string(f.form) + (f.utf8 ? "utf8" : ""));
    std::string expected;
    const bool telnet = f.form[0] == 't';
    if (telnet) expected = telnet::Decoder::openingNegotiation();
    for (char c : input) {
      const auto b = static_cast<uint8_t>(c);
      std::string glyph(1, c);
      if (f.utf8 && b >= 0x80) {
        glyph.clear();
        appendUtf8(glyph, cp437ToUnicode(b));
      }
      for (char g : glyph) {
        expected.push_back(g);
        if (telnet && static_cast<uint8_t>(g) == telnet::kIac) expected.push_back(g);
        // The peer never agrees to BINARY here: a bare CR goes out as CR NUL
        // (this input has no CR LF).
        if (telnet && g == '\r') expected.push_back('\0');
      }
    }

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string seen;
    std::thread reader([&] {
      char buf[8192];
      for (ssize_t r; (r = ::read(sv[1], buf, sizeof buf)) > 0;) seen.append(buf, size_t(r));
    });
    {
      std::string error;
      auto link = openHostLink(std::string(f.form) + std::to_string(sv[0]) + (f.utf8 ? ":utf8" : ""),
                               &error);
      ASSERT_NE(link, nullptr) << error;
      size_t at = 0;
      for (size_t piece = 1; at < input.size(); piece = piece % 5000 + 1 + piece / 3) {
        const size_t k = std::min(piece, input.size() - at);
        link->transmit(reinterpret_cast<const uint8_t*>(input.data() + at), k);
        at += k;
      }
      waitUntilSent(*link);
      EXPECT_TRUE(hasCarrier(*link));
    }
    ::shutdown(sv[0], SHUT_WR);
    reader.join();
    ::close(sv[0]);
    ::close(sv[1]);
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected);
  }
}

TEST(HostLinkSettingTest, BadSettingsGiveNoLinkAndAReason) {
  for (std::string setting : {"", "com1", "fd:", "fd:x", "fd:-1", "telnet:", "fd:999999",
                              "/dev/vesk-no-such-port", "/dev/null", ":utf8"}) {
    std::string error;
    EXPECT_EQ(openHostLink(setting, &error), nullptr) << setting;
    EXPECT_FALSE(error.empty()) << setting;
  }
}

TEST(HostLinkSettingTest, PortOptionWinsOverTheEnvironment) {
  std::map<std::string, std::string> env = {{"VESK_COM2", "telnet:5"}, {"VESK_COM3", ""}};
  EnvLookup lookup = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(linkSetting(1, std::nullopt, lookup), "telnet:5");
  EXPECT_EQ(linkSetting(1, std::string("stdio"), lookup), "stdio");
  EXPECT_EQ(linkSetting(0, std::nullopt, lookup), std::nullopt);
  EXPECT_EQ(linkSetting(2, std::nullopt, lookup), std::nullopt);
  EXPECT_EQ(linkSetting(65535, std::nullopt, lookup), std::nullopt);
}

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(PtyLinkTest, TerminalDescriptorIsRawWhileOpenAndRestoredAfter) {
  termios before;
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  std::string error;
  auto link = openHostLink("fd:" + std::to_string(slave_), &error);
  ASSERT_NE(link, nullptr) << error;
  termios during;
  ASSERT_EQ(::tcgetattr(slave_, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_TRUE(hasCarrier(*link));

  send(*link, "a\nb");
  link->flush();
  EXPECT_EQ(drainPeer(master_), "a\nb");  // no LF to CR LF on the way
  peerWrite(master_, "\x03q");               // Ctrl-C is a key, not a signal
  EXPECT_EQ(receiveAll(*link), "\x03q");

  link->close();
  termios after;
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_FALSE(::fcntl(slave_, F_GETFL) & O_NONBLOCK);
}

TEST_F(PtyLinkTest, DevicePathIsOpenedRawKeepingTheLineSpeed) {
  termios before;
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  cfsetospeed(&before, B2400);
  cfsetispeed(&before, B2400);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &before), 0);
  std::string error;
  const std::string device = ::ttyname(slave_);
  auto link = openHostLink(device, &error);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(link->inheritForm(), device);
  EXPECT_EQ(link->lineSpeed(), 2400u);
  termios during;
  ASSERT_EQ(::tcgetattr(slave_, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(cfgetospeed(&during), B2400);
  send(*link, "\xFF\r\n");
  link->flush();
  EXPECT_EQ(drainPeer(master_), "\xFF\r\n");
  int fd = link->waitFd();
  EXPECT_NE(fd, slave_);
  link->close();
  EXPECT_LT(::fcntl(fd, F_GETFD), 0);  // the device opened for the link is closed
  termios after;
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PtyLinkTest, CarrierDropsWhenTheTerminalHangsUp) {
  auto link = openHostLink("fd:" + std::to_string(slave_));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(hasCarrier(*link));
  ::close(master_);
  master_ = -1;
  EXPECT_FALSE(hasCarrier(*link));
}

TEST_F(PtyLinkTest, StdioOnATerminalIsRawAndRestoredAtTheEnd) {
  // Standard input and output are replaced in a child, so the test's own
  // output is not disturbed.
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    ::close(master_);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    termios before, during, after;
    ::tcgetattr(0, &before);
    int code = 0;
    {
      auto link = openHostLink("stdio:utf8");
      if (!link) _exit(10);
      if (link->inheritForm() != "stdio:utf8") code |= 1;
      ::tcgetattr(0, &during);
      if (during.c_lflag & (ICANON | ECHO)) code |= 2;
      send(*link, "\xC4ok");
      link->flush();
      // Wait for the parent's answer without spinning.
      pollfd p{link->waitFd(), POLLIN, 0};
      ::poll(&p, 1, 5000);
      if (receiveAll(*link) != "y") code |= 4;
    }  // destroyed without close(): still restored
    ::tcgetattr(0, &after);
    if (after.c_lflag != before.c_lflag) code |= 8;
    _exit(code);
  }
  // Wait for the child's output, then answer.
  pollfd p{master_, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  std::string seen;
  while (seen.size() < std::string("─ok").size()) {
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[64];
    ssize_t r = ::read(master_, buf, sizeof buf);
    ASSERT_GT(r, 0);
    seen.append(buf, static_cast<size_t>(r));
  }
  EXPECT_EQ(seen, "─ok");
  peerWrite(master_, "y");
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vesk::platform
