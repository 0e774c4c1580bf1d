// The program's commands for the sysop, run instead of the door:
// --version, --hash (a password line for tolvarin.cfg) and --check (the
// installation checked without a caller).
#pragma once

#include <optional>
#include <string>

namespace vesk {

// The exit code of the command the command line asks for, or nothing when
// it asks for none of them (the door runs). A command is the first argument
// and stands alone.
std::optional<int> runGateCommand(int argc, char** argv);

// This process's door directory, as the runtime finds it: the one
// VESK_HOME names when it is set, else the program file's.
std::string thisDoorDirectory();

// The program's version, from the build's project version.
const char* gateVersion();

// Reads a line from the terminal `fd` with its echo turned off, after
// writing `prompt` to it; the terminal's settings come back however the
// read ends (also on a signal: nothing when it was interrupted). Nothing
// when `fd` is not a terminal or the input ended. At most 255 characters
// are kept.
std::optional<std::string> readHiddenLine(int fd, const std::string& prompt);

// --hash: a password from standard input (a terminal: asked twice without
// echo, both must match; otherwise one line, for scripts), its hash
// written to standard output as the line to put in tolvarin.cfg. Returns
// the exit code.
int runHashCommand();

}  // namespace vesk
