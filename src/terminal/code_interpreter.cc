// The text device's code interpreter. It takes the output one character at a
// time and keeps its state between characters and between writes, so a code
// may be split across any number of writes. Whatever the bytes, every code
// either completes, turns back into the text it came from, or keeps
// collecting into a bounded buffer; nothing loops and nothing is written off
// the screen (the screen operations clamp their positions).
#include "terminal/code_interpreter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "bbsfiles/datetime_text.h"
#include "bbsfiles/language.h"
#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "platform/platform.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"
#include "terminal/remote_codes.h"
#include "terminal/text_device.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr char kBackquote = '`';
constexpr char kMarker = 'x';
constexpr uint8_t kCtrlA = 1, kCtrlF = 6, kCtrlG = 7, kCtrlK = 11, kCtrlW = 23, kCtrlX = 24,
                  kCtrlZ = 26;
constexpr size_t kCodeBufferSize = 10;
constexpr size_t kHexAttrSize = 3;      // marker and two hex digits
constexpr size_t kLangTextSize = 4;     // marker and three digits
constexpr size_t kNameBufferSize = 81;  // marker and up to 80 characters
constexpr uint16_t kWaitDelayMs = 1000;
// Language texts named by codes inside language texts: a text that names
// itself must not nest without end.
constexpr int kLanguageTextDepthLimit = 4;

constexpr uint16_t kTextOn = 117, kTextOff = 118;
constexpr uint16_t kTextDayNames = 251;      // + day of week, Sunday = 0
constexpr uint16_t kTextDateFormats = 476;   // + dateFormat
constexpr uint16_t kTextNobody = 489;
constexpr uint16_t kTextSexNames = 651;      // + sex
constexpr size_t kGroupRecordSize = GroupRecord::kSize;
constexpr size_t kMsgInfoSize = 6;

bool isCodeLetter(uint8_t u) {
  return (u >= 'A' && u <= 'H') || u == 'L' || u == 'S' || u == 'X' || u == 'Y';
}
bool isNumberChar(uint8_t u) {
  return u == '+' || u == ',' || u == '-' || (u >= '0' && u <= '9') || u == ':';
}
bool isCodeChar(uint8_t u) { return isCodeLetter(u) || isNumberChar(u) || u == kBackquote; }

uint8_t lowByte(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }

bool hasSign(std::string_view part) {
  return !part.empty() && (part.front() == '+' || part.front() == '-');
}

// A coordinate of X, Y and G: with a sign relative to `current`, and in
// any case at least 1, handed on as its low 8 bits.
uint8_t coordinate(std::string_view part, int current) {
  int64_t v = textToNum(part);
  if (hasSign(part)) v += current;
  if (v < 1) v = 1;
  return lowByte(v);
}

// Carries out a complete backquote code: letter L (upper case) and the text
// P between it and the colon.
void runBackquoteCode(Runtime& rt, uint8_t letter, std::string_view p) {
  TerminalState& t = rt.terminal;
  platform::Console& con = rt.env.console();
  const size_t comma = p.find(',');
  switch (letter) {
    case 'A':
      if (t.ansiOn || t.avatarOn) t.textAttr = lowByte(textToNum(p));
      updateRemoteColor(rt);
      break;
    case 'B': setBackground(rt, lowByte(textToNum(p))); break;
    case 'F': setForeground(rt, lowByte(textToNum(p))); break;
    case 'X': {
      const int row = con.whereY();
      gotoXY(rt, hasSign(p) ? coordinate(p, con.whereX()) : lowByte(textToNum(p)),
             static_cast<uint8_t>(row));
      break;
    }
    case 'Y': {
      const int column = con.whereX();
      gotoXY(rt, static_cast<uint8_t>(column),
             hasSign(p) ? coordinate(p, con.whereY()) : lowByte(textToNum(p)));
      break;
    }
    case 'E': clearToEol(rt); break;
    case 'H': highVideo(rt); break;
    case 'L': lowVideo(rt); break;
    case 'S': clearScreen(rt); break;
    case 'D':
      // Without a comma the code names no count: it does nothing.
      if (comma != std::string_view::npos) {
        repeatChar(rt, lowByte(textToNum(p.substr(0, comma))),
                   lowByte(textToNum(p.substr(comma + 1))));
      }
      break;
    case 'G':
      if (comma != std::string_view::npos) {
        const uint8_t x = coordinate(p.substr(0, comma), con.whereX());
        const uint8_t y = coordinate(p.substr(comma + 1), con.whereY());
        gotoXY(rt, x, y);
      }
      break;
    default:  // C (centring is done per write) and letters of no code
      break;
  }
}

// Rule 1: a backquote code being collected.
std::string backquoteChar(Runtime& rt, uint8_t ch) {
  std::string& buf = rt.codes.codeBuffer;
  const uint8_t u = upCase(ch);
  if (!isCodeChar(u)) {
    std::string text = std::exchange(buf, std::string());
    text.push_back(static_cast<char>(ch));
    return text;
  }
  if (buf.size() < kCodeBufferSize) buf.push_back(static_cast<char>(ch));
  if (buf.size() == 2 && !isCodeLetter(u)) {
    // No code: the text as it came, except that two backquotes are one.
    if (buf == "``") buf.resize(1);
    return std::exchange(buf, std::string());
  }
  if (buf.size() > 2 && !isNumberChar(upCase(static_cast<uint8_t>(buf.back())))) {
    return std::exchange(buf, std::string());
  }
  if (ch != ':') return {};
  // Complete. The buffer is emptied before the code runs: what the code
  // writes through the device meets a clean interpreter.
  const std::string code = std::exchange(buf, std::string());
  if (code.size() <= 2) return {};
  const std::string body = code.substr(1, code.size() - 2);
  runBackquoteCode(rt, upCase(static_cast<uint8_t>(body.front())), std::string_view(body).substr(1));
  return {};
}

// A language text that a code stands for goes through the device again, so
// its own colour codes take effect instead of being shown. Data of callers
// is never interpreted.
std::string codeResult(Runtime& rt, CodeText result) {
  if (!result.languageText || result.text.empty()) return std::move(result.text);
  // Texts nested this deep name each other without end: the rest is dropped.
  if (rt.codes.languageTextDepth >= kLanguageTextDepthLimit) return {};
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(rt.codes.languageTextDepth);
  processOutput(rt, result.text);
  return {};
}

// The collecting buffers of ^K! and ^X: true once `ch` ended the buffer (a
// "|"), with its text (without the marker) in `text`.
bool collectUntilBar(std::string& buf, uint8_t ch, std::string& text) {
  if (ch != '|') {
    if (buf.size() < kNameBufferSize) buf.push_back(static_cast<char>(ch));
    return false;
  }
  text = buf.substr(1);
  buf.clear();
  return true;
}

void showNamedFile(Runtime& rt, const std::string& name) {
  // Text of other callers cannot open files.
  if (rt.codes.untrustedText || !rt.hooks.displayFile) return;
  const DisplayState& d = rt.display;
  if (d.displayActive) {
    rt.hooks.displayFile(name, "", d.displayPaged);
  } else {
    rt.hooks.displayFile(name, d.displayAbortKeys, d.displayMorePrompts);
  }
}

void runShellCode(Runtime& rt, const std::string& command) {
  // Text of other callers cannot run commands.
  if (rt.codes.untrustedText || !rt.hooks.runCommand) return;
  auto saved = saveScreen(rt, 1, 1, 80, 25);
  rt.env.console().clearWindow(rt.terminal.textAttr);
  rt.hooks.runCommand(command);
  restoreScreen(rt, std::move(saved));
}

std::string ctrlKAction(Runtime& rt, uint8_t code) {
  TextCodeState& c = rt.codes;
  switch (code) {
    case 'X':
      // Text of other callers cannot hang this caller up.
      if (rt.session.localLogin || rt.codes.untrustedText) return {};
      // A host's line a door checking its caller must hold is not let go:
      // that would hand the caller back to the host unchecked. The door
      // ends instead, and its end holds the line.
      if (lineHeldForCheck(rt)) {
        writeLog(rt, "The hang-up code cannot drop this line: the caller goes back with no time.");
        endProgram(0);
      }
      setDtr(rt, false);
      return {};
    case '[': c.hexAttrBuffer.assign(1, kMarker); return {};
    case '\\': clearToEol(rt); return {};
    case ']': c.langTextBuffer.assign(1, kMarker); return {};
    case '!': c.displayNameBuffer.assign(1, kMarker); return {};
    default: return codeResult(rt, ctrlKText(rt, code));
  }
}

std::string singleControl(Runtime& rt, uint8_t ch) {
  switch (ch) {
    case kCtrlA:
      // Text of other callers cannot hold this caller up.
      if (!rt.codes.untrustedText && rt.hooks.waitForEnter) rt.hooks.waitForEnter();
      return {};
    case kCtrlF: rt.codes.ctrlFPending = true; return {};
    case kCtrlG: sendChar(rt, 7); return {};
    case kCtrlK: rt.codes.ctrlKPending = true; return {};
    case kCtrlW:
      if (!rt.codes.untrustedText && rt.hooks.pause) rt.hooks.pause(kWaitDelayMs);
      return {};
    case kCtrlX:
      if (rt.session.raConfig.allowShellCodes()) rt.codes.shellCommandBuffer.assign(1, kMarker);
      return {};
    case kCtrlZ: return {};
    default: return std::string(1, static_cast<char>(ch));
  }
}

// ---------------------------------------------------------------- files --

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

std::string messageBaseFile(Runtime& rt, const char* name) {
  return withBackslash(rt.session.raConfig.msgBasePath()) + name;
}

// Word k of MSGINFO.BBS as text; "0" when the file cannot be read.
std::string msgInfoWord(Runtime& rt, int k) {
  auto f = openShared(rt, messageBaseFile(rt, "MsgInfo.Bbs"), kModeReadDenyWrite);
  if (!f) return "0";
  uint8_t words[kMsgInfoSize] = {};
  const int err = readRecord(*f, words, kMsgInfoSize);
  f->close();
  if (err != 0) return "0";
  return numText(le16(words + 2 * k));
}

std::string userCount(Runtime& rt) {
  auto f = openShared(rt, messageBaseFile(rt, "Users.Bbs"), kModeReadDenyWrite);
  if (!f) return "0";
  const uint64_t records = f->size() / RaUserRecord::kSize;
  f->close();
  return numText(static_cast<int32_t>(
      std::min<uint64_t>(records, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))));
}

// The name of group `group` in FGROUPS.RA or MGROUPS.RA (kind "F" or "M"),
// found in the node's directory or else the BBS's; empty when there is none.
std::string groupName(Runtime& rt, char kind, uint16_t group) {
  if (group == 0) return {};
  const std::string name = std::string(1, kind) + "GROUPS.RA";
  auto f = openShared(rt, rt.session.startDir + name, kModeReadDenyWrite);
  if (!f) f = openShared(rt, rt.session.raSystemDir + name, kModeReadDenyWrite);
  if (!f) return {};
  GroupRecord record;
  int err = f->seek(static_cast<uint64_t>(group - 1) * kGroupRecordSize);
  if (err == 0) err = readRecord(*f, record.data(), kGroupRecordSize);
  f->close();
  if (err != 0) return {};
  return record.groupName();
}

CodeText language(Runtime& rt, uint16_t number) { return {getText(rt, number), true}; }

CodeText onOff(Runtime& rt, bool on) { return language(rt, on ? kTextOn : kTextOff); }

CodeText data(std::string text) { return {std::move(text), false}; }

CodeText dayName(Runtime& rt) {
  const int day = std::clamp(rt.env.clock().now().dayOfWeek, 0, 6);
  return language(rt, static_cast<uint16_t>(kTextDayNames + day));
}

// downloads div (uploads + 1) without overflow or a division by zero that
// damaged counts could cause; a divisor of 0 counts as no uploads.
std::string ratioText(int32_t downloads, int32_t uploads) {
  int64_t divisor = static_cast<int64_t>(uploads) + 1;
  if (divisor == 0) divisor = 1;
  const int64_t q = static_cast<int64_t>(downloads) / divisor;
  return numText(static_cast<int32_t>(
      std::clamp<int64_t>(q, 0, std::numeric_limits<int32_t>::max())));
}

}  // namespace

CodeText ctrlFText(Runtime& rt, uint8_t code) {
  const ExitInfoRecord& u = rt.session.exitInfo;
  switch (code) {
    case 'A': return data(u.name());
    case 'B': return data(u.location());
    case 'C': return data("Unknown");
    case 'D': return data(u.dataPhone());
    case 'E': return data(u.voicePhone());
    case 'F': return {dateText(rt, u.lastDate(), 0), true};
    case 'G': return data(u.lastTime());
    case 'H': return data(flagsText(u.flags(0)));
    case 'I': return data(flagsText(u.flags(1)));
    case 'J': return data(flagsText(u.flags(2)));
    case 'K': return data(flagsText(u.flags(3)));
    case 'L': return data(numText(u.credit()));
    case 'M': return data(numText(u.msgsPosted()));
    case 'N': return data(numText(u.highMsgRead()));
    case 'O': return data(numText(u.security()));
    case 'P': return data(numText(u.timesCalled()));
    case 'Q': return data(numText(u.uploads()));
    case 'R': return data(numText(u.uploadsKb()));
    case 'S': return data(numText(u.downloads()));
    case 'T': return data(numText(u.downloadsKb()));
    case 'U': return data(numText(u.minutesUsed()));
    case 'V': return data(numText(u.screenLength()));
    case 'W': {
      const std::string name = u.name();
      return data(name.substr(0, name.find(' ')));
    }
    case 'X': return onOff(rt, u.attribute() & 0x08);
    case 'Y': return onOff(rt, u.attribute() & 0x04);
    case 'Z': return onOff(rt, u.attribute() & 0x02);
    case '0': return onOff(rt, u.attribute() & 0x40);
    case '1': return onOff(rt, u.attribute() & 0x80);
    case '2': return onOff(rt, u.attribute2() & 0x01);
    case '8': return onOff(rt, u.attribute2() & 0x02);
    case ';': return onOff(rt, u.attribute2() & 0x04);
    case '(': return onOff(rt, u.attribute2() & 0x80);
    case '3': return data(u.handle());
    case '4': return {dateText(rt, u.firstDate(), 0), true};
    case '5': return {dateText(rt, u.birthDate(), 0), true};
    case '6': return {dateText(rt, u.subDate(), 0), true};
    case '<': return language(rt, static_cast<uint16_t>(kTextDateFormats + u.dateFormat()));
    case '=': return onOff(rt, !u.forwardTo().empty());
    case '>':
      if (u.forwardTo().empty()) return language(rt, kTextNobody);
      return data(u.forwardTo());
    case '?': return data(ratioText(u.downloads(), u.uploads()));
    case '@': return data(ratioText(u.downloadsKb(), u.uploadsKb()));
    case '[': return data(numText(u.downloadLimit()));
    case '\\': return {rt.language.languageName.empty() ? "Default" : rt.language.languageName,
                       false};
    case ']': return data(u.comment());
    case '$': return data(u.address1());
    case '%': return data(u.address2());
    case '&': return data(u.address3());
    case '\'': return language(rt, static_cast<uint16_t>(kTextSexNames + u.sex()));
    case '!': return data(std::string(1, static_cast<char>(u.defaultProtocol())));
    case '#': return data(groupName(rt, 'F', u.fileGroup()));
    case ')': return data(groupName(rt, 'M', u.msgGroup()));
    case '*': return data(numText(u.fileGroup()));
    case '+': return data(numText(u.msgGroup()));
    default: return {};
  }
}

CodeText ctrlKText(Runtime& rt, uint8_t code) {
  const ExitInfoRecord& e = rt.session.exitInfo;
  switch (code) {
    case '1': return data(numText(e.msgArea()));
    case '2': return data(numText(e.fileArea()));
    case 'A': return data(numText(e.totalCalls()));
    case 'B': return data(e.lastCaller());
    case 'C': return data(msgInfoWord(rt, 2));
    case 'D': return data(msgInfoWord(rt, 0));
    case 'E': return data(msgInfoWord(rt, 1));
    case 'F': return data(numText(e.pageCount()));
    case 'G': return dayName(rt);
    case 'H': return data(userCount(rt));
    case 'I': return data(timeText(rt, false, false));
    case 'J': return {dateText(rt, todayText(rt), 0), true};
    case 'M': return data(numText(e.minutesUsed()));
    case 'N': return data("00");
    case 'O': return data(numText(e.minutesLeft()));
    case 'P': return data("00");
    case 'R': return data(numText(e.baud()));
    case 'S': {
      // The abbreviation of the day's name: its first three characters as
      // shown, with the name's colour code (if any) kept in front.
      CodeText day = dayName(rt);
      const std::string shown = withoutBackquoteCodes(day.text);
      const size_t codeLength = day.text.size() - shown.size();
      if (day.text.compare(codeLength, std::string::npos, shown) == 0) {
        day.text.resize(codeLength + std::min<size_t>(3, shown.size()));
      } else {
        day.text = shown.substr(0, 3);
      }
      return day;
    }
    case 'V': return data(e.eventTime());
    case 'W': return data(padLeft(numText(rt.session.nodeNumber), 2, '0'));
    default: return {};
  }
}

std::string withoutBackquoteCodes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != kBackquote) {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == kBackquote) {
      out.push_back(kBackquote);
      i += 2;
      continue;
    }
    ++i;
    while (i < text.size() && isCodeChar(upCase(static_cast<uint8_t>(text[i]))) &&
           text[i] != ':' && text[i] != kBackquote) {
      ++i;
    }
    if (i < text.size() && text[i] == ':') ++i;
  }
  return out;
}

size_t centredLength(Runtime& rt, std::string_view line) {
  const std::string m = withoutBackquoteCodes(line);
  const bool shellCodes = rt.session.raConfig.allowShellCodes();
  std::string shown;
  for (size_t i = 0; i < m.size(); ++i) {
    const uint8_t ch = static_cast<uint8_t>(m[i]);
    if ((ch == kCtrlF || ch == kCtrlK) && i + 1 < m.size()) {
      const uint8_t code = upCase(static_cast<uint8_t>(m[++i]));
      if (ch == kCtrlF) {
        shown += withoutBackquoteCodes(ctrlFText(rt, code).text);
      } else if (code == '[') {
        i = std::min(m.size() - 1, i + 2);
      } else if (code == ']') {
        const std::string digits(m.substr(i + 1, 3));
        i = std::min(m.size() - 1, i + 3);
        if (digits.size() == 3) {
          const int32_t n = textToNum(digits);
          shown += withoutBackquoteCodes(getText(rt, static_cast<uint16_t>(std::max(n, 0))));
        }
      } else if (code == '!') {
        const size_t bar = m.find('|', i + 1);
        i = bar == std::string::npos ? m.size() - 1 : bar;
      } else {
        shown += withoutBackquoteCodes(ctrlKText(rt, code).text);
      }
    } else if (ch == kCtrlX && shellCodes) {
      const size_t bar = m.find('|', i + 1);
      i = bar == std::string::npos ? m.size() - 1 : bar;
    } else if (ch == kCtrlF || ch == kCtrlK) {
      // A code whose character comes with a later write: nothing to count.
    } else {
      shown.push_back(static_cast<char>(ch));
    }
  }
  shown.resize(std::min(shown.find('\n'), shown.size()));
  shown.resize(std::min(shown.find('\r'), shown.size()));
  return shown.size();
}

bool interpreterIdle(const Runtime& rt) {
  const TextCodeState& c = rt.codes;
  if (!c.codeBuffer.empty()) return false;
  if (!c.controlCodesOn) return true;
  return c.displayNameBuffer.empty() && c.shellCommandBuffer.empty() && c.hexAttrBuffer.empty() &&
         c.langTextBuffer.empty() && !c.ctrlKPending && !c.ctrlFPending;
}

bool interpretsAsText(const Runtime& rt, uint8_t ch) {
  return interpreterIdle(rt) && !startsCode(rt.codes.backquoteCodesOn, rt.codes.controlCodesOn, ch);
}

std::string interpretCode(Runtime& rt, uint8_t ch) {
  TextCodeState& c = rt.codes;
  if (c.backquoteCodesOn && (ch == kBackquote || (!c.codeBuffer.empty() && c.codeBuffer[0] == kBackquote))) {
    return backquoteChar(rt, ch);
  }
  if (!c.controlCodesOn) return std::string(1, static_cast<char>(ch));

  std::string text;
  if (!c.displayNameBuffer.empty()) {
    if (collectUntilBar(c.displayNameBuffer, ch, text)) showNamedFile(rt, text);
    return {};
  }
  if (!c.shellCommandBuffer.empty()) {
    if (collectUntilBar(c.shellCommandBuffer, ch, text)) runShellCode(rt, text);
    return {};
  }
  if (!c.hexAttrBuffer.empty()) {
    c.hexAttrBuffer.push_back(static_cast<char>(upCase(ch)));
    if (c.hexAttrBuffer.size() >= kHexAttrSize) {
      const std::string digits = c.hexAttrBuffer.substr(1);
      c.hexAttrBuffer.clear();
      rt.terminal.textAttr = hexToByte(digits);
      updateRemoteColor(rt);
    }
    return {};
  }
  if (!c.langTextBuffer.empty()) {
    c.langTextBuffer.push_back(static_cast<char>(upCase(ch)));
    if (c.langTextBuffer.size() < kLangTextSize) return {};
    const int32_t n = textToNum(std::string_view(c.langTextBuffer).substr(1));
    c.langTextBuffer.clear();
    return codeResult(rt, language(rt, static_cast<uint16_t>(std::max(n, 0))));
  }
  if (c.ctrlKPending) {
    c.ctrlKPending = false;
    return ctrlKAction(rt, upCase(ch));
  }
  if (c.ctrlFPending) {
    c.ctrlFPending = false;
    return codeResult(rt, ctrlFText(rt, upCase(ch)));
  }
  return singleControl(rt, ch);
}

}  // namespace vesk
