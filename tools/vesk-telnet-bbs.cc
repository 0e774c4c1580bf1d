// vesk-telnet-bbs PORT DIR [--door PROGRAM]: plays a BBS for telnet callers.
// It listens on the loopback port, and for each connection writes a fresh
// sample RemoteAccess system for that caller (as the BBS would have written
// the drop files after the log-on) and starts the door with the caller's
// socket: `tolvarin --port telnet:N --console none`. `telnet localhost PORT`
// then shows the gate as a caller sees it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "sample/sample_bbs.h"

namespace {

namespace fs = std::filesystem;

void usage() {
  std::cerr << "usage: vesk-telnet-bbs PORT DIR [--door PROGRAM]\n"
               "  PORT     loopback TCP port to listen on\n"
               "  DIR      where the door directory and one BBS tree per call are written\n"
               "  --door   the door program (default: tolvarin beside this program)\n";
}

// Reaps ended doors and reports their exit codes.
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
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--door" && i + 1 < argc) {
      door = fs::absolute(argv[++i]);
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
  std::cout << "Listening on 127.0.0.1:" << port << "; connect with: telnet localhost " << port
            << "\n"
            << "Each call logs on as " << caller.name << " (level " << caller.security
            << "); the gate password of that level is \"" << caller.gatePassword << "\".\n"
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
    options.gateDir = doorDir.string();
    vesk::sample::SampleBbs bbs;
    try {
      bbs = vesk::sample::writeSampleBbs((dir / ("call" + std::to_string(callCount))).string(),
                                         options);
    } catch (const std::exception& e) {
      std::cerr << "vesk-telnet-bbs: cannot write the caller's BBS files: " << e.what() << "\n";
      close(sock);
      continue;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(listener);
      if (chdir(bbs.startDir.c_str()) != 0) _exit(127);
      setenv("RA", bbs.dir.c_str(), 1);
      std::string portArg = "telnet:" + std::to_string(sock);
      std::string program = (doorDir / "tolvarin").string();
      execl(program.c_str(), program.c_str(), "--port", portArg.c_str(), "--console", "none",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sock);
    if (pid < 0) {
      std::cerr << "vesk-telnet-bbs: cannot start the door: " << std::strerror(errno) << "\n";
      continue;
    }
    calls[pid] = callCount;
    std::cout << "call " << callCount << ": door started for " << bbs.caller.name << " in "
              << bbs.startDir << "\n";
    std::cout.flush();
  }
}
