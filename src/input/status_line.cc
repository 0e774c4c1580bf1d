// The sysop's status line: two rows at the bottom of the local screen about
// the caller, in ten pages chosen with F1 to F10. It is drawn straight into
// the console cells and never sent to the caller; while a page is shown the
// door's own window stops above it.
#include "input/status_line.h"

#include <algorithm>
#include <string>

#include "bbsfiles/datetime_text.h"
#include "bbsfiles/node_files.h"
#include "core/runtime.h"
#include "core/write_at.h"
#include "input/session_clock.h"
#include "platform/console.h"
#include "util/strings.h"

namespace vesk {

namespace {

constexpr size_t kWidth = 80;
constexpr int kFirstRow = 23;  // 0-based rows of the status line
constexpr int kSecondRow = 24;
constexpr int kWindowRowsWithStatus = 23;
constexpr uint8_t kNoStatusPage = 10;
constexpr uint8_t kPlainAttr = 7;
constexpr uint8_t kBlink = 0x80;

// Our own wording for the EMSI page, which the caller's mailer fills in.
constexpr const char* kNoEmsiText = "No EMSI handshake: the caller's software sent no details.";
constexpr const char* kEmsiLabel1 = "EMSI caller: ";
constexpr const char* kEmsiLabel2 = "     system: ";

std::string cut(std::string s, size_t n = kWidth) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Pads s with spaces to `width` (never cutting), then appends `more`, and
// keeps the line within the screen's width.
std::string at(const std::string& s, int width, const std::string& more) {
  return cut(alignLeft(s, static_cast<size_t>(std::max(width, 0))) + more);
}

uint8_t wantsChatColour(const Runtime& rt) {
  const RaConfigRecord& c = rt.session.raConfig;
  return static_cast<uint8_t>((c.chatFore() + 16 * c.chatBack()) | kBlink);
}

// The pieces of a stored MM-DD-YY date as numbers (0 when not a number).
struct DateParts {
  int32_t month, day, year;
};

DateParts partsOf(std::string_view d) {
  auto field = [&](size_t from) {
    return from < d.size() ? textToNum(d.substr(from, 2)) : 0;
  };
  return {field(0), field(3), field(6)};
}

struct Lines {
  std::string first, second;
};

Lines callerPage(Runtime& rt) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  std::string l1 = info.name() + " of " + info.location() + " at " + numText(info.baud());
  if (info.connectSuffixOn()) {
    std::string suffix = rt.session.modemInfo.connectSuffix();
    if (suffix.empty() || suffix[0] != '/') l1 += "/";
    l1 += suffix;
  }
  l1 = cut(l1 + " bps");
  if (info.emsiSession()) l1 = at(cut(l1, 50), 51, "[EMSI]");
  l1 = at(cut(l1, 57), 58, std::string("[PAGE ") + (pagingAllowed(rt) ? "ON" : "OFF") + "]");
  l1 = at(l1, 69, "[Line:" + alignRight(numText(rt.session.nodeNumber), 2) + "]");

  std::string l2 = cut("Security: " + alignLeft(numText(info.security()), 5) + " Time: " +
                       numText(info.minutesLeft()) + " mins ");
  if (info.snFlag()) l2 = at(l2, 38, "[SN]");
  if (info.ripOn()) {
    l2 = at(l2, 43, "[RIP]");
  } else {
    if (rt.terminal.ansiOn) l2 = at(l2, 43, "[ANSI]");
    if (rt.terminal.avatarOn) l2 = at(l2, 50, "[AVT]");
  }
  l2 = at(l2, 69, "[F9]=Help");
  return {l1, l2};
}

Lines historyPage(Runtime& rt) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  std::string l1 = cut(alignLeft("Voice#: " + info.voicePhone(), 22), 29);
  std::string l2 = cut(alignLeft("Data #: " + info.dataPhone(), 22), 29);
  l1 = cut(l1 + "Last Call    : " + info.lastTime() + " on " + dateText(rt, info.lastDate(), 4));
  l2 = cut(l2 + "Times Called : " + numText(info.timesCalled()));
  l1 = cut(l1 + "  First Call : " + dateText(rt, info.firstDate(), 4));
  l2 = at(l2, 47, "Age : " + numText(callerAge(rt)));
  l2 = at(l2, 58, "Birthdate : " + dateText(rt, info.birthDate(), 4));
  return {l1, l2};
}

Lines transferPage(Runtime& rt) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  std::string l1 = at("UpLoads: " + numText(info.uploadsKb()) + "k, " + numText(info.uploads()) +
                          " files",
                      32,
                      "Downloads: " + numText(info.downloadsKb()) + "k, " +
                          numText(info.downloads()) + " files");
  std::string l2 = "Flags: (A):" + flagsText(info.flags(0)) + "  (B):" + flagsText(info.flags(1)) +
                   "  (C):" + flagsText(info.flags(2)) + "  (D):" + flagsText(info.flags(3));
  return {l1, cut(l2)};
}

Lines systemPage(Runtime& rt) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  std::string l1 = cut("Last Caller: " + info.lastCaller() + "    Total System Calls : " +
                       numText(info.totalCalls()));
  l1 = at(l1, 67, "[Time:" + timeText(rt, false, false) + "]");
  std::string l2 = info.eventStatus() == 1 ? "Next Event: " + info.eventTime() + ", " + "errlvl: " +
                                                 numText(info.eventErrorLevel())
                                           : std::string("Next Event: none, errlvl: 0");
  std::string comment = trim(info.comment());
  if (!comment.empty()) l2 += ", Com: " + comment;
  return {l1, cut(l2)};
}

Lines messagePage(Runtime& rt) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  const std::string& language = rt.language.languageName;
  std::string l1 =
      at("Msgs posted    : " + numText(info.msgsPosted()), 29, "Highread : " + numText(info.highMsgRead()));
  // The language name ends at column 64 when there is room for it.
  l1 = at(l1, 65 - static_cast<int>(language.size()), language);
  l1 = at(l1, 67, "Group : " + numText(info.userGroup()));
  std::string l2 = at("Netmail credit : " + numText(info.credit()), 29, "Handle   : " + info.handle());
  return {l1, l2};
}

std::string centred(const std::string& s) {
  int lead = 40 - static_cast<int>(s.size()) / 2;
  return cut(std::string(static_cast<size_t>(std::max(lead, 0)), ' ') + s);
}

Lines emsiPage(Runtime& rt) {
  const ExitInfoRecord& info = rt.session.exitInfo;
  if (!info.emsiSession()) return {kNoEmsiText, ""};
  std::string l1 = cut(kEmsiLabel1 + info.emsiTextB());
  std::string l2;
  // A text too long for one row goes on at the second, from its last word.
  if (info.emsiTextB().find(' ') != std::string::npos) {
    size_t space = l1.rfind(' ');
    if (space != std::string::npos) {
      l2 = l1.substr(space + 1);
      l1.resize(space + 1);
    }
  }
  l2 = cut(kEmsiLabel2 + l2);
  const std::string a = info.emsiTextA();
  l2 = at(l2, 79 - static_cast<int>(a.size()), a);
  return {l1, l2};
}

Lines pageLines(Runtime& rt, uint8_t page) {
  switch (page) {
    case 1: return callerPage(rt);
    case 2: return historyPage(rt);
    case 3: return transferPage(rt);
    case 4: return systemPage(rt);
    case 5: return messagePage(rt);
    case 6: return {centred(rt.session.creditLine1), centred(rt.session.creditLine2)};
    case 7: return emsiPage(rt);
    case 8: return {"   ", "   "};
    case 9: return {cut(rt.session.hotkeyHelpLine1), cut(rt.session.hotkeyHelpLine2)};
    default: return {"", ""};
  }
}

}  // namespace

uint8_t statusColour(const Runtime& rt) {
  const RaConfigRecord& c = rt.session.raConfig;
  return static_cast<uint8_t>(c.statusFore() + 16 * c.statusBack());
}

int callerAge(Runtime& rt) {
  const DateParts b = partsOf(rt.session.exitInfo.birthDate());
  if (b.year < 0 || b.year > 99 || b.month < 1 || b.month > 12 || b.day < 1 || b.day > 31) {
    return 0;
  }
  const platform::DateTime now = rt.env.clock().now();
  // The stored year has two digits: the caller was born in the latest
  // century that does not put the birthday after today.
  int born = now.year - now.year % 100 + b.year;
  const bool hadBirthday = now.month > b.month || (now.month == b.month && now.day >= b.day);
  if (born > now.year || (born == now.year && !hadBirthday)) born -= 100;
  int age = now.year - born - (hadBirthday ? 0 : 1);
  return std::max(age, 0);
}

void showStatusPage(Runtime& rt, uint8_t page) {
  ExitInfoRecord& info = rt.session.exitInfo;
  const uint8_t shown = info.statusPage();
  if (page == shown) return;
  if (page > 10) page = static_cast<uint8_t>(page - 10);
  if (page == 0 || page > 10) return;

  const Lines lines = pageLines(rt, page);

  const uint8_t savedAttr = rt.terminal.textAttr;
  rt.terminal.textAttr = page == kNoStatusPage ? kPlainAttr : statusColour(rt);
  // Switching to "no status line" blanks the two rows once; staying there
  // leaves them to the door's own text.
  if (!(page == kNoStatusPage && shown == kNoStatusPage)) {
    writeAt(rt, 0, kFirstRow, alignLeft(lines.first, kWidth));
    writeAt(rt, 0, kSecondRow, alignLeft(lines.second, kWidth));
  }
  if (page == 1 && info.wantChat()) {
    rt.terminal.textAttr = wantsChatColour(rt);
    writeAt(rt, 56, kSecondRow, "[WANTS CHAT]");
  }
  rt.terminal.textAttr = savedAttr;

  platform::Console& con = rt.env.console();
  const int x = con.whereX();
  int y = con.whereY();
  if (page == kNoStatusPage) {
    con.setWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  } else {
    con.setWindow(1, 1, platform::Console::kColumns, kWindowRowsWithStatus);
    y = std::min(y, kWindowRowsWithStatus);
  }
  con.gotoXY(x, y);

  info.setStatusPage(page);
}

void refreshStatus(Runtime& rt) {
  ExitInfoRecord& info = rt.session.exitInfo;
  StatusState& st = rt.status;
  const uint8_t page = info.statusPage();
  // The clock is read only for the page that shows it: this runs at every
  // key poll, once for each piece of output.
  uint32_t now = 0;
  bool draw = false;
  if (page == 1) {
    draw = info.minutesLeft() != st.shownMinutesLeft || info.wantChat() != st.shownWantChat;
  } else if (page == 4) {
    now = rt.env.clock().ticks();
    draw = now < st.lastClockDraw || now - st.lastClockDraw > kTicksPerMinute;
  }
  if (!draw) return;

  const uint8_t savedAttr = rt.terminal.textAttr;
  rt.terminal.textAttr = statusColour(rt);
  if (page == 1) {
    writeAt(rt, 22, kSecondRow, alignLeft(numText(info.minutesLeft()) + " mins ", 10));
    rt.terminal.textAttr = wantsChatColour(rt);
    if (info.wantChat()) writeAt(rt, 56, kSecondRow, "[WANTS CHAT]");
    st.shownMinutesLeft = info.minutesLeft();
    st.shownWantChat = info.wantChat();
  } else {
    st.lastClockDraw = now;
    writeAt(rt, 67, kFirstRow, "[Time:" + timeText(rt, false, false) + "]");
  }
  rt.terminal.textAttr = savedAttr;
}

}  // namespace vesk
