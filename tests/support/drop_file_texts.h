// Drop files as BBS hosts write them, for the tests: the lines of a
// DOOR32.SYS and a 52-line DOOR.SYS for one caller, and their text.
#pragma once

#include <string>
#include <vector>

namespace vesk::support {

// The lines joined, each ended with `end`.
inline std::string joinLines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

struct DropCaller {
  std::string name = "Ann Caller", alias = "Annie", location = "Springfield";
  std::string security = "30", minutes = "45", node = "3";
};

// DOOR32.SYS: comm type, handle, baud, BBS, record, real name, alias,
// security, minutes left, emulation (ANSI), node.
inline std::vector<std::string> door32Lines(const DropCaller& c = {}, const std::string& comm = "2",
                                            const std::string& handle = "5") {
  return {comm, handle, "38400", "Host BBS 1.0", "17", c.name, c.alias, c.security, c.minutes,
          "1", c.node};
}

// DOOR.SYS, all 52 lines: COM1 at 19200 baud, the caller's name, location,
// security, time left (line 18 in seconds, line 19 in minutes), ANSI
// graphics, 24 lines a page, user record 17 and the alias.
inline std::vector<std::string> doorSysLines(const DropCaller& c = {}) {
  std::vector<std::string> l(52, "0");
  l[0] = "COM1:";
  l[1] = "19200";
  l[3] = c.node;
  l[9] = c.name;
  l[10] = c.location;
  l[14] = c.security;
  l[17] = std::to_string(std::stoi(c.minutes) * 60);
  l[18] = c.minutes;
  l[19] = "GR";
  l[20] = "24";
  l[25] = "17";
  l[35] = c.alias;
  return l;
}

}  // namespace vesk::support
