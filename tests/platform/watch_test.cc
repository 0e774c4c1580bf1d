// The watch directory's rules, the watcher protocol, and the server a door
// runs for its watchers, with real sockets in a temporary directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/terminal_view.h"
#include "platform/watch_dir.h"
#include "platform/watch_protocol.h"
#include "platform/watch_server.h"
#include "support/files.h"
#include "support/screen_grid.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

TEST(WatchDirTest, LocationFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {{{"VESK_WATCH_DIR", "/srv/w"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, "/srv/w"},
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/vesk"},
      {{{"XDG_RUNTIME_DIR", "/run/user/7/"}}, "/run/user/7/vesk"},
      {{{"VESK_WATCH_DIR", ""}, {"XDG_RUNTIME_DIR", ""}}, "/tmp/vesk-7"},
      {{}, "/tmp/vesk-7"},
  };
  for (const Case& c : cases) {
    auto get = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(watch_dir::location(get, 7), c.want);
  }
}

TEST(WatchDirTest, OnlyAPrivateDirectoryOfTheAccountIsSafe) {
  support::TempDir tmp("watchdir");
  const uid_t me = ::geteuid();
  const fs::path made = tmp.path() / "made";
  EXPECT_EQ(watch_dir::problem(made.string(), me, false), "No such file or directory");
  EXPECT_EQ(watch_dir::problem(made.string(), me, true), "");
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const fs::path open = tmp.path() / "open";
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0750);
  const fs::path file = tmp.path() / "file";
  support::writeBytes(file, "x");
  const fs::path link = tmp.path() / "link";
  fs::create_directory_symlink(made, link);
  struct Case {
    fs::path dir;
    std::string problem;
  };
  const Case cases[] = {
      {open, "it is open to others (mode 0750, wants 0700)"},
      {file, "it is not a directory"},
      {link, "it is a symbolic link"},  // even to a safe directory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch_dir::problem(c.dir.string(), me, true), c.problem) << c.dir;
  }
  // Found unsafe, a directory is left as it was.
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(watch_dir::problem(made.string(), me + 1, false),
            "it belongs to uid " + std::to_string(me) + ", not " + std::to_string(me + 1));
}

TEST(WatchDirTest, SocketNamesAreNodeNumbers) {
  EXPECT_EQ(watch_dir::socketPath("/w", 3), "/w/node3");
  EXPECT_EQ(watch_dir::socketPath("/w/", 12), "/w/node12");
  const std::pair<const char*, std::optional<unsigned>> names[] = {
      {"node1", 1u}, {"node255", 255u}, {"node0", std::nullopt}, {"node256", std::nullopt},
      {"node01", std::nullopt}, {"node", std::nullopt}, {"node1x", std::nullopt},
      {"Node1", std::nullopt}};
  for (const auto& [name, node] : names) EXPECT_EQ(watch_dir::nodeOfName(name), node) << name;
}

TEST(WatchProtocolTest, FramesSurviveAnyCutAndTooLongOnesStopTheDecoder) {
  const std::string bytes = watch::encode('S', "hello") + watch::encode('N', "") +
                            watch::encode('E', std::string(300, 'x'));
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    watch::FrameDecoder d;
    d.feed(bytes.substr(0, cut));
    std::vector<watch::Frame> got;
    while (auto f = d.next()) got.push_back(*f);
    d.feed(bytes.substr(cut));
    while (auto f = d.next()) got.push_back(*f);
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[0].payload, "hello");
    EXPECT_EQ(got[1].type, 'N');
    EXPECT_EQ(got[2].payload.size(), 300u);
  }
  watch::FrameDecoder small(100);
  small.feed(watch::encode('K', std::string(101, 'k')) + watch::encode('K', "a"));
  EXPECT_FALSE(small.next());
  EXPECT_TRUE(small.failed());
}

std::string attachFrame(uint8_t flags) {
  return watch::encode(watch::kAttach, std::string{char(watch::kVersion), char(flags)});
}

std::string keysOf(watch::WatcherInput& in) {
  std::string out;
  while (in.keyWaiting()) out += static_cast<char>(in.popKey());
  return out;
}

TEST(WatchProtocolTest, AWatchersKeysAreTheLocalKeyboardsButNotTheShell) {
  watch::WatcherInput in;
  const std::string hello = attachFrame(0) + watch::encode(watch::kKeys, "a\x1bh\x1bj\x1b[A");
  in.feed(reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
  ASSERT_EQ(in.state(), watch::WatcherInput::State::kAttached);
  // Alt-H, then (Alt-J taken out) the Up arrow.
  EXPECT_EQ(keysOf(in), std::string("a\0\x23\0\x48", 5));
  EXPECT_EQ(in.takeRefused(), std::vector<uint8_t>{watch::kShellScan});
  // A lone ESC is the Esc key once it has waited.
  const std::string esc = watch::encode(watch::kKeys, "\x1b");
  in.feed(reinterpret_cast<const uint8_t*>(esc.data()), esc.size());
  EXPECT_FALSE(in.keyWaiting());
  in.settle();
  EXPECT_EQ(keysOf(in), "\x1b");
}

TEST(WatchProtocolTest, WhatAWatcherMaySend) {
  struct Case {
    const char* what;
    std::string bytes;
    watch::WatcherInput::State state;
    std::string keys;
  };
  using State = watch::WatcherInput::State;
  const Case cases[] = {
      {"keys before attaching", watch::encode(watch::kKeys, "x"), State::kBroken, ""},
      {"another version", watch::encode(watch::kAttach, "\x02\x00"), State::kBroken, ""},
      {"read-only", attachFrame(watch::kReadOnly) + watch::encode(watch::kKeys, "xy"),
       State::kAttached, ""},
      {"a query asks nothing more", watch::encode(watch::kQuery, "") + attachFrame(0),
       State::kBroken, ""},
      {"an unknown frame", attachFrame(0) + watch::encode('Z', ""), State::kBroken, ""},
      {"a frame too long", attachFrame(0) + watch::encode(watch::kKeys, std::string(5000, 'k')),
       State::kBroken, ""},
  };
  for (const Case& c : cases) {
    watch::WatcherInput in;
    in.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(in.state(), c.state) << c.what;
    EXPECT_EQ(keysOf(in), c.keys) << c.what;
  }
  // A burst fills the key buffer; the watcher is then not read until the
  // door has taken keys.
  watch::WatcherInput in;
  const std::string burst = attachFrame(0) + watch::encode(watch::kKeys, std::string(4000, 'k'));
  in.feed(reinterpret_cast<const uint8_t*>(burst.data()), burst.size());
  EXPECT_FALSE(in.wantsInput());
  keysOf(in);
  EXPECT_TRUE(in.wantsInput());
}

// A client end of a watch socket.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Reads what is there; frames by type.
  void read() {
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      frames_.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    while (auto f = frames_.next()) {
      got[f->type] += f->payload;
      if (f->type == watch::kScreen) grid.feed(f->payload);
    }
  }
  bool closedByPeer() {
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  }
  int fd() const { return fd_; }
  void shrinkReceiveBuffer() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  bool connected = false;
  std::map<char, std::string> got;
  support::ScreenGrid grid;

 private:
  int fd_ = -1;
  watch::FrameDecoder frames_;
};

class WatchServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<WatchServer> open(std::string* problem = nullptr) {
    WatchServer::Options o;
    o.dir = dir.string();
    o.node = 2;
    o.console = &console;
    o.describe = [] { return std::string("name=Ann Caller\n"); };
    o.log = [this](const std::string& line) { logged.push_back(line); };
    o.nowMs = [this] { return nowMs; };
    std::string why;
    auto s = WatchServer::open(std::move(o), &why);
    if (problem) *problem = why;
    EXPECT_TRUE(s || problem) << why;
    return s;
  }
  void write(const std::string& text) {
    console.writeText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0x1E);
  }
  std::string path() const { return (dir / "node2").string(); }

  support::TempDir tmp{"watchserver"};
  fs::path dir = tmp.path();
  Console console;
  int64_t nowMs = 1000;
  std::vector<std::string> logged;
};

TEST_F(WatchServerTest, AWatcherSeesTheScreenAndTypesAsTheSysop) {
  auto server = open();
  write("Hello, Ann");
  Client c(path());
  ASSERT_TRUE(c.connected);
  c.send(attachFrame(0));
  server->service();
  c.read();
  EXPECT_EQ(c.grid.row(0).substr(0, 10), "Hello, Ann");
  EXPECT_EQ(c.grid.at(0, 0).attr, 0x1E);
  EXPECT_EQ(server->watchers(), 1u);

  write("!");
  server->present();
  c.read();
  EXPECT_EQ(c.grid.row(0).substr(0, 11), "Hello, Ann!");
  EXPECT_EQ(c.grid.cursorColumn(), 11);

  c.send(watch::encode(watch::kKeys, "\x1bh"));
  server->service();
  ASSERT_TRUE(server->keyWaiting());
  EXPECT_EQ(server->readKey(), 0);
  EXPECT_EQ(server->readKey(), 35);  // Alt-H
  EXPECT_FALSE(server->keyWaiting());

  c.send(watch::encode(watch::kKeys, "\x1bj"));
  server->service();
  c.read();
  EXPECT_FALSE(server->keyWaiting());
  EXPECT_NE(c.got['N'].find("Alt-J"), std::string::npos);
  EXPECT_LE(c.got['N'].size(), 80u) << "vesk-watch shows a notice on one 80-column line";

  // A watcher whose terminal shows code page 437 gets the characters as
  // they are, the same screen.
  Client pc(path());
  pc.grid = support::ScreenGrid(true);
  pc.send(attachFrame(watch::kCp437));
  write("\xFA\xDB");
  server->service();
  pc.read();
  EXPECT_EQ(pc.grid.row(0).substr(0, 13), "Hello, Ann!\xFA\xDB");
  EXPECT_EQ(pc.got['S'].find("\xE2"), std::string::npos) << "UTF-8 went to a code page 437 terminal";

  // A listing asks and is answered; it does not count as a watcher.
  Client q(path());
  q.send(watch::encode(watch::kQuery, ""));
  server->service();
  server->service();
  q.read();
  EXPECT_NE(q.got['I'].find("node=2\n"), std::string::npos) << q.got['I'];
  EXPECT_NE(q.got['I'].find("name=Ann Caller\n"), std::string::npos);
  EXPECT_TRUE(q.closedByPeer());

  server.reset();
  c.read();
  EXPECT_EQ(c.got['E'], "The door on node 2 has ended.");
  EXPECT_FALSE(fs::exists(path()));
}

// The door never waits on a watcher: one that does not read is drawn for no
// further than a bounded backlog, gets the whole screen afresh when it
// catches up, and is dropped once its output has not moved for a while.
TEST_F(WatchServerTest, AStalledWatcherNeverHoldsTheDoorUp) {
  auto server = open();
  Client slow(path());
  slow.shrinkReceiveBuffer();
  slow.send(attachFrame(0));
  server->service();
  for (int i = 0; i < 400; ++i) {
    console.clearWindow(static_cast<uint8_t>(i));  // a whole screen changed each time
    write("screen " + std::to_string(i));
    server->present();  // returns at once whatever the watcher does
  }
  // It is behind: the rest is drawn only once it has caught up, then whole.
  for (int round = 0; round < 1000 && !slow.got.count('S'); ++round) slow.read();
  for (int round = 0; round < 200; ++round) {
    slow.read();
    server->service();
  }
  EXPECT_EQ(slow.grid.row(0).substr(0, 10), "screen 399");
  EXPECT_EQ(slow.grid.at(20, 10).attr, 399 & 0xFF);

  // Stalled for good: dropped after the bound, the others unaffected.
  Client stuck(path());
  stuck.shrinkReceiveBuffer();
  stuck.send(attachFrame(0));
  server->service();
  for (int i = 0; i < 100; ++i) {
    console.clearWindow(static_cast<uint8_t>(i));
    server->present();
    slow.read();  // this one keeps reading
  }
  EXPECT_EQ(server->watchers(), 2u);
  nowMs += WatchServer::kStallDropMs;
  server->present();
  server->service();
  EXPECT_EQ(server->watchers(), 1u);
  EXPECT_TRUE(stuck.closedByPeer() || ::send(stuck.fd(), "x", 1, MSG_NOSIGNAL) < 0);
}

TEST_F(WatchServerTest, GarbageAndAThousandConnectionsLeaveTheServerServing) {
  auto server = open();
  for (int i = 0; i < 1000; ++i) {
    Client c(path());
    if (i % 3 == 0) c.send("garbage\xff\xff\xff");
    if (i % 3 == 1) c.send(attachFrame(0) + "\x00\xff");
    c.close();
    if (i % 10 == 0) server->service();
  }
  server->service();
  Client silent(path());  // says nothing: let go after a while
  server->service();
  nowMs += WatchServer::kHelloMs;
  server->service();
  EXPECT_TRUE(silent.closedByPeer());

  Client good(path());
  good.send(attachFrame(0) + watch::encode(watch::kKeys, "z"));
  write("still here");
  server->service();
  good.read();
  EXPECT_EQ(good.grid.row(0).substr(0, 10), "still here");
  EXPECT_EQ(server->watchers(), 1u);
  ASSERT_TRUE(server->keyWaiting());
  EXPECT_EQ(server->readKey(), 'z');
  EXPECT_FALSE(server->keyWaiting());
}

// A socket left by a door that is gone is taken over; a live door's socket,
// a link or a file at the name are left alone.
TEST_F(WatchServerTest, TheNodesNameIsTakenOverOnlyFromADeadDoor) {
  {
    // A crashed door's socket: bound, never listened on, still there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = open();
  ASSERT_TRUE(first);

  std::string problem;
  EXPECT_FALSE(open(&problem));
  EXPECT_EQ(problem, "another door offers node 2 at " + path());
  EXPECT_TRUE(fs::exists(path())) << "the live door's socket was removed";
  first.reset();

  const fs::path target = dir / "target";
  support::writeBytes(target, "keep");
  fs::create_symlink(target, path());
  EXPECT_FALSE(open(&problem));
  EXPECT_EQ(problem, path() + " is a symbolic link; left alone");
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(support::readBytes(target), "keep");
  fs::remove(path());

  support::writeBytes(path(), "a file");
  EXPECT_FALSE(open(&problem));
  EXPECT_EQ(problem, path() + " is not a socket; left alone");
  EXPECT_EQ(support::readBytes(path()), "a file");
}

}  // namespace
}  // namespace vesk::platform
