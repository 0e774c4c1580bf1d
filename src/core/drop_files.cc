// Reading the drop files of BBS hosts other than RemoteAccess. The layouts,
// line by line (only the lines the door uses are checked):
//   DOOR32.SYS  1 comm type (0 local, 1 serial, 2 telnet), 2 handle, 3 baud,
//               4 BBS software and version, 6 real name, 7 alias, 8 security,
//               9 minutes left, 10 emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max), 11 node
//   DOOR.SYS    1 COMn:, 2 baud, 4 node, 10 full name, 11 location,
//               15 security, 18 seconds left, 19 minutes left, 20 GR/NG/7E,
//               21 page length, 26 user record, 36 alias (52-line form only)
//   DORINFOn    4 COMn, 5 "BAUD BAUD,N,8,1", 7 first name, 8 last name,
//               9 location, 10 graphics (0 none, 1 ANSI, 2 AVATAR),
//               11 security, 12 minutes left
//   CHAIN.TXT   1 user number, 2 alias, 3 real name, 10 screen rows,
//               11 security, 14 ANSI, 15 remote, 16 seconds left
#include "core/drop_files.h"

#include <cctype>
#include <memory>
#include <vector>

#include "core/file_access.h"
#include "platform/platform.h"
#include "util/strings.h"
#include "vesk/text_reader.h"

namespace vesk {
namespace {

constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kNameMax = 35;  // the caller record's name field
constexpr uint32_t kNominalRemoteBaud = 38400;

struct Line {
  size_t start = 0, end = 0;  // the value, without its line end
};

std::string lowerName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Splits at CR LF, LF or a lone CR; a ^Z ends the file.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t i = 0;
  while (i < text.size() && text[i] != '\x1a') {
    Line line{i, i};
    while (i < text.size() && text[i] != '\r' && text[i] != '\n' && text[i] != '\x1a') ++i;
    line.end = i;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    lines.push_back(line);
  }
  return lines;
}

// The checked reading of one file's lines; every failure sets the error
// once, naming the file and line, and returns false.
class LineReader {
 public:
  LineReader(std::string_view text, const std::string& name, std::string& error)
      : text_(text), name_(name), error_(error), lines_(splitLines(text)) {}

  size_t count() const { return lines_.size(); }

  bool fail(int n, const std::string& what) {
    error_ = name_ + (n > 0 ? " line " + std::to_string(n) : std::string()) + ": " + what;
    return false;
  }

  bool need(size_t n) {
    if (lines_.size() >= n) return true;
    return fail(0, "has " + std::to_string(lines_.size()) + " lines, needs at least " +
                       std::to_string(n));
  }

  // Line n (1-based), blanks around it removed; checks its length.
  bool text(int n, std::string& out) {
    const Line& l = lines_[static_cast<size_t>(n - 1)];
    if (l.end - l.start > kDropLineMax) return fail(n, "line longer than 255 characters");
    std::string_view v = text_.substr(l.start, l.end - l.start);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    out.assign(v);
    return true;
  }

  // A whole decimal number (optional sign) within [lo, hi]. `fraction`
  // allows a decimal part, which is dropped.
  bool number(int n, int64_t lo, int64_t hi, int64_t& out, bool fraction = false) {
    std::string t;
    if (!text(n, t)) return false;
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    const size_t digitsFrom = i;
    int64_t v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      if (v > 1'000'000'000'000) return fail(n, "number out of range: \"" + t + "\"");
      v = v * 10 + (t[i++] - '0');
    }
    if (fraction && i < t.size() && t[i] == '.' && i > digitsFrom) {
      ++i;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    }
    if (i == digitsFrom || i != t.size()) return fail(n, "not a number: \"" + t + "\"");
    if (negative) v = -v;
    if (v < lo || v > hi) return fail(n, "number out of range: \"" + t + "\"");
    out = v;
    return true;
  }

  // A name: no control characters, at most the record's 35 characters.
  bool name(int n, std::string& out, bool required) {
    if (!text(n, out)) return false;
    for (unsigned char c : out) {
      if (c < 32 || c == 127) return fail(n, "control character in a name");
    }
    if (out.size() > kNameMax) return fail(n, "name longer than 35 characters");
    if (required && out.empty()) return fail(n, "no caller name");
    return true;
  }

  // "COMn" or "COMn:" (any case): the port number n, 0 for a local caller.
  bool comPort(int n, uint8_t& out) {
    std::string t;
    if (!text(n, t)) return false;
    if (!t.empty() && t.back() == ':') t.pop_back();
    if (t.size() < 4 || t.size() > 6 || (t[0] | 0x20) != 'c' || (t[1] | 0x20) != 'o' ||
        (t[2] | 0x20) != 'm') {
      return fail(n, "not a COM port: \"" + t + "\"");
    }
    int v = 0;
    for (size_t i = 3; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) {
        return fail(n, "not a COM port: \"" + t + "\"");
      }
      v = v * 10 + (t[i] - '0');
    }
    if (v > 255) return fail(n, "not a COM port: \"" + t + "\"");
    out = static_cast<uint8_t>(v);
    return true;
  }

  // The leading number of a line such as "19200 BAUD,N,8,1".
  bool leadingNumber(int n, int64_t hi, int64_t& out) {
    std::string t;
    if (!text(n, t)) return false;
    size_t i = 0;
    int64_t v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      v = v * 10 + (t[i++] - '0');
      if (v > hi) return fail(n, "number out of range: \"" + t + "\"");
    }
    if (i == 0) return fail(n, "not a number: \"" + t + "\"");
    out = v;
    return true;
  }

 private:
  std::string_view text_;
  const std::string& name_;
  std::string& error_;
  std::vector<Line> lines_;
};

// Time left as minutes. Some hosts write seconds where minutes belong: a
// value beyond a day of minutes but within a day of seconds is taken as
// seconds. Anything larger is no time a caller can have.
bool minutesFrom(LineReader& r, int n, int64_t v, bool seconds, uint16_t& out) {
  if (v < 0) return r.fail(n, "negative time left");
  if (!seconds && v > kMinutesPerDay) seconds = true;
  if (seconds && v > kSecondsPerDay) return r.fail(n, "implausible time left");
  out = static_cast<uint16_t>(seconds ? v / 60 : v);
  return true;
}

// Hosts known to write DOOR32.SYS line 9 in seconds whatever the time:
// WWIV (line 4 "WWIV 5.9.0"). For them a value within a day of minutes is
// seconds all the same.
bool writesSeconds(std::string_view software) {
  size_t word = 0;
  while (word < software.size() && std::isalpha(static_cast<unsigned char>(software[word]))) {
    ++word;
  }
  std::string name(software.substr(0, word));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "WWIV";
}

bool parseDoor32(LineReader& r, DropFile& d) {
  std::string software;
  int64_t comm = 0, handle = 0, baud = 0, record = 0, security = 0, minutes = 0, emulation = 0,
          node = 0;
  if (!r.need(11) || !r.number(1, 0, 2, comm) || !r.number(2, -1, 65535, handle) ||
      !r.number(3, 0, 100'000'000, baud) || !r.text(4, software) ||
      !r.number(5, -1, INT32_MAX, record) || !r.name(6, d.realName, true) ||
      !r.name(7, d.alias, false) || !r.number(8, 0, 65535, security) ||
      !r.number(9, -1'000'000, 1'000'000, minutes) ||
      !minutesFrom(r, 9, minutes, writesSeconds(software), d.minutesLeft) || !r.number(10, 0, 4, emulation) ||
      !r.number(11, 0, 255, node)) {
    return false;
  }
  // A host that writes 0 in line 1 for every caller still gives a remote
  // caller's speed: only no speed at all is local.
  d.comm = comm == 2 ? DropComm::kTelnet : comm == 1 ? DropComm::kSerial : DropComm::kLocal;
  if (d.comm == DropComm::kLocal && baud > 0) d.comm = DropComm::kTelnet;
  d.handle = static_cast<int>(handle);
  d.comPort = d.comm == DropComm::kSerial ? 1 : 0;
  d.baud = static_cast<uint32_t>(baud);
  d.userRecord = static_cast<int32_t>(record);
  d.security = static_cast<uint16_t>(security);
  d.ansi = emulation != 0;
  d.avatar = emulation == 2;
  d.node = static_cast<uint8_t>(node);
  return true;
}

bool parseDoorSys(LineReader& r, DropFile& d) {
  // The 31-line form ends before the alias.
  int64_t baud = 0, node = 0, security = 0, seconds = 0, minutes = 0, pageLength = 0, record = 0;
  std::string graphics;
  if (!r.need(31) || !r.comPort(1, d.comPort) || !r.number(2, 0, 100'000'000, baud) ||
      !r.number(4, 0, 255, node) || !r.name(10, d.realName, true) ||
      !r.text(11, d.location) || !r.number(15, 0, 65535, security) ||
      !r.number(18, -100'000'000, 100'000'000, seconds) ||
      !r.number(19, -1'000'000, 1'000'000, minutes) ||
      !minutesFrom(r, 19, minutes, false, d.minutesLeft) || !r.text(20, graphics) ||
      !r.number(21, 0, 255, pageLength) || !r.number(26, -1, INT32_MAX, record)) {
    return false;
  }
  if (seconds < 0) return r.fail(18, "negative time left");
  for (char& c : graphics) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (graphics != "GR" && graphics != "NG" && graphics != "7E") {
    return r.fail(20, "not GR, NG or 7E: \"" + graphics + "\"");
  }
  if (r.count() >= 36 && !r.name(36, d.alias, false)) return false;
  d.comm = d.comPort == 0 && baud == 0 ? DropComm::kLocal : DropComm::kSerial;
  d.baud = static_cast<uint32_t>(baud);
  d.node = static_cast<uint8_t>(node);
  d.security = static_cast<uint16_t>(security);
  d.ansi = graphics == "GR";
  d.screenLength = static_cast<uint16_t>(pageLength);
  d.userRecord = static_cast<int32_t>(record);
  return true;
}

bool parseDorInfo(LineReader& r, DropFile& d) {
  int64_t baud = 0, graphics = 0, security = 0, minutes = 0;
  std::string first, last;
  if (!r.need(12) || !r.comPort(4, d.comPort) || !r.leadingNumber(5, 100'000'000, baud) ||
      !r.name(7, first, true) || !r.name(8, last, false) || !r.text(9, d.location) ||
      !r.number(10, 0, 2, graphics) || !r.number(11, 0, 65535, security) ||
      !r.number(12, -1'000'000, 1'000'000, minutes) ||
      !minutesFrom(r, 12, minutes, false, d.minutesLeft)) {
    return false;
  }
  d.realName = last.empty() ? first : first + " " + last;
  if (d.realName.size() > kNameMax) return r.fail(8, "name longer than 35 characters");
  d.comm = d.comPort == 0 && baud == 0 ? DropComm::kLocal : DropComm::kSerial;
  d.baud = static_cast<uint32_t>(baud);
  d.ansi = graphics != 0;
  d.avatar = graphics == 2;
  d.security = static_cast<uint16_t>(security);
  return true;
}

bool parseChainTxt(LineReader& r, DropFile& d) {
  int64_t record = 0, rows = 0, security = 0, ansi = 0, remote = 0, seconds = 0;
  if (!r.need(16) || !r.number(1, 0, INT32_MAX, record) || !r.name(2, d.alias, false) ||
      !r.name(3, d.realName, false) || !r.number(10, 0, 255, rows) ||
      !r.number(11, 0, 65535, security) || !r.number(14, 0, 1, ansi) ||
      !r.number(15, 0, 1, remote) ||
      !r.number(16, -100'000'000, 100'000'000, seconds, true) ||
      !minutesFrom(r, 16, seconds, true, d.minutesLeft)) {
    return false;
  }
  if (d.realName.empty()) d.realName = d.alias;
  if (d.realName.empty()) return r.fail(3, "no caller name");
  d.userRecord = static_cast<int32_t>(record);
  d.screenLength = static_cast<uint16_t>(rows);
  d.security = static_cast<uint16_t>(security);
  d.ansi = ansi != 0;
  // The file gives no speed the door can rely on; a remote caller gets a
  // nominal one, so that nothing takes the call for a local log-on.
  d.comm = remote != 0 ? DropComm::kSerial : DropComm::kLocal;
  d.comPort = remote != 0 ? 1 : 0;
  d.baud = remote != 0 ? kNominalRemoteBaud : 0;
  return true;
}

// The node a DORINFO<n>.DEF name gives: 1-9, then A = 10 and on.
uint8_t dorInfoNode(std::string_view path) {
  const std::string name = lowerName(path);
  const char c = name.size() == 12 ? name[7] : '1';
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

char dorInfoChar(uint8_t node) {
  if (node >= 1 && node <= 9) return static_cast<char>('0' + node);
  if (node >= 10 && node < 36) return static_cast<char>('A' + node - 10);
  return '1';
}

}  // namespace

std::optional<DropFileKind> dropFileKindOf(std::string_view path) {
  const std::string name = lowerName(path);
  if (name == "door32.sys") return DropFileKind::kDoor32;
  if (name == "door.sys") return DropFileKind::kDoorSys;
  if (name == "chain.txt") return DropFileKind::kChainTxt;
  if (name.size() == 12 && name.compare(0, 7, "dorinfo") == 0 &&
      name.compare(8, 4, ".def") == 0 && std::isalnum(static_cast<unsigned char>(name[7]))) {
    return DropFileKind::kDorInfo;
  }
  return std::nullopt;
}

void readDorInfoNames(TextReader& reader, std::string& bbsName, std::string& sysopName) {
  bbsName = trim(reader.readLine(80));
  const std::string first = trim(reader.readLine(80));
  sysopName = trim(first + " " + trim(reader.readLine(80)));
}

bool parseDropFile(DropFileKind kind, std::string_view text, const std::string& name,
                   DropFile& out, std::string& error) {
  DropFile d;
  d.kind = kind;
  d.path = name;
  LineReader r(text, name, error);
  bool ok = false;
  switch (kind) {
    case DropFileKind::kDoor32: ok = parseDoor32(r, d); break;
    case DropFileKind::kDoorSys: ok = parseDoorSys(r, d); break;
    case DropFileKind::kDorInfo: ok = parseDorInfo(r, d); break;
    case DropFileKind::kChainTxt: ok = parseChainTxt(r, d); break;
  }
  if (!ok) return false;
  if (kind == DropFileKind::kDorInfo) {
    d.node = dorInfoNode(name);
    TextReader reader{std::string(text)};
    readDorInfoNames(reader, d.bbsName, d.sysopName);
  }
  if (d.alias.empty()) d.alias = d.realName;
  d.text.assign(text);
  out = std::move(d);
  return true;
}

bool readDropFile(platform::FileSystem& fs, const std::string& path, DropFile& out,
                  std::string& error) {
  auto kind = dropFileKindOf(path);
  if (!kind) {
    error = path + ": not a drop file name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT)";
    return false;
  }
  std::unique_ptr<platform::File> f;
  if (int err = fs.open(path, platform::kAccessRead, f, platform::Links::kRefuse); err != 0) {
    error = path + ": cannot be opened (error " + std::to_string(err) + ")";
    return false;
  }
  // One byte more than the limit tells a file that is too large.
  std::string text(kDropFileMaxBytes + 1, '\0');
  size_t total = 0;
  const int err = readUpTo(*f, reinterpret_cast<uint8_t*>(text.data()), text.size(), &total);
  f->close();
  if (err != 0) {
    error = path + ": read error " + std::to_string(err);
    return false;
  }
  if (total > kDropFileMaxBytes) {
    error = path + ": larger than " + std::to_string(kDropFileMaxBytes) + " bytes";
    return false;
  }
  text.resize(total);
  return parseDropFile(*kind, text, path, out, error);
}

std::vector<std::string> findDropFiles(platform::FileSystem& fs, const std::string& dir,
                                       uint8_t node) {
  std::vector<std::string> found;
  for (const std::string& name : {std::string("DOOR32.SYS"), std::string("DOOR.SYS")}) {
    if (fs.exists(dir + name)) found.push_back(dir + name);
  }
  // DORINFO<node>.DEF and DORINFO1.DEF are one kind: the node's own first.
  const std::string nodeDorInfo = std::string("DORINFO") + dorInfoChar(node) + ".DEF";
  if (fs.exists(dir + nodeDorInfo)) {
    found.push_back(dir + nodeDorInfo);
  } else if (fs.exists(dir + "DORINFO1.DEF")) {
    found.push_back(dir + "DORINFO1.DEF");
  }
  if (fs.exists(dir + "CHAIN.TXT")) found.push_back(dir + "CHAIN.TXT");
  return found;
}

DropFileChoice chooseDropFile(platform::FileSystem& fs, const std::string& option,
                              const std::vector<std::string>& arguments, bool raSystem,
                              const std::string& raDir, const std::string& dir, uint8_t node) {
  DropFileChoice choice;
  const bool raNode = raSystem && !raDir.empty() &&
                      (fs.exists(dir + "EXITINFO.BBS") || fs.exists(raDir + "EXITINFO.BBS"));
  if (raNode) {
    if (!option.empty()) {
      choice.ignored = option;
    } else {
      for (const std::string& arg : arguments) {
        if (dropFileKindOf(arg) && fs.exists(arg)) {
          choice.ignored = arg;
          break;
        }
      }
    }
    return choice;
  }
  if (!option.empty()) {
    choice.path = option;
    return choice;
  }
  // Without a RemoteAccess system a named but missing file is the session's
  // error, not a reason to look elsewhere.
  for (const std::string& arg : arguments) {
    if (dropFileKindOf(arg) && (!raSystem || fs.exists(arg))) {
      choice.path = arg;
      return choice;
    }
  }
  if (raSystem) return choice;
  // Found by looking: the door cannot know which of two kinds the host
  // wrote and which another account put there.
  std::vector<std::string> found = findDropFiles(fs, dir, node);
  if (fs.exists(dir + "EXITINFO.BBS")) {
    // RemoteAccess writes DORINFO1.DEF beside its record: that pair is a
    // RemoteAccess node (whose system the start-up then looks for).
    std::erase_if(found, [](const std::string& f) {
      return dropFileKindOf(f) == DropFileKind::kDorInfo;
    });
    found.push_back(dir + "EXITINFO.BBS");
  }
  if (found.size() > 1) {
    // Named as the entries are on disk (door32.sys, not the DOOR32.SYS
    // looked for), so the sysop finds them; a name two entries answer to
    // keeps the spelling looked for.
    std::string names;
    for (const std::string& f : found) {
      const std::string entry = fs.hostPath(f);
      names += (names.empty() ? "" : ", ") + (entry.empty() ? f : entry);
    }
    choice.refusal = "more than one kind of drop file found (" + names +
                     "): which one the host wrote cannot be told; name it on the door's "
                     "command line";
  } else if (found.size() == 1 && found.front() != dir + "EXITINFO.BBS") {
    choice.path = found.front();
  }
  return choice;
}

std::string doorSysWithChanges(std::string_view text, uint16_t security, uint16_t minutesLeft) {
  const std::vector<Line> lines = splitLines(text);
  if (lines.size() < 19) return std::string(text);
  // Line index (0-based) and the new value, in file order.
  const std::pair<size_t, int64_t> changes[] = {
      {14, security}, {17, static_cast<int64_t>(minutesLeft) * 60}, {18, minutesLeft}};
  std::string out;
  size_t copied = 0;
  for (const auto& [index, value] : changes) {
    const Line& l = lines[index];
    std::string_view old = text.substr(l.start, l.end - l.start);
    size_t a = 0, b = old.size();
    while (a < b && old[a] == ' ') ++a;
    while (b > a && old[b - 1] == ' ') --b;
    const std::string now = std::to_string(value);
    if (old.substr(a, b - a) == now) continue;
    out.append(text.substr(copied, l.start + a - copied));
    out.append(now);
    copied = l.start + b;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace vesk
