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
#include <vector>

#include "core/door_exit.h"
#include "core/multitasker.h"
#include "core/runtime.h"
#include "gate/gate.h"
#include "gate/gate_commands.h"
#include "platform/linux_platform.h"
#include "session/shutdown.h"
#include "session/startup.h"

namespace {

// Exit codes of ends the runtime did not plan: memory exhausted, and any
// other internal failure.
constexpr int kErrOutOfMemory = 203;
constexpr int kErrInternal = 255;

void usage(std::FILE* to) {
  std::fputs(
      "usage: tolvarin [--port WHERE] [--console PATH|none] [--dropfile PATH]\n"
      "                [ARGUMENT...]\n"
      "\n"
      "  --port WHERE     the caller's link: a serial device (/dev/ttyS0), fd:N,\n"
      "                   telnet:N, connect:[HOST:]PORT, unix:PATH or stdio,\n"
      "                   optionally followed by :utf8 or :auto; without it the\n"
      "                   drop file's socket or VESK_COM<n> names the link\n"
      "  --console PATH   the sysop's console terminal (default: the controlling\n"
      "                   terminal); none runs without a console\n"
      "  --help           this text\n"
      "  --version        the program's version\n"
      "  --check          check the installation as the door would run here\n"
      "  --hash           make a hashed password line for tolvarin.cfg\n"
      "  --dropfile PATH  the caller's drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,\n"
      "                   CHAIN.TXT) in place of EXITINFO.BBS\n"
      "  ARGUMENT         what the BBS's door command adds (a node number, a drop\n"
      "                   file, *N, /N2): a drop file's path is the caller's drop\n"
      "                   file; the rest is accepted, logged and otherwise ignored\n"
      "\n"
      "Run by the BBS as a door, with RA set to the RemoteAccess system directory\n"
      "and the node's directory as the current directory.\n",
      to);
}

// What the command line asks for. `error` is set (with a message for the
// sysop) when it holds something the program does not understand; what it
// did understand is still filled in, because the caller's record is then
// handed back with no time and that needs the link and the console.
struct CommandLine {
  vesk::platform::LinuxOptions options;
  bool help = false;
  std::vector<std::string> arguments;  // positional: kept and logged
  std::string dropFile;                // --dropfile
  std::string error;
};

// An argument that is no option: anything not starting with '-', a lone
// "-", and negative numbers ("-1"), which door commands pass as node numbers.
bool positional(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return true;
  return arg.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

CommandLine parseArguments(int argc, char** argv) {
  CommandLine line;
  auto fail = [&](std::string message) {
    if (line.error.empty()) line.error = std::move(message);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (positional(arg)) {
      line.arguments.emplace_back(arg);
      continue;
    }
    // "--name value" or "--name=value".
    auto is = [&](std::string_view name) {
      return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                             arg[name.size()] == '=');
    };
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      std::string v;
      if (arg == name) {
        if (i + 1 >= argc) return std::nullopt;
        v = argv[++i];
      } else {
        v = arg.substr(name.size() + 1);
      }
      if (v.empty()) return std::nullopt;
      return v;
    };
    if (arg == "--help" || arg == "-h") {
      // Help only as the whole command line: on a door's command line it
      // would end the door before the caller's record is read, with the
      // caller's time intact.
      if (argc == 2) {
        line.help = true;
      } else {
        fail(std::string(arg) + " must be the only argument");
      }
    } else if (is("--port")) {
      if (auto v = value("--port")) {
        line.options.port = *v;
      } else {
        fail("--port needs a value");
      }
    } else if (is("--dropfile")) {
      if (auto v = value("--dropfile")) {
        line.dropFile = *v;
      } else {
        fail("--dropfile needs a value");
      }
    } else if (is("--console")) {
      if (auto v = value("--console")) {
        line.options.console = *v;
      } else {
        fail("--console needs a value");
      }
    } else {
      fail("unknown option: " + std::string(arg));
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> code = vesk::runGateCommand(argc, argv)) return *code;
  CommandLine line = parseArguments(argc, argv);
  if (!line.error.empty()) {
    std::fprintf(stderr, "tolvarin: %s\n", line.error.c_str());
    usage(stderr);
  } else if (line.help) {
    usage(stdout);
    return 0;
  }

  std::unique_ptr<vesk::platform::Platform> platform;
  try {
    platform = vesk::platform::makeLinuxPlatform(line.options);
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
    rt.session.arguments = line.arguments;
    rt.session.dropFileOption = line.dropFile;
    vesk::GateState gate;
    // A command line the program does not understand still runs the door
    // far enough to hand the caller back with no time (and exit 1).
    gate.commandLineError = line.error;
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
  if (!line.error.empty() && code == 0) code = 1;
  return code;
}
