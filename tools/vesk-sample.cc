// vesk-sample DIR [options]: writes a sample RemoteAccess 2.x system into DIR
// and tells what it wrote, how to run the door there, and the gate
// passwords.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "sample/sample_bbs.h"

namespace {

using vesk::sample::SampleOptions;
using vesk::sample::Terminal;

void usage(std::ostream& out) {
  out << "usage: vesk-sample DIR [options]\n"
         "  --caller N|NAME   the caller: a user number from 0 or a name or alias (default 1)\n"
         "  --terminal KIND   ansi, avatar or plain (default ansi)\n"
         "  --baud N          connection speed of a remote caller; 0 = local (default 0)\n"
         "  --com N           COM port of a remote caller, 1 to 9 (default 1)\n"
         "  --node N          the caller's node (default 1)\n"
         "  --multi-line      a multi-line system with a directory per node\n"
         "  --nodes N         number of nodes of a multi-line system (default 2)\n"
         "  --minutes N       minutes the caller has left (default 60)\n"
         "  --check-local on|off  tolvarin.cfg line 1: also challenge local callers (default on)\n"
         "  --gate-dir DIR    where tolvarin.cfg and the screens go (default DIR)\n";
}

bool toNumber(const std::string& s, long max, long& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9)
    return false;
  out = std::stol(s);
  return out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  SampleOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "vesk-sample: " << arg << " needs " << what << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](long max) {
      long n = 0;
      std::string v = value("a number");
      if (!toNumber(v, max, n)) {
        std::cerr << "vesk-sample: " << arg << ": \"" << v << "\" is not a number from 0 to " << max
                  << "\n";
        std::exit(2);
      }
      return n;
    };
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else if (arg == "--caller") {
      std::string v = value("a user");
      long n = 0;
      if (toNumber(v, 1000, n)) {
        o.callerIndex = static_cast<size_t>(n);
      } else {
        o.callerName = v;
      }
    } else if (arg == "--terminal") {
      std::string v = value("ansi, avatar or plain");
      if (v == "ansi") {
        o.terminal = Terminal::Ansi;
      } else if (v == "avatar") {
        o.terminal = Terminal::Avatar;
      } else if (v == "plain") {
        o.terminal = Terminal::Plain;
      } else {
        std::cerr << "vesk-sample: unknown terminal kind \"" << v << "\"\n";
        return 2;
      }
    } else if (arg == "--baud") {
      o.baud = static_cast<uint16_t>(number(65535));
    } else if (arg == "--com") {
      o.comPort = static_cast<uint8_t>(number(9));
    } else if (arg == "--node") {
      o.node = static_cast<uint8_t>(number(255));
    } else if (arg == "--multi-line") {
      o.multiLine = true;
    } else if (arg == "--nodes") {
      o.nodes = static_cast<uint8_t>(number(255));
    } else if (arg == "--minutes") {
      o.minutesLeft = static_cast<uint16_t>(number(65535));
    } else if (arg == "--check-local") {
      std::string v = value("on or off");
      if (v != "on" && v != "off") {
        std::cerr << "vesk-sample: --check-local takes on or off\n";
        return 2;
      }
      o.alwaysCheck = v == "on";
    } else if (arg == "--gate-dir") {
      o.gateDir = value("a directory");
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "vesk-sample: unknown option " << arg << "\n";
      usage(std::cerr);
      return 2;
    } else if (dir.empty()) {
      dir = arg;
    } else {
      std::cerr << "vesk-sample: only one directory, please\n";
      return 2;
    }
  }
  if (dir.empty()) {
    usage(std::cerr);
    return 2;
  }

  try {
    const auto bbs = vesk::sample::writeSampleBbs(dir, o);
    std::cout << "Sample RemoteAccess 2.x system written to " << bbs.dir << "\n";
    for (const auto& f : bbs.files) std::cout << "  " << f << "\n";
    std::cout << "\nUsers (USERS.BBS, record number from 0):\n";
    for (size_t i = 0; i < bbs.users.size(); ++i) {
      const auto& u = bbs.users[i];
      std::cout << "  " << i << "  " << u.name << " (" << u.handle << "), level " << u.security
                << (u.gatePassword.empty() ? ", no gate password" : "")
                << (i == bbs.callerIndex ? "   <- caller" : "") << "\n";
    }
    std::cout << "\nGate passwords (tolvarin.cfg in " << bbs.gateDir << "):\n";
    for (const auto& p : bbs.gatePasswords) {
      std::cout << "  level " << p.level << ": \"" << p.password << "\"\n";
    }
    std::cout << "\nCaller: " << bbs.caller.name << ", node " << int(bbs.node) << ", "
              << (o.baud == 0 ? std::string("local")
                              : std::to_string(o.baud) + " baud on COM" + std::to_string(o.comPort))
              << "\nRun the door from " << bbs.startDir << " with RA=" << bbs.dir
              << " (the program directory must hold the gate's files: " << bbs.gateDir << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "vesk-sample: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
