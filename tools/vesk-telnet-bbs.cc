// vesk-telnet-bbs PORT DIR [--door PROGRAM] [--host STYLE]: plays a BBS for
// telnet callers. It listens on the loopback port, and for each connection
// writes the caller's files (as the BBS would have after the log-on) and
// starts the door the way one kind of BBS host does:
//   ra        a RemoteAccess system (EXITINFO.BBS); the door gets the
//             caller's telnet socket: --port telnet:N:auto
//   telnet    DOOR32.SYS, the caller's own telnet socket (as WWIV hands it)
//   passthru  DOOR32.SYS naming a socket this program relays, telnet already
//             handled here (as Synchronet's socket doors get it), and the
//             same socket as --port fd:N:auto
//   pty       DOOR.SYS, the door on a pseudo-terminal this program relays
//             (as Mystic, ENiGMA's stdio doors, Envy and MBSE run doors)
//   connect   DOOR32.SYS saying 2 / -1; the door connects back to a port
//             this program opened for it (as ENiGMA's socket doors do)
// `telnet localhost PORT` then shows the gate as that host's callers see it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/telnet_codec.h"
#include "sample/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
namespace telnet = vesk::platform::telnet;

enum class Style { kRa, kTelnet, kPassthru, kPty, kConnect };

void usage() {
  std::cerr << "usage: vesk-telnet-bbs PORT DIR [--door PROGRAM] [--host STYLE]\n"
               "  PORT     loopback TCP port to listen on\n"
               "  DIR      where the door directory and one BBS tree per call are written\n"
               "  --door   the door program (default: tolvarin beside this program)\n"
               "  --host   how the door is started: ra (default), telnet, passthru, pty,\n"
               "           connect\n";
}

bool styleOf(const std::string& name, Style& out) {
  const std::pair<const char*, Style> styles[] = {{"ra", Style::kRa},
                                                  {"telnet", Style::kTelnet},
                                                  {"passthru", Style::kPassthru},
                                                  {"pty", Style::kPty},
                                                  {"connect", Style::kConnect}};
  for (const auto& [n, s] : styles) {
    if (name == n) {
      out = s;
      return true;
    }
  }
  return false;
}

// Reaps ended doors (and relays) and reports their exit codes.
void reap(std::map<pid_t, int>& calls) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    auto it = calls.find(pid);
    int call = it == calls.end() ? 0 : it->second;
    if (it != calls.end()) calls.erase(it);
    if (WIFEXITED(status))
      std::cout << "call " << call << ": door ended with exit code " << WEXITSTATUS(status) << "\n";
    else if (WIFSIGNALED(status))
      std::cout << "call " << call << ": door killed by signal " << WTERMSIG(status) << "\n";
    std::cout.flush();
  }
}

void writeText(const fs::path& p, const std::vector<std::string>& lines) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << "\r\n";
}

std::vector<std::string> door32For(const vesk::sample::SampleUser& u, const std::string& handle) {
  return {"2", handle, "38400", "vesk demo BBS", "2", u.name, u.handle,
          std::to_string(u.security), "60", "1", "1"};
}

std::vector<std::string> doorSysFor(const vesk::sample::SampleUser& u) {
  std::vector<std::string> l(52, "0");
  l[0] = "COM1:";
  l[1] = "38400";
  l[2] = "8";
  l[3] = "1";
  l[9] = u.name;
  l[10] = u.location;
  l[14] = std::to_string(u.security);
  l[17] = "3600";
  l[18] = "60";
  l[19] = "GR";
  l[20] = "24";
  l[35] = u.handle;
  return l;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Carries the call between the caller's telnet socket and the door's end
// (a socket or a pseudo-terminal's master), speaking telnet to the caller
// as the host does, until either side ends. The door is then told the
// caller is gone: its socket ends, its terminal hangs up, and it gets
// SIGHUP, then SIGTERM 5 s later, as a host ends a door (and SIGKILL 5 s
// after that). Returns the door's wait status.
int relay(int caller, int doorEnd, pid_t door) {
  int status = 0;
  telnet::Decoder decoder;
  writeAll(caller, telnet::Decoder::openingNegotiation());
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{caller, POLLIN, 0}, {doorEnd, POLLIN, 0}};
    if (::poll(fds, 2, 500) < 0 && errno != EINTR) break;
    if (::waitpid(door, &status, WNOHANG) == door) return status;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(caller, buf, sizeof buf);
      if (n <= 0) break;
      std::string data, replies;
      decoder.feed(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n), data, replies);
      writeAll(caller, replies);
      writeAll(doorEnd, data);
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(doorEnd, buf, sizeof buf);
      if (n <= 0) break;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) telnet::escapeByte(static_cast<uint8_t>(buf[i]), out);
      writeAll(caller, out);
    }
  }
  ::close(caller);
  ::shutdown(doorEnd, SHUT_RDWR);
  ::close(doorEnd);
  for (int sig : {SIGHUP, SIGTERM}) {
    ::kill(door, sig);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(door, &status, WNOHANG) == door) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ::kill(door, SIGKILL);
  ::waitpid(door, &status, 0);
  return status;
}

// A door started in this host's own session: headless, as a BBS daemon's
// doors are. The terminal the host runs on is not the door's (the door
// stays in the host's process group, so Ctrl-C still ends it), and the
// door offers its console to vesk-watch instead.
void leaveHostTerminal() {
  if (int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC); tty >= 0) {
    ::ioctl(tty, TIOCNOTTY);
    ::close(tty);
  }
}

[[noreturn]] void execDoor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// One call, in a process of its own: the door started as `style` says.
// Returns only in the parent for the ra and telnet styles (the door is
// the child); the relaying styles end the process when the call ends.
pid_t startCall(Style style, int sock, const std::string& program,
                const vesk::sample::SampleBbs& bbs, const fs::path& node) {
  if (style == Style::kRa) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(bbs.startDir.c_str()) != 0) _exit(127);
      setenv("RA", bbs.dir.c_str(), 1);
      leaveHostTerminal();
      execDoor(program, {"--port", "telnet:" + std::to_string(sock) + ":auto"});
    }
    return pid;
  }
  const vesk::sample::SampleUser& u = bbs.caller;
  fs::create_directories(node);
  const std::string door32 = (node / "door32.sys").string();
  if (style == Style::kTelnet) {
    writeText(door32, door32For(u, std::to_string(sock)));
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(node.c_str()) != 0) _exit(127);
      unsetenv("RA");
      leaveHostTerminal();
      execDoor(program, {"--port", "telnet:" + std::to_string(sock) + ":auto", door32, "1"});
    }
    return pid;
  }

  pid_t relayPid = fork();
  if (relayPid != 0) return relayPid;
  // The relaying host for this call.
  int doorEnd = -1, hostEnd = -1, listener = -1;
  std::vector<std::string> args;
  std::string slave;
  if (style == Style::kPassthru) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(1);
    hostEnd = sv[0];
    doorEnd = sv[1];
    writeText(door32, door32For(u, std::to_string(doorEnd)));
    // The socket DOOR32.SYS names, given with --port too so that the door
    // finds the caller's character set out (":auto"), as a sysop sets it
    // up on such a host.
    args.insert(args.end(), {"--port", "fd:" + std::to_string(doorEnd) + ":auto", door32, "1"});
  } else if (style == Style::kPty) {
    hostEnd = posix_openpt(O_RDWR | O_NOCTTY);
    if (hostEnd < 0 || grantpt(hostEnd) != 0 || unlockpt(hostEnd) != 0) _exit(1);
    slave = ptsname(hostEnd);
    const std::string doorSys = (node / "DOOR.SYS").string();
    writeText(doorSys, doorSysFor(u));
    args = {"--port", "stdio:auto", doorSys, "1"};
  } else {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len)) {
      _exit(1);
    }
    writeText(door32, door32For(u, "-1"));
    args.insert(args.end(), {"--port", "connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                                           ":auto",
                             door32, "1"});
  }
  pid_t door = fork();
  if (door == 0) {
    setsid();
    close(sock);
    if (hostEnd >= 0) close(hostEnd);
    if (!slave.empty()) {
      int t = open(slave.c_str(), O_RDWR);  // the door's controlling terminal
      dup2(t, 0);
      dup2(t, 1);
      if (t > 1) close(t);
    }
    if (chdir(node.c_str()) != 0) _exit(127);
    unsetenv("RA");
    execDoor(program, args);
  }
  if (doorEnd >= 0) close(doorEnd);
  if (listener >= 0) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) _exit(1);
    hostEnd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  const int status = relay(sock, hostEnd, door);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    usage();
    return 2;
  }
  char* end = nullptr;
  long port = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) {
    std::cerr << "vesk-telnet-bbs: \"" << argv[1] << "\" is not a port number\n";
    return 2;
  }
  fs::path dir = fs::absolute(argv[2]);
  fs::path door = fs::canonical("/proc/self/exe").parent_path() / "tolvarin";
  // vesk-watch beside this program, named as this program was.
  const std::string watchProgram = (fs::path(argv[0]).parent_path() / "vesk-watch").string();
  Style style = Style::kRa;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--door" && i + 1 < argc) {
      door = fs::absolute(argv[++i]);
    } else if (arg == "--host" && i + 1 < argc && styleOf(argv[i + 1], style)) {
      ++i;
    } else {
      usage();
      return 2;
    }
  }

  // The door runs from its own directory, which holds the gate's files.
  fs::path doorDir = dir / "door";
  std::error_code ec;
  fs::create_directories(doorDir, ec);
  fs::copy_file(door, doorDir / "tolvarin", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "vesk-telnet-bbs: cannot copy " << door << " to " << doorDir << ": "
              << ec.message() << "\n";
    return 1;
  }

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    std::cerr << "vesk-telnet-bbs: cannot listen on 127.0.0.1:" << port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  // An ended door interrupts accept() so that it is reaped and reported at once.
  struct sigaction child {};
  child.sa_handler = [](int) {};
  sigemptyset(&child.sa_mask);
  sigaction(SIGCHLD, &child, nullptr);

  vesk::sample::SampleOptions options;
  options.baud = 38400;
  options.comPort = 1;
  const vesk::sample::SampleUser caller = vesk::sample::sampleUsers().at(options.callerIndex);
  // The gate's files are the sample's the first time and then the sysop's:
  // an edited tolvarin.cfg (a hashed password) is tried as it is. Each run
  // starts with no wrong tries on record.
  const bool sampleGate = !fs::exists(doorDir / "tolvarin.cfg");
  if (sampleGate) {
    options.gateDir = doorDir.string();
    try {
      vesk::sample::writeSampleBbs((dir / "sample").string(), options);
    } catch (const std::exception& e) {
      std::cerr << "vesk-telnet-bbs: cannot write the gate's files: " << e.what() << "\n";
      return 1;
    }
  }
  fs::remove(doorDir / "tolvarin.try", ec);
  std::cout << "Listening on 127.0.0.1:" << port << "; connect with: telnet localhost " << port
            << "\n"
            << "Each call logs on as " << caller.name << " (level " << caller.security << "); "
            << (sampleGate ? "the gate password of that level is \"" + caller.gatePassword + "\".\n"
                           : "the gate's files are the ones kept in " + doorDir.string() +
                                 " (the sample's password of that level is \"" +
                                 caller.gatePassword + "\").\n")
            << "After three wrong tries the caller is locked out for an hour: delete "
            << (doorDir / "tolvarin.try").string() << " to let them try again.\n"
            << "Watch a call's door, the sysop's console, with: " << watchProgram
            << " 1 (Ctrl-] detaches)\n"
            << "Stop with Ctrl-C.\n";
  std::cout.flush();

  std::map<pid_t, int> calls;
  int callCount = 0;
  for (;;) {
    reap(calls);
    int sock = accept4(listener, nullptr, nullptr, 0);  // the door inherits it
    if (sock < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::cerr << "vesk-telnet-bbs: accept: " << std::strerror(errno) << "\n";
      return 1;
    }
    ++callCount;
    const fs::path callDir = dir / ("call" + std::to_string(callCount));
    // The call's own copy of the sample gate files, which nothing reads.
    options.gateDir = (callDir / "sample-gate").string();
    vesk::sample::SampleBbs bbs;
    try {
      bbs = vesk::sample::writeSampleBbs(callDir.string(), options);
    } catch (const std::exception& e) {
      std::cerr << "vesk-telnet-bbs: cannot write the caller's BBS files: " << e.what() << "\n";
      close(sock);
      continue;
    }
    pid_t pid = startCall(style, sock, (doorDir / "tolvarin").string(), bbs, callDir / "node");
    close(sock);
    if (pid < 0) {
      std::cerr << "vesk-telnet-bbs: cannot start the door: " << std::strerror(errno) << "\n";
      continue;
    }
    calls[pid] = callCount;
    std::cout << "call " << callCount << ": door started for " << bbs.caller.name << " in "
              << (style == Style::kRa ? fs::path(bbs.startDir) : callDir / "node") << "\n";
    std::cout.flush();
  }
}
