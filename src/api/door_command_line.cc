/*
 * Splits a door's command line in one left-to-right pass: the runtime's options land in their
 * fields, and the rest keeps its order for the door. A repeated option overwrites its earlier
 * value, and a failed parse leaves the result partly filled.
 */
#include "api/door_command_line.h"

#include <optional>
#include <string_view>

namespace vesk {

bool parseDoorCommandLine(int argc, const char* const* argv, DoorCommandLine& out,
                          std::string& error) {
  out = DoorCommandLine{};
  bool runtimeOptions = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!runtimeOptions) {
      out.rest.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      runtimeOptions = false;
      continue;
    }
    // The value of option `name` when `arg` is it (separate or after "="):
    // nullopt when `arg` is another argument; an empty value is an error.
    auto take = [&](std::string_view name, std::string& into) -> std::optional<bool> {
      std::string_view value;
      if (arg == name) {
        if (i + 1 >= argc) return false;
        // Stepping i here keeps the loop from seeing the value again. The value may itself look
        // like an option: "--port --console" sets the port to "--console".
        value = argv[++i];
      } else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                 arg[name.size()] == '=') {
        // In "--port=x" the name has 6 characters, so the value starts at index 7; "--portable"
        // has no "=" at index 6 and goes to the door.
        value = arg.substr(name.size() + 1);
      } else {
        return std::nullopt;
      }
      if (value.empty()) return false;
      into = std::string(value);
      return true;
    };
    std::string port;
    // A result holding false still counts as a match, so a missing value ends the parse here.
    if (auto r = take("--port", port)) {
      if (!*r) {
        error = "--port needs a value";
        return false;
      }
      out.options.port = port;
    } else if (auto c = take("--console", out.options.console)) {
      if (!*c) {
        error = "--console needs a value";
        return false;
      }
    } else if (auto d = take("--dropfile", out.dropFile)) {
      if (!*d) {
        error = "--dropfile needs a value";
        return false;
      }
    } else {
      out.rest.emplace_back(arg);
    }
  }
  return true;
}

}  // namespace vesk
