#include "sample/sample_bbs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/records.h"
#include "sample/ral_file.h"

namespace vesk::sample {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kVersionId = 0x0250;  // RemoteAccess 2.50
constexpr const char* kCrLf = "\r\n";

// Gate screen geometry: the password field follows "Password: " inside
// the frame of tolvarin.ans.
constexpr int kFrameLeft = 18, kFrameTop = 7, kFrameWidth = 45;
constexpr int kFieldColumn = kFrameLeft + 13, kFieldRow = kFrameTop + 6;

std::string endSlash(std::string p) {
  if (p.empty() || p.back() != '/') p.push_back('/');
  return p;
}

// A string field value that must fit its capacity whole: a cut path would
// point somewhere else.
std::string fitted(const std::string& value, size_t cap, const char* what) {
  if (value.size() > cap) {
    throw std::invalid_argument(std::string(what) + " \"" + value + "\" is longer than " +
                                std::to_string(cap) + " characters");
  }
  return value;
}

class Writer {
 public:
  explicit Writer(SampleBbs& bbs) : bbs_(bbs) {}
  void file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    bbs_.files.push_back(path);
  }
  template <class R>
  void records(const std::string& path, const std::vector<R>& recs) {
    std::string bytes;
    for (const R& r : recs) bytes.append(reinterpret_cast<const char*>(r.data()), R::kSize);
    file(path, bytes);
  }

 private:
  SampleBbs& bbs_;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string at(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// One framed screen in code page 437 ANSI: a double-line box with a title
// bar, body lines and an optional field label.
std::string framedScreen(const char* frameColour, const char* titleColour, const std::string& title,
                         const std::vector<std::string>& body, int height) {
  const int inner = kFrameWidth - 2;
  auto line = [&](uint8_t left, uint8_t fill, uint8_t right) {
    return std::string(1, static_cast<char>(left)) + std::string(inner, static_cast<char>(fill)) +
           std::string(1, static_cast<char>(right));
  };
  std::string s = "\x1b[0m";
  int row = kFrameTop;
  s += at(row++, kFrameLeft) + frameColour + line(0xC9, 0xCD, 0xBB);
  const int pad = (inner - static_cast<int>(title.size())) / 2;
  s += at(row++, kFrameLeft) + frameColour + "\xBA" + titleColour + std::string(pad, ' ') + title +
       std::string(inner - pad - title.size(), ' ') + frameColour + "\xBA";
  s += at(row++, kFrameLeft) + frameColour + line(0xC7, 0xC4, 0xB6);
  for (int i = 0; i < height; ++i) {
    std::string text = i < static_cast<int>(body.size()) ? body[i] : "";
    s += at(row++, kFrameLeft) + frameColour + "\xBA" + "\x1b[0;37m" + "  " + text +
         std::string(inner - 2 - text.size(), ' ') + frameColour + "\xBA";
  }
  s += at(row++, kFrameLeft) + frameColour + line(0xC8, 0xCD, 0xBC);
  // A light shadow under the frame.
  s += at(row, kFrameLeft + 2) + "\x1b[0;30;1m" + std::string(kFrameWidth, static_cast<char>(0xB0));
  s += "\x1b[0m";
  return s;
}

std::string gateScreen() {
  // Body rows 1..5 sit on screen rows kFrameTop + 3 .. + 7; the field label
  // is on body row 4, that is screen row kFieldRow.
  static_assert(kFieldRow == kFrameTop + 6);
  return framedScreen(
      "\x1b[1;36m", "\x1b[1;33m", "\xFE t o l v a r i n \xFE",
      {"This line is guarded.", "Enter the password of your level.", "", "Password: ", ""}, 5);
}

std::string byeScreen() {
  return framedScreen("\x1b[1;31m", "\x1b[1;37m", "\xFE access denied \xFE",
                      {"Three wrong passwords.", "Your attempt has been logged.", "", "Goodbye."},
                      4);
}

std::string gateConfig(const SampleOptions& o, const std::vector<GatePassword>& passwords) {
  std::string s;
  auto add = [&](const std::string& l) { s += l + kCrLf; };
  add(o.alwaysCheck ? "ON" : "OFF");
  add("*");
  add(std::to_string(kFieldColumn));
  add(std::to_string(kFieldRow));
  add("; tolvarin.cfg - sample configuration");
  add("; line 1: ON or on also checks local callers");
  add("; line 2: the character echoed for each password key");
  add("; lines 3 and 4: column and row of the password field");
  add("; lines 5 to 15 are comments");
  add("; from line 16: pairs of lines, a security level and its password");
  for (int i = 11; i <= 15; ++i) add(";");
  for (const auto& p : passwords) {
    add(std::to_string(p.level));
    add(p.password);
  }
  return s;
}

RaUserRecord userRecord(const SampleUser& u, size_t index, Terminal terminal) {
  RaUserRecord r;
  r.setName(u.name);
  r.setHandle(u.handle);
  r.setLocation(u.location);
  r.setAddress1(std::to_string(10 + index) + " Harbour Road");
  r.setAddress2(u.location);
  r.setAddress3("");
  r.setComment(u.security >= 100 ? "trusted" : "");
  r.setDataPhone("555-01" + std::to_string(10 + index));
  r.setVoicePhone("555-02" + std::to_string(10 + index));
  r.setLastTime("21:45");
  r.setLastDate("12-20-26");
  r.setFirstDate("03-14-24");
  r.setBirthDate("07-0" + std::to_string(1 + index % 9) + "-80");
  r.setSubDate("12-31-27");
  uint8_t attr = 0x02;  // clear screen wanted
  uint8_t attr2 = 0;
  if (terminal == Terminal::Ansi) attr |= 0x08;
  if (terminal == Terminal::Avatar) attr2 |= 0x02;
  r.setAttribute(attr);
  r.setAttribute2(attr2);
  r.setFlags(0, 0x01);
  r.setCredit(100);
  r.setMsgsPosted(static_cast<uint16_t>(3 * index));
  r.setSecurity(u.security);
  r.setHighMsgRead(42);
  r.setTimesCalled(static_cast<int32_t>(7 + index));
  r.setUploads(static_cast<int32_t>(index));
  r.setDownloads(static_cast<int32_t>(2 * index));
  r.setUploadsKb(static_cast<int32_t>(100 * index));
  r.setDownloadsKb(static_cast<int32_t>(250 * index));
  r.setMinutesUsed(5);
  r.setScreenLength(24);
  r.setUserGroup(1);
  r.setLanguage(1);
  r.setDateFormat(1);
  r.setForwardTo("");
  r.setMsgArea(1);
  r.setFileArea(1);
  r.setDefaultProtocol('Z');
  r.setFileGroup(1);
  r.setSex(index % 2 == 0 ? 1 : 2);
  r.setMsgGroup(1);
  return r;
}

size_t chooseCaller(const SampleOptions& o, const std::vector<SampleUser>& users) {
  if (!o.callerName.empty()) {
    for (size_t i = 0; i < users.size(); ++i) {
      if (lower(users[i].name) == lower(o.callerName) ||
          lower(users[i].handle) == lower(o.callerName)) {
        return i;
      }
    }
    throw std::invalid_argument("no sample user named \"" + o.callerName + "\"");
  }
  if (o.callerIndex >= users.size()) {
    throw std::invalid_argument("caller index " + std::to_string(o.callerIndex) +
                                " is beyond the " + std::to_string(users.size()) + " sample users");
  }
  return o.callerIndex;
}

std::string firstName(const std::string& name) { return name.substr(0, name.find(' ')); }
std::string lastName(const std::string& name) {
  auto sp = name.find(' ');
  return sp == std::string::npos ? "" : name.substr(sp + 1);
}

}  // namespace

// Gate passwords are at most ten characters: the password field takes no more.
std::vector<SampleUser> sampleUsers() {
  return {
      {"Ada Lindqvist", "Sysop", "Tromsoe", 255, "k3ystone25"},
      {"Bert Okafor", "Lantern", "Bergen", 100, "open sesam"},
      {"Carla Mendes", "Moth", "Porto", 20, ""},
      {"Dag Halvorsen", "Dag", "Narvik", 5, ""},
      {"Eun-ji Park", "Kite", "Busan", 100, "open sesam"},
  };
}

std::vector<GatePassword> sampleGatePasswords() {
  return {{100, "open sesam"}, {255, "k3ystone25"}};
}

SampleBbs writeSampleBbs(const std::string& dirIn, const SampleOptions& o) {
  if (dirIn.empty()) throw std::invalid_argument("no directory given");
  if (o.node == 0) throw std::invalid_argument("node numbers start at 1");
  // USERON.BBS has a slot for every node up to the caller's.
  const uint8_t nodeCount = o.multiLine ? std::max<uint8_t>(o.nodes ? o.nodes : 2, o.node) : o.node;
  if (o.baud != 0 && (o.comPort == 0 || o.comPort > 9)) {
    throw std::invalid_argument("a remote caller needs COM port 1 to 9");
  }

  SampleBbs bbs;
  fs::create_directories(dirIn);
  bbs.dir = endSlash(fs::absolute(dirIn).lexically_normal().string());
  bbs.gateDir =
      o.gateDir.empty() ? bbs.dir : endSlash(fs::absolute(o.gateDir).lexically_normal().string());
  fs::create_directories(bbs.gateDir);
  bbs.users = sampleUsers();
  bbs.gatePasswords = sampleGatePasswords();
  bbs.callerIndex = chooseCaller(o, bbs.users);
  bbs.caller = bbs.users[bbs.callerIndex];
  bbs.node = o.node;

  const std::string textDir = bbs.dir + "TEXT/";
  fs::create_directories(textDir);
  std::vector<std::string> nodeDirs;
  if (o.multiLine) {
    for (int n = 1; n <= nodeCount; ++n) {
      nodeDirs.push_back(bbs.dir + "NODE" + std::to_string(n) + "/");
      fs::create_directories(nodeDirs.back());
    }
    bbs.startDir = nodeDirs[o.node - 1];
  } else {
    bbs.startDir = bbs.dir;
  }

  Writer w(bbs);

  // CONFIG.RA
  RaConfigRecord config;
  config.setVersionId(kVersionId);
  for (int day = 0; day < 7; ++day) {
    config.setPageStart(day, day == 0 ? "10:00" : "08:00");
    config.setPageEnd(day, "22:00");
  }
  config.setTextPath(fitted(textDir, 60, "text path"));
  config.setMsgBasePath(fitted(bbs.dir, 60, "message base path"));
  config.setSysPath(fitted(bbs.dir, 255, "system path"));
  config.setLogPath(fitted(bbs.dir + (o.multiLine ? "RA*N.LOG" : "RA.LOG"), 60, "log path"));
  config.setDirectVideo(true);
  config.setSnowCheck(false);
  config.setAllowShellCodes(false);
  config.setStatusFore(15);
  config.setStatusBack(1);
  config.setChatFore(14);
  config.setChatBack(4);
  config.setMultiLine(o.multiLine);
  config.setCompactLog(false);
  config.setFunctionKey(1, "Hello from the sysop!");
  config.setShellViaHook(false);
  config.setSemaphorePath("");
  w.records(bbs.dir + "CONFIG.RA", std::vector<RaConfigRecord>{config});

  // MODEM.RA
  ModemRecord modem;
  modem.setSendBreak(false);
  modem.setConnectSuffix("/ARQ/V42BIS");
  w.records(bbs.dir + "MODEM.RA", std::vector<ModemRecord>{modem});

  // USERS.BBS
  std::vector<RaUserRecord> users;
  for (size_t i = 0; i < bbs.users.size(); ++i)
    users.push_back(userRecord(bbs.users[i], i, o.terminal));
  w.records(bbs.dir + "USERS.BBS", users);

  // EXITINFO.BBS
  ExitInfoRecord exitInfo;
  exitInfo.setBaud(o.baud);
  exitInfo.setTotalCalls(1234);
  exitInfo.setLastCaller(bbs.users[(bbs.callerIndex + 1) % bbs.users.size()].name);
  exitInfo.setUserInfo(users[bbs.callerIndex]);
  exitInfo.setEventStatus(1);
  exitInfo.setEventTime("04:00");
  exitInfo.setEventErrorLevel(99);
  exitInfo.setMinutesLeft(o.minutesLeft);
  exitInfo.setUserRecord(static_cast<int16_t>(bbs.callerIndex));
  exitInfo.setPageCount(0);
  exitInfo.setDownloadLimit(2048);
  exitInfo.setWriteTime("");
  exitInfo.setWantChat(false);
  exitInfo.setConnectSuffixOn(o.baud != 0);
  exitInfo.setEmsiSession(false);
  exitInfo.setStatusPage(1);
  exitInfo.setRipOn(false);
  w.records(bbs.startDir + "EXITINFO.BBS", std::vector<ExitInfoRecord>{exitInfo});

  // DORINFO1.DEF: only line 4 (the port) matters to the door.
  {
    const SampleUser& c = bbs.caller;
    const int graphics = o.terminal == Terminal::Plain ? 0 : o.terminal == Terminal::Ansi ? 1 : 2;
    std::string d;
    for (const std::string& line :
         {std::string("Vesk Sample BBS"), firstName(bbs.users[0].name), lastName(bbs.users[0].name),
          "COM" + std::to_string(o.baud == 0 ? 0 : o.comPort),
          (o.baud == 0 ? std::string("0") : std::to_string(o.baud)) + " BAUD,N,8,1",
          std::string("0"), firstName(c.name), lastName(c.name), c.location,
          std::to_string(graphics), std::to_string(c.security), std::to_string(o.minutesLeft)}) {
      d += line + kCrLf;
    }
    w.file(bbs.startDir + "DORINFO1.DEF", d);
  }

  // USERON.BBS: one slot per node, the caller on its node.
  {
    std::vector<UserOnRecord> slots(nodeCount);
    for (uint8_t n = 1; n <= nodeCount; ++n) slots[n - 1].setLine(n);
    UserOnRecord& mine = slots[o.node - 1];
    mine.setName(bbs.caller.name);
    mine.setHandle(bbs.caller.handle);
    mine.setBaud(o.baud);
    mine.setCity(bbs.caller.location);
    mine.setStatus(0);
    if (nodeCount > 1) {
      // Someone else is on another node, browsing.
      const size_t other = bbs.callerIndex == 2 ? 3 : 2;
      UserOnRecord& theirs = slots[o.node == 1 ? 1 : 0];
      theirs.setName(bbs.users[other].name);
      theirs.setHandle(bbs.users[other].handle);
      theirs.setBaud(33600);
      theirs.setCity(bbs.users[other].location);
      theirs.setStatus(255);
      theirs.setStatDesc("Browsing");
    }
    w.records(bbs.dir + "USERON.BBS", slots);
  }

  // LANGUAGE.RA and ENGLISH.RAL
  {
    const std::string ral = bbs.dir + "ENGLISH.RAL";
    LanguageRecord english;
    english.setName("English");
    english.setTextFile(fitted(ral, 60, "language file path"));
    english.setLanguageTextPath(textDir);
    w.records(bbs.dir + "LANGUAGE.RA", std::vector<LanguageRecord>{english});
    w.file(ral, buildRal(defaultRalTexts()));
  }

  // LIMITS.RA: one record per level in use.
  {
    std::vector<LimitsRecord> limits;
    for (auto [level, minutes] :
         {std::pair<uint16_t, uint16_t>{5, 30}, {20, 60}, {100, 90}, {255, 1440}}) {
      LimitsRecord l;
      l.setSecurity(level);
      l.setDailyTime(minutes);
      for (int k = 0; k <= 10; ++k) l.setDownloadLimit(k, static_cast<uint16_t>(level * 10 + k));
      l.setLocalDownload(9999);
      limits.push_back(l);
    }
    w.records(bbs.dir + "LIMITS.RA", limits);
  }

  // The gate's own files.
  w.file(bbs.gateDir + "tolvarin.cfg", gateConfig(o, bbs.gatePasswords));
  w.file(bbs.gateDir + "tolvarin.ans", gateScreen());
  w.file(bbs.gateDir + "bye.ans", byeScreen());
  return bbs;
}

}  // namespace vesk::sample
