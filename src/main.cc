// tolvarin: the intruder gate door. Parses the command line and runs the
// gate as a door that checks its caller: every way the gate ends before the
// caller passed keeps the caller off the BBS.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "gate/gate_commands.h"
#include "gate/gate_paths.h"
#include "vesk/vesk.h"

namespace {

void usage(std::FILE* to) {
  std::fputs(
      "usage: tolvarin [--port WHERE] [--console PATH|none|watch] [--dropfile PATH]\n"
      "                [ARGUMENT...]\n"
      "\n"
      "  --port WHERE     the caller's link: a serial device (/dev/ttyS0), fd:N,\n"
      "                   telnet:N, connect:[HOST:]PORT, unix:PATH or stdio,\n"
      "                   optionally followed by :utf8 or :auto; without it the\n"
      "                   drop file's socket or VESK_COM<n> names the link\n"
      "  --console PATH   the sysop's console terminal (default: the controlling\n"
      "                   terminal; without one the console is offered to\n"
      "                   vesk-watch); watch offers it to vesk-watch as well;\n"
      "                   none runs without a console\n"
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
  std::string port;     // --port
  std::string console;  // --console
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
        line.port = *v;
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
        line.console = *v;
      } else {
        fail("--console needs a value");
      }
    } else {
      fail("unknown option: " + std::string(arg));
    }
  }
  return line;
}

// The command line the door runtime is given: the options understood, then
// the positional arguments after "--", so none of them is read as an option.
std::vector<std::string> doorArguments(const char* program, const CommandLine& line) {
  std::vector<std::string> out{program};
  auto option = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    out.emplace_back(name);
    out.push_back(value);
  };
  option("--port", line.port);
  option("--console", line.console);
  option("--dropfile", line.dropFile);
  out.emplace_back("--");
  out.insert(out.end(), line.arguments.begin(), line.arguments.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> code = vesk::runGateCommand(argc, argv)) return *code;
  const CommandLine line = parseArguments(argc, argv);
  if (!line.error.empty()) {
    std::fprintf(stderr, "tolvarin: %s\n", line.error.c_str());
    usage(stderr);
  } else if (line.help) {
    usage(stdout);
    return 0;
  }

  std::vector<std::string> args = doorArguments(argc > 0 ? argv[0] : "tolvarin", line);
  std::vector<char*> doorArgv;
  for (std::string& a : args) doorArgv.push_back(a.data());
  doorArgv.push_back(nullptr);

  vesk::DoorOptions options;
  options.checksCaller = true;
  // The runtime's own log goes beside the intruder log: for the installed
  // door that is /var/log/tolvarin, not the program's directory.
  options.logDirectory = vesk::gatePaths(vesk::thisDoorDirectory()).logDir;
  const int code = vesk::runDoor(
      static_cast<int>(args.size()), doorArgv.data(),
      [&](vesk::Door& door) {
        vesk::GateState gate;
        // A command line the program does not understand still runs the door
        // far enough to hand the caller back with no time (and exit 1).
        gate.commandLineError = line.error;
        vesk::gateMain(door, gate);
      },
      options);
  if (!line.error.empty() && code == 0) return 1;
  return code;
}
