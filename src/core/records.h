// RemoteAccess 2.x records shared with the BBS, as byte images with named
// field accessors. A field's offset is written once, here. Getters carry the
// field's name; setters are "set" + the name. The caller's user record is
// embedded in EXITINFO.BBS at offset 241, so ExitInfoRecord offers the same
// user accessors as RaUserRecord.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record_image.h"

namespace vesk {

// Capacity used when writing a string field whose capacity the BBS leaves
// open; reading takes its length byte alone (bounded by the record's end).
inline constexpr size_t kOpenStringCap = 255;

#define VESK_U8(name, Name, off) \
  uint8_t name() const { return self().u8(B + (off)); } \
  void set##Name(uint8_t v) { self().setU8(B + (off), v); }
#define VESK_U16(name, Name, off) \
  uint16_t name() const { return self().u16(B + (off)); } \
  void set##Name(uint16_t v) { self().setU16(B + (off), v); }
#define VESK_S16(name, Name, off) \
  int16_t name() const { return self().s16(B + (off)); } \
  void set##Name(int16_t v) { self().setS16(B + (off), v); }
#define VESK_S32(name, Name, off) \
  int32_t name() const { return self().s32(B + (off)); } \
  void set##Name(int32_t v) { self().setS32(B + (off), v); }
#define VESK_BOOL(name, Name, off) \
  bool name() const { return self().flag(B + (off)); } \
  void set##Name(bool v) { self().setFlag(B + (off), v); }
#define VESK_STR(name, Name, off, cap) \
  std::string name() const { return self().str(B + (off), cap); } \
  void set##Name(std::string_view v) { self().setStr(B + (off), cap, v); }

// The fields of one user (USERS.BBS record), at base offset B of record D.
template <class D, size_t B>
class UserFields {
 public:
  VESK_STR(name, Name, 0, 35)
  VESK_STR(location, Location, 36, 25)
  VESK_STR(address1, Address1, 113, 50)
  VESK_STR(address2, Address2, 164, 50)
  VESK_STR(address3, Address3, 215, 50)
  VESK_STR(handle, Handle, 266, 35)
  VESK_STR(comment, Comment, 302, 80)
  VESK_STR(dataPhone, DataPhone, 387, 15)
  VESK_STR(voicePhone, VoicePhone, 403, 15)
  VESK_STR(lastTime, LastTime, 419, 5)
  VESK_STR(lastDate, LastDate, 425, 8)
  VESK_U8(attribute, Attribute, 434)
  VESK_U8(attribute2, Attribute2, 435)
  // Flag sets A to D, k = 0..3.
  uint8_t flags(int k) const { return self().u8(B + 436 + k); }
  void setFlags(int k, uint8_t v) { self().setU8(B + 436 + k, v); }
  VESK_S32(credit, Credit, 440)
  VESK_U16(msgsPosted, MsgsPosted, 448)
  VESK_U16(security, Security, 450)
  VESK_S32(highMsgRead, HighMsgRead, 452)
  VESK_S32(timesCalled, TimesCalled, 456)
  VESK_S32(uploads, Uploads, 460)
  VESK_S32(downloads, Downloads, 464)
  VESK_S32(uploadsKb, UploadsKb, 468)
  VESK_S32(downloadsKb, DownloadsKb, 472)
  VESK_S16(minutesUsed, MinutesUsed, 480)
  VESK_U16(screenLength, ScreenLength, 482)
  VESK_U16(userGroup, UserGroup, 485)
  VESK_STR(firstDate, FirstDate, 887, 8)
  VESK_STR(birthDate, BirthDate, 896, 8)
  VESK_STR(subDate, SubDate, 905, 8)
  VESK_U8(language, Language, 915)
  VESK_U8(dateFormat, DateFormat, 916)
  VESK_STR(forwardTo, ForwardTo, 917, 35)
  VESK_U16(msgArea, MsgArea, 953)
  VESK_U16(fileArea, FileArea, 955)
  VESK_U8(defaultProtocol, DefaultProtocol, 957)
  VESK_U16(fileGroup, FileGroup, 958)
  VESK_U8(sex, Sex, 961)
  VESK_U16(msgGroup, MsgGroup, 966)

 private:
  D& self() { return static_cast<D&>(*this); }
  const D& self() const { return static_cast<const D&>(*this); }
};

// USERS.BBS, one user: 1016 bytes.
class RaUserRecord : public RecordImage<1016>, public UserFields<RaUserRecord, 0> {
 public:
  using RecordImage<1016>::kSize;
};

// EXITINFO.BBS: 2363 bytes; the caller's user record lies at 241.
class ExitInfoRecord : public RecordImage<2363>,
                       public UserFields<ExitInfoRecord, 241> {
 public:
  static constexpr size_t kUserOffset = 241;
  using RecordImage<2363>::kSize;

  RaUserRecord userInfo() const;
  void setUserInfo(const RaUserRecord& u);

 private:
  static constexpr size_t B = 0;
  friend class UserFields<ExitInfoRecord, 241>;
  ExitInfoRecord& self() { return *this; }
  const ExitInfoRecord& self() const { return *this; }

 public:
  VESK_U16(baud, Baud, 0)
  VESK_S32(totalCalls, TotalCalls, 2)
  VESK_STR(lastCaller, LastCaller, 6, 35)
  VESK_U8(eventStatus, EventStatus, 1257)
  VESK_STR(eventTime, EventTime, 1258, 5)
  VESK_U8(eventErrorLevel, EventErrorLevel, 1264)
  VESK_U16(minutesLeft, MinutesLeft, 1293)
  VESK_S16(userRecord, UserRecord, 1299)
  VESK_U16(pageCount, PageCount, 1303)
  VESK_U16(downloadLimit, DownloadLimit, 1305)
  VESK_STR(writeTime, WriteTime, 1307, 5)
  VESK_BOOL(wantChat, WantChat, 1317)
  VESK_BOOL(connectSuffixOn, ConnectSuffixOn, 1971)
  VESK_BOOL(snFlag, SnFlag, 1972)
  VESK_BOOL(emsiSession, EmsiSession, 1973)
  VESK_STR(emsiTextA, EmsiTextA, 2097, 40)
  // Open capacity: read by its length byte alone (bounded by the record's
  // end), written at most up to statusPage, so writing it never changes the
  // fields after it.
  std::string emsiTextB() const { return str(2138, kOpenStringCap); }
  void setEmsiTextB(std::string_view v) { setStr(2138, 124, v); }
  VESK_U8(statusPage, StatusPage, 2263)
  VESK_BOOL(ripOn, RipOn, 2276)
};

// USERON.BBS, one line (node): 214 bytes.
class UserOnRecord : public RecordImage<214> {
 public:
  static constexpr size_t B = 0;
  VESK_STR(name, Name, 0, 35)
  VESK_STR(handle, Handle, 36, 35)
  VESK_U8(line, Line, 72)
  VESK_U16(baud, Baud, 73)
  VESK_STR(city, City, 75, 25)
  VESK_U8(status, Status, 101)
  VESK_STR(statDesc, StatDesc, 103, 10)

 private:
  UserOnRecord& self() { return *this; }
  const UserOnRecord& self() const { return *this; }
};

// CONFIG.RA: 6331 bytes.
class RaConfigRecord : public RecordImage<6331> {
 public:
  static constexpr size_t B = 0;
  static constexpr size_t kFunctionKeysOffset = 1552;
  VESK_U16(versionId, VersionId, 0)
  // Paging hours per weekday, 0 = Sunday.
  std::string pageStart(int day) const { return str(595 + 6 * day, 5); }
  void setPageStart(int day, std::string_view v) { setStr(595 + 6 * day, 5, v); }
  std::string pageEnd(int day) const { return str(637 + 6 * day, 5); }
  void setPageEnd(int day, std::string_view v) { setStr(637 + 6 * day, 5, v); }
  VESK_STR(textPath, TextPath, 812, 60)
  VESK_STR(msgBasePath, MsgBasePath, 995, 60)
  VESK_STR(sysPath, SysPath, 1056, kOpenStringCap)
  // The system log: a string[60]. A longer path set here (the runtime's
  // preset, the program's directory + "VESK.LOG") is kept whole beside the
  // record and used for as long as the field still holds it; CONFIG.RA read
  // over the record replaces it.
  std::string logPath() const {
    std::string inRecord = str(1410, 60);
    if (!longLogPath_.empty() && inRecord == std::string_view(longLogPath_).substr(0, 60)) {
      return longLogPath_;
    }
    return inRecord;
  }
  void setLogPath(std::string_view v) {
    setStr(1410, 60, v);
    longLogPath_ = v.size() > 60 ? std::string(v) : std::string();
  }
  VESK_BOOL(directVideo, DirectVideo, 1475)
  VESK_BOOL(snowCheck, SnowCheck, 1476)
  VESK_BOOL(allowShellCodes, AllowShellCodes, 1496)
  VESK_U8(statusFore, StatusFore, 1524)
  VESK_U8(statusBack, StatusBack, 1525)
  VESK_U8(chatFore, ChatFore, 1528)
  VESK_U8(chatBack, ChatBack, 1529)
  VESK_BOOL(multiLine, MultiLine, 1538)
  VESK_BOOL(compactLog, CompactLog, 1547)
  // Function-key macros k = 1..10.
  std::string functionKey(int k) const { return str(kFunctionKeysOffset + 61 * (k - 1), 60); }
  void setFunctionKey(int k, std::string_view v) {
    setStr(kFunctionKeysOffset + 61 * (k - 1), 60, v);
  }
  VESK_BOOL(shellViaHook, ShellViaHook, 3026)
  VESK_STR(semaphorePath, SemaphorePath, 3027, kOpenStringCap)

 private:
  RaConfigRecord& self() { return *this; }
  const RaConfigRecord& self() const { return *this; }

 private:
  std::string longLogPath_;
};

// MODEM.RA: 1159 bytes.
class ModemRecord : public RecordImage<1159> {
 public:
  static constexpr size_t B = 0;
  VESK_BOOL(sendBreak, SendBreak, 10)
  VESK_STR(connectSuffix, ConnectSuffix, 843, kOpenStringCap)

 private:
  ModemRecord& self() { return *this; }
  const ModemRecord& self() const { return *this; }
};

// LIMITS.RA, one security level: 80 bytes.
class LimitsRecord : public RecordImage<80> {
 public:
  static constexpr size_t B = 0;
  VESK_U16(security, Security, 0)
  VESK_U16(dailyTime, DailyTime, 2)
  // Download limits by speed, k = 0..10 (300, 1200, ..., 19200, any other).
  uint16_t downloadLimit(int k) const { return u16(4 + 2 * k); }
  void setDownloadLimit(int k, uint16_t v) { setU16(4 + 2 * k, v); }
  VESK_U16(localDownload, LocalDownload, 26)

 private:
  LimitsRecord& self() { return *this; }
  const LimitsRecord& self() const { return *this; }
};

// LANGUAGE.RA, one language: 466 bytes.
class LanguageRecord : public RecordImage<466> {
 public:
  static constexpr size_t B = 0;
  VESK_STR(name, Name, 0, 20)
  VESK_STR(textFile, TextFile, 22, 60)
  VESK_STR(languageTextPath, LanguageTextPath, 144, kOpenStringCap)

 private:
  LanguageRecord& self() { return *this; }
  const LanguageRecord& self() const { return *this; }
};

// FGROUPS.RA / MGROUPS.RA, one group: 153 bytes, the name at offset 2.
class GroupRecord : public RecordImage<153> {
 public:
  static constexpr size_t B = 0;
  VESK_STR(groupName, GroupName, 2, 150)

 private:
  GroupRecord& self() { return *this; }
  const GroupRecord& self() const { return *this; }
};

#undef VESK_U8
#undef VESK_U16
#undef VESK_S16
#undef VESK_S32
#undef VESK_BOOL
#undef VESK_STR

inline RaUserRecord ExitInfoRecord::userInfo() const {
  RaUserRecord u;
  std::copy_n(data() + kUserOffset, RaUserRecord::kSize, u.data());
  return u;
}
inline void ExitInfoRecord::setUserInfo(const RaUserRecord& u) {
  std::copy_n(u.data(), RaUserRecord::kSize, data() + kUserOffset);
}

}  // namespace vesk
