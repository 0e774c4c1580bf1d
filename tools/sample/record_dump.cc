#include "sample/record_dump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/records.h"
#include "platform/cp437.h"

namespace vesk::sample {
namespace {

// A stored text as UTF-8 in quotes, control characters as \xNN.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 32 || c == 127 || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      platform::appendUtf8(out, platform::cp437ToUnicode(c));
    }
  }
  return out + "\"";
}

std::string num(int64_t v) { return std::to_string(v); }
std::string yesNo(bool b) { return b ? "yes" : "no"; }
std::string bits(uint8_t b) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += (b >> i) & 1 ? '1' : '0';
  char hex[8];
  std::snprintf(hex, sizeof hex, " ($%02X)", b);
  return s + hex;
}

template <class R>
struct Field {
  const char* name;
  std::function<std::string(const R&)> show;
};

template <class R>
void printFields(std::ostream& os, const R& r, const std::vector<Field<R>>& fields,
                 const char* indent = "  ") {
  size_t width = 0;
  for (const auto& f : fields) width = std::max(width, std::string(f.name).size());
  for (const auto& f : fields) {
    os << indent << f.name << std::string(width - std::string(f.name).size() + 2, ' ') << f.show(r)
       << "\n";
  }
}

template <class R>
std::vector<Field<R>> userFields() {
  std::vector<Field<R>> f = {
      {"name", [](const R& r) { return quoted(r.name()); }},
      {"handle", [](const R& r) { return quoted(r.handle()); }},
      {"location", [](const R& r) { return quoted(r.location()); }},
      {"address1", [](const R& r) { return quoted(r.address1()); }},
      {"address2", [](const R& r) { return quoted(r.address2()); }},
      {"address3", [](const R& r) { return quoted(r.address3()); }},
      {"comment", [](const R& r) { return quoted(r.comment()); }},
      {"dataPhone", [](const R& r) { return quoted(r.dataPhone()); }},
      {"voicePhone", [](const R& r) { return quoted(r.voicePhone()); }},
      {"lastTime", [](const R& r) { return quoted(r.lastTime()); }},
      {"lastDate", [](const R& r) { return quoted(r.lastDate()); }},
      {"attribute",
       [](const R& r) {
         return bits(r.attribute()) + ((r.attribute() & 0x08) ? " ANSI" : "") +
                ((r.attribute() & 0x02) ? " clear-screen" : "");
       }},
      {"attribute2",
       [](const R& r) {
         return bits(r.attribute2()) + ((r.attribute2() & 0x02) ? " AVATAR" : "");
       }},
      {"flags",
       [](const R& r) {
         std::string s;
         for (int k = 0; k < 4; ++k) {
           s += std::string(k ? " " : "") + static_cast<char>('A' + k) + ":";
           for (int b = 0; b < 8; ++b) s += (r.flags(k) >> b) & 1 ? 'X' : '-';
         }
         return s;
       }},
      {"credit", [](const R& r) { return num(r.credit()); }},
      {"msgsPosted", [](const R& r) { return num(r.msgsPosted()); }},
      {"security", [](const R& r) { return num(r.security()); }},
      {"highMsgRead", [](const R& r) { return num(r.highMsgRead()); }},
      {"timesCalled", [](const R& r) { return num(r.timesCalled()); }},
      {"uploads", [](const R& r) { return num(r.uploads()); }},
      {"downloads", [](const R& r) { return num(r.downloads()); }},
      {"uploadsKb", [](const R& r) { return num(r.uploadsKb()); }},
      {"downloadsKb", [](const R& r) { return num(r.downloadsKb()); }},
      {"minutesUsed", [](const R& r) { return num(r.minutesUsed()); }},
      {"screenLength", [](const R& r) { return num(r.screenLength()); }},
      {"userGroup", [](const R& r) { return num(r.userGroup()); }},
      {"firstDate", [](const R& r) { return quoted(r.firstDate()); }},
      {"birthDate", [](const R& r) { return quoted(r.birthDate()); }},
      {"subDate", [](const R& r) { return quoted(r.subDate()); }},
      {"language", [](const R& r) { return num(r.language()); }},
      {"dateFormat", [](const R& r) { return num(r.dateFormat()); }},
      {"forwardTo", [](const R& r) { return quoted(r.forwardTo()); }},
      {"msgArea", [](const R& r) { return num(r.msgArea()); }},
      {"fileArea", [](const R& r) { return num(r.fileArea()); }},
      {"defaultProtocol",
       [](const R& r) { return quoted(std::string(1, static_cast<char>(r.defaultProtocol()))); }},
      {"fileGroup", [](const R& r) { return num(r.fileGroup()); }},
      {"sex", [](const R& r) { return num(r.sex()); }},
      {"msgGroup", [](const R& r) { return num(r.msgGroup()); }},
  };
  return f;
}

void dumpExitInfo(std::ostream& os, const ExitInfoRecord& r) {
  printFields<ExitInfoRecord>(
      os, r,
      {
          {"baud", [](const auto& x) { return num(x.baud()) + (x.baud() == 0 ? " (local)" : ""); }},
          {"totalCalls", [](const auto& x) { return num(x.totalCalls()); }},
          {"lastCaller", [](const auto& x) { return quoted(x.lastCaller()); }},
          {"eventStatus", [](const auto& x) { return num(x.eventStatus()); }},
          {"eventTime", [](const auto& x) { return quoted(x.eventTime()); }},
          {"eventErrorLevel", [](const auto& x) { return num(x.eventErrorLevel()); }},
          {"minutesLeft", [](const auto& x) { return num(x.minutesLeft()); }},
          {"userRecord", [](const auto& x) { return num(x.userRecord()); }},
          {"pageCount", [](const auto& x) { return num(x.pageCount()); }},
          {"downloadLimit", [](const auto& x) { return num(x.downloadLimit()); }},
          {"writeTime", [](const auto& x) { return quoted(x.writeTime()); }},
          {"wantChat", [](const auto& x) { return yesNo(x.wantChat()); }},
          {"connectSuffixOn", [](const auto& x) { return yesNo(x.connectSuffixOn()); }},
          {"snFlag", [](const auto& x) { return yesNo(x.snFlag()); }},
          {"emsiSession", [](const auto& x) { return yesNo(x.emsiSession()); }},
          {"emsiTextA", [](const auto& x) { return quoted(x.emsiTextA()); }},
          {"emsiTextB", [](const auto& x) { return quoted(x.emsiTextB()); }},
          {"statusPage", [](const auto& x) { return num(x.statusPage()); }},
          {"ripOn", [](const auto& x) { return yesNo(x.ripOn()); }},
      });
  os << "  userInfo (offset " << ExitInfoRecord::kUserOffset << "):\n";
  printFields(os, r.userInfo(), userFields<RaUserRecord>(), "    ");
}

void dumpConfig(std::ostream& os, const RaConfigRecord& r) {
  std::vector<Field<RaConfigRecord>> f = {
      {"versionId",
       [](const auto& x) {
         char buf[16];
         std::snprintf(buf, sizeof buf, "$%04X", x.versionId());
         return std::string(buf) + (x.versionId() < 0x200 ? " (below 2.00: incompatible)" : "");
       }},
  };
  for (int d = 0; d < 7; ++d) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    f.push_back({kDays[d], [d](const auto& x) {
                   return "paging " + quoted(x.pageStart(d)) + " to " + quoted(x.pageEnd(d));
                 }});
  }
  for (Field<RaConfigRecord> g : std::vector<Field<RaConfigRecord>>{
           {"textPath", [](const auto& x) { return quoted(x.textPath()); }},
           {"msgBasePath", [](const auto& x) { return quoted(x.msgBasePath()); }},
           {"sysPath", [](const auto& x) { return quoted(x.sysPath()); }},
           {"logPath", [](const auto& x) { return quoted(x.logPath()); }},
           {"directVideo", [](const auto& x) { return yesNo(x.directVideo()); }},
           {"snowCheck", [](const auto& x) { return yesNo(x.snowCheck()); }},
           {"allowShellCodes", [](const auto& x) { return yesNo(x.allowShellCodes()); }},
           {"statusFore", [](const auto& x) { return num(x.statusFore()); }},
           {"statusBack", [](const auto& x) { return num(x.statusBack()); }},
           {"chatFore", [](const auto& x) { return num(x.chatFore()); }},
           {"chatBack", [](const auto& x) { return num(x.chatBack()); }},
           {"multiLine", [](const auto& x) { return yesNo(x.multiLine()); }},
           {"compactLog", [](const auto& x) { return yesNo(x.compactLog()); }},
       }) {
    f.push_back(g);
  }
  for (int k = 1; k <= 10; ++k) {
    static const char* const kKeys[] = {"F1", "F2", "F3", "F4", "F5",
                                        "F6", "F7", "F8", "F9", "F10"};
    f.push_back({kKeys[k - 1], [k](const auto& x) { return quoted(x.functionKey(k)); }});
  }
  f.push_back({"shellViaHook", [](const auto& x) { return yesNo(x.shellViaHook()); }});
  f.push_back({"semaphorePath", [](const auto& x) { return quoted(x.semaphorePath()); }});
  printFields(os, r, f);
}

void dumpModem(std::ostream& os, const ModemRecord& r) {
  printFields<ModemRecord>(
      os, r,
      {
          {"sendBreak", [](const auto& x) { return yesNo(x.sendBreak()); }},
          {"connectSuffix", [](const auto& x) { return quoted(x.connectSuffix()); }},
      });
}

void dumpUserOn(std::ostream& os, const UserOnRecord& r) {
  printFields<UserOnRecord>(os, r,
                            {
                                {"name", [](const auto& x) { return quoted(x.name()); }},
                                {"handle", [](const auto& x) { return quoted(x.handle()); }},
                                {"line", [](const auto& x) { return num(x.line()); }},
                                {"baud", [](const auto& x) { return num(x.baud()); }},
                                {"city", [](const auto& x) { return quoted(x.city()); }},
                                {"status", [](const auto& x) { return num(x.status()); }},
                                {"statDesc", [](const auto& x) { return quoted(x.statDesc()); }},
                            });
}

void dumpLimits(std::ostream& os, const LimitsRecord& r) {
  static const char* const kSpeeds[] = {"300",   "1200",  "2400",  "4800",  "7200", "9600",
                                        "12000", "14400", "16800", "19200", "other"};
  printFields<LimitsRecord>(
      os, r,
      {
          {"security", [](const auto& x) { return num(x.security()); }},
          {"dailyTime", [](const auto& x) { return num(x.dailyTime()); }},
          {"downloadLimits",
           [](const auto& x) {
             std::string s;
             for (int k = 0; k <= 10; ++k) {
               s += std::string(k ? " " : "") + kSpeeds[k] + ":" + num(x.downloadLimit(k));
             }
             return s;
           }},
          {"localDownload", [](const auto& x) { return num(x.localDownload()); }},
      });
}

void dumpLanguage(std::ostream& os, const LanguageRecord& r) {
  printFields<LanguageRecord>(
      os, r,
      {
          {"name", [](const auto& x) { return quoted(x.name()); }},
          {"textFile", [](const auto& x) { return quoted(x.textFile()); }},
          {"languageTextPath", [](const auto& x) { return quoted(x.languageTextPath()); }},
      });
}

// Dumps every record of the file. A file that holds one record (read by
// the runtime "up to" its size) is shown even when short, its missing tail
// as zeros; in a file of many records a partial last record is reported and
// left out.
template <class R>
int dumpRecords(std::ostream& os, const std::string& bytes, const char* kind, bool single,
                void (*dump)(std::ostream&, const R&)) {
  const size_t whole = bytes.size() / R::kSize;
  const size_t rest = bytes.size() % R::kSize;
  os << kind << ": " << bytes.size() << " bytes, " << R::kSize << " per record, " << whole
     << " whole record" << (whole == 1 ? "" : "s") << "\n";
  int status = 0;
  if (bytes.empty()) {
    os << "warning: the file is empty\n";
    return 1;
  }
  if (single) {
    if (bytes.size() != R::kSize) {
      os << "warning: expected exactly " << R::kSize << " bytes; "
         << (bytes.size() < R::kSize ? "the missing tail reads as zeros"
                                     : "bytes after the first record are ignored")
         << "\n";
      status = 1;
    }
    R r;
    std::copy_n(bytes.begin(), std::min(bytes.size(), R::kSize), r.data());
    os << "Record 1 (offset 0)\n";
    dump(os, r);
    return status;
  }
  for (size_t k = 0; k < whole; ++k) {
    R r;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * R::kSize), R::kSize, r.data());
    os << "Record " << k + 1 << " (offset " << k * R::kSize << ")\n";
    dump(os, r);
  }
  if (rest != 0) {
    os << "warning: the last " << rest << " bytes are a partial record, not shown\n";
    status = 1;
  }
  return status;
}

}  // namespace

RecordKind recordKindOf(const std::string& fileName) {
  std::string name;
  for (char c : fileName) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name == "EXITINFO.BBS") return RecordKind::ExitInfo;
  if (name == "CONFIG.RA") return RecordKind::Config;
  if (name == "MODEM.RA") return RecordKind::Modem;
  if (name == "USERS.BBS") return RecordKind::Users;
  if (name == "USERON.BBS") return RecordKind::UserOn;
  if (name == "LIMITS.RA") return RecordKind::Limits;
  if (name == "LANGUAGE.RA") return RecordKind::Language;
  return RecordKind::Unknown;
}

int dumpRecordFile(RecordKind kind, const std::string& bytes, std::ostream& out) {
  switch (kind) {
    case RecordKind::ExitInfo:
      return dumpRecords<ExitInfoRecord>(out, bytes, "EXITINFO.BBS", true, dumpExitInfo);
    case RecordKind::Config:
      return dumpRecords<RaConfigRecord>(out, bytes, "CONFIG.RA", true, dumpConfig);
    case RecordKind::Modem:
      return dumpRecords<ModemRecord>(out, bytes, "MODEM.RA", true, dumpModem);
    case RecordKind::Users:
      return dumpRecords<RaUserRecord>(out, bytes, "USERS.BBS", false,
                                       [](std::ostream& os, const RaUserRecord& r) {
                                         printFields(os, r, userFields<RaUserRecord>());
                                       });
    case RecordKind::UserOn:
      return dumpRecords<UserOnRecord>(out, bytes, "USERON.BBS", false, dumpUserOn);
    case RecordKind::Limits:
      return dumpRecords<LimitsRecord>(out, bytes, "LIMITS.RA", false, dumpLimits);
    case RecordKind::Language:
      return dumpRecords<LanguageRecord>(out, bytes, "LANGUAGE.RA", false, dumpLanguage);
    case RecordKind::Unknown:
      break;
  }
  return 2;
}

}  // namespace vesk::sample
