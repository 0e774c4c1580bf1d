// tolvarin: the intruder gate door. Parses the command line, builds the Linux
// platform and the runtime, and runs the gate; every way the gate ends comes
// back here as a DoorExit and goes through the end-of-program handler.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "gate/gate.h"
#include "gate/gate_commands.h"
#include "platform/linux_platform.h"
#include "session/door_exit.h"
#include "session/runtime.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "util/multitasker.h"

namespace {

// Exit codes of ends the runtime did not plan: memory exhausted, and any
// other internal failure.
constexpr int kErrOutOfMemory = 203;
constexpr int kErrInternal = 255;

void usage(std::FILE* to) {
  std::fputs(
      "usage: tolvarin [--port WHERE] [--console PATH|none]\n"
      "\n"
      "  --port WHERE     the caller's link: a serial device (/dev/ttyS0), fd:N,\n"
      "                   telnet:N or stdio, optionally followed by :utf8;\n"
      "                   without it VESK_COM<n> names the link of COM port n\n"
      "  --console PATH   the sysop's console terminal (default: the controlling\n"
      "                   terminal); none runs without a console\n"
      "  --help           this text\n"
      "  --version        the program's version\n"
      "  --check          check the installation as the door would run here\n"
      "  --hash           make a hashed password line for tolvarin.cfg\n"
      "\n"
      "Run by the BBS as a door, with RA set to the RemoteAccess system directory\n"
      "and the node's directory as the current directory.\n",
      to);
}

// Fills `options`; false (after a message) when the command line is not valid.
bool parseArguments(int argc, char** argv, vesk::platform::LinuxOptions& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg == name) {
        if (i + 1 >= argc) return std::nullopt;
        return std::string(argv[++i]);
      }
      return std::string(arg.substr(name.size() + 1));  // --name=value
    };
    auto is = [&](std::string_view name) {
      return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                             arg[name.size()] == '=');
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (is("--port")) {
      auto v = value("--port");
      if (!v || v->empty()) {
        std::fprintf(stderr, "tolvarin: --port needs a value\n");
        return false;
      }
      options.port = *v;
    } else if (is("--console")) {
      auto v = value("--console");
      if (!v || v->empty()) {
        std::fprintf(stderr, "tolvarin: --console needs a value\n");
        return false;
      }
      options.console = *v;
    } else {
      std::fprintf(stderr, "tolvarin: unknown argument: %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> code = vesk::runGateCommand(argc, argv)) return *code;
  vesk::platform::LinuxOptions options;
  bool help = false;
  if (!parseArguments(argc, argv, options, help)) {
    usage(stderr);
    return 1;
  }
  if (help) {
    usage(stdout);
    return 0;
  }

  std::unique_ptr<vesk::platform::Platform> platform;
  try {
    platform = vesk::platform::makeLinuxPlatform(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvarin: %s\n", e.what());
    return kErrInternal;
  }
  if (!platform) {
    std::fprintf(stderr, "tolvarin: the console could not be set up\n");
    return kErrInternal;
  }

  int code = 0;
  {
    vesk::Runtime rt(*platform);
    vesk::GateState gate;
    vesk::DoorExit end;
    try {
      vesk::detectMultitasker(rt);
      vesk::initRuntime(rt);
      vesk::gateMain(rt, gate);
    } catch (const vesk::DoorExit& exit) {
      end = exit;
    } catch (const std::bad_alloc&) {
      end = vesk::DoorExit{kErrOutOfMemory, true, vesk::placeOf(vesk::SourceLocation::current())};
    } catch (const std::exception&) {
      end = vesk::DoorExit{kErrInternal, true, vesk::placeOf(vesk::SourceLocation::current())};
    }
    code = vesk::endDoor(rt, end);
  }
  return code;
}
