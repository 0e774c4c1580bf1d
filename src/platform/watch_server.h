// A node's console offered to watchers (vesk-watch) on a Unix-domain
// socket: each attached watcher sees the console grid drawn by a terminal
// view of its own, exactly as the sysop's terminal is drawn, and its keys
// count as the local keyboard's. Single-threaded: the door's waits poll the
// descriptors this gives them and call service().
//
// Who may connect: the door's own account and root (SO_PEERCRED on every
// connection, besides the directory's mode); anyone else is told so and
// let go, and the first refusal is logged. The door never waits on a
// watcher: output to one goes into a bounded buffer; a watcher that falls
// behind gets the whole screen afresh once it has caught up, and one whose
// output has not moved for a while is dropped.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/terminal_view.h"
#include "platform/watch_protocol.h"

namespace vesk::platform {

class WatchServer {
 public:
  // A new connection must say what it wants within this long.
  static constexpr int64_t kHelloMs = 5000;
  // A watcher whose pending output has not moved for this long is dropped.
  static constexpr int64_t kStallDropMs = 20000;
  // Past this much output pending, a watcher is not drawn for until it has
  // taken all of it; then it gets the whole screen.
  static constexpr size_t kBehindBytes = 64 * 1024;
  static constexpr size_t kMaxConnections = 16;
  // How long a refused connection is kept to read what it sends.
  static constexpr int64_t kRefusedLingerMs = 1000;
  // How long the rest of a watcher's escape sequence may take.
  static constexpr int64_t kEscapeWaitMs = 60;

  struct Options {
    std::string dir;   // the watch directory, checked by the caller
    unsigned node = 1;
    Console* console = nullptr;  // what watchers see; outlives the server
    // "name=value" lines about the session for a listing.
    std::function<std::string()> describe;
    // A line for the door's log (the first refused watcher, a broken
    // socket).
    std::function<void(const std::string&)> log;
    // Milliseconds of a monotonic clock (CLOCK_MONOTONIC when not set).
    std::function<int64_t()> nowMs;
  };

  // Listens on the node's socket in `options.dir`. A socket left there by a
  // door that is gone (nothing listens on it) is taken over; a live one, a
  // link or anything else at the name is left alone and the server is not
  // made. Null, with `problem` set, when it cannot listen.
  static std::unique_ptr<WatchServer> open(Options options, std::string* problem);
  // Tells every watcher the door has ended, and removes the socket if it is
  // still the one this server made.
  ~WatchServer();
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  // What a wait should poll for this server.
  void addPollFds(std::vector<pollfd>& fds) const;
  // Milliseconds until the server has something due of its own (a
  // watcher's escape sequence to settle, a silent connection or a stalled
  // watcher to drop), or -1.
  int msUntilDue() const;
  // Takes new connections and what watchers sent, settles their escape
  // sequences, drops those that broke the rules or stalled, draws for
  // watchers that need the whole screen, and writes what is pending.
  void service();
  // Draws what changed on the console for every attached watcher.
  void present();

  // Keys typed by watchers (the local keyboard's form; an extended key's
  // two characters always come together).
  bool keyWaiting() const;
  uint8_t readKey();

  size_t watchers() const;
  const std::string& path() const { return path_; }

 private:
  struct Connection;

  explicit WatchServer(Options options);
  int64_t now() const;
  void accept();
  void readFrom(Connection& c, int64_t at);
  void reply(Connection& c);
  void draw(Connection& c);
  void flush(Connection& c, int64_t at);
  void drop(size_t index);
  void refuse(int fd, uid_t uid, const std::string& why);

  Options o_;
  std::string path_;
  int listenFd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool refusalLogged_ = false;
  std::vector<std::unique_ptr<Connection>> conns_;
  size_t nextKeySource_ = 0;
  // The connection whose extended key's scan code is still to be read.
  Connection* pairFrom_ = nullptr;
};

}  // namespace vesk::platform
