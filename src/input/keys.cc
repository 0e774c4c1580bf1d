// Key input: the sysop's keyboard and the caller's terminal merged into one
// stream in the local keyboard's form, and the poll that keeps the session
// alive while the door waits (clock, carrier, hotkeys, inactivity).
#include "input/keys.h"

#include <algorithm>
#include <string>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/multitasker.h"
#include "core/runtime.h"
#include "input/session_clock.h"
#include "input/status_line.h"
#include "terminal/fossil.h"
#include "util/strings.h"

namespace vesk {
namespace {

// A source is read only while its buffer has room for the longest
// translation of one caller key (three characters) and some spare.
constexpr size_t kBufferReadLimit = 250;
constexpr int kHotkeyScanLimit = DoorHooks::kHotkeySlots - 1;  // 150
constexpr uint8_t kScanF1 = 59, kScanF8 = 66, kScanF9 = 67, kScanF10 = 68;
constexpr uint8_t kEsc = 27;
// After a caller's 0, how many status reads look for its scan code.
constexpr int kExtendedLookAhead = 255;
// After a caller's ESC: this many waits of this length for a following byte.
constexpr int kEscWaits = 10;
constexpr uint32_t kEscWaitMs = 10;
// After a caller's ESC "[": how many clock ticks (about 275 ms) the third
// byte may take. The polls go on meanwhile (clock, hotkeys, inactivity);
// when it does not come, ESC and "[" are delivered as they are.
constexpr uint32_t kEscBracketTicks = 5;
// One clock tick, the pause of a loop whose wake-up source is already busy.
constexpr uint32_t kTickMs = 55;
constexpr uint16_t kTicksPerIdleMinute = kTicksPerMinute;
// The longest sleep of a wait for a key: keys, caller bytes, watchers, a
// lost carrier and signals end it at once, and the session clock's own work
// (the minute count, warnings, inactivity) is waited for to the tick, so a
// door idling at a prompt wakes about once a minute.
constexpr uint32_t kKeyWaitMs = 60000;
// A carrier read from modem lines does not end a wait: it is looked at this
// often.
constexpr uint32_t kCarrierLookMs = 500;

// Runs one hotkey procedure with the hotkeys off (so keys typed meanwhile
// reach the procedure as ordinary keys) and the abort keys put aside (so its
// output is not cut short by a display that armed them). Both come back
// however the procedure leaves.
void runHotkey(Runtime& rt, const HotkeyProc& proc) {
  struct Restore {
    Runtime& rt;
    std::string abortKeys;
    ~Restore() {
      rt.keys.abortKeys = std::move(abortKeys);
      rt.keys.hotkeysEnabled = true;
    }
  } restore{rt, std::move(rt.keys.abortKeys)};
  rt.keys.abortKeys.clear();
  rt.keys.hotkeysEnabled = false;
  proc();
}

bool statusPageKey(uint8_t scan) { return scan >= kScanF1 && scan <= kScanF10; }

// An extended key typed on the local keyboard.
void localExtendedKey(Runtime& rt, uint8_t scan) {
  KeyState& keys = rt.keys;
  const HotkeyProc* proc = nullptr;
  if (scan <= kHotkeyScanLimit && keys.hotkeysEnabled && rt.hooks.hotkeyProcs[scan]) {
    proc = &rt.hooks.hotkeyProcs[scan];
  }
  if (statusPageKey(scan)) {
    // F8 and F9 may carry a procedure; every function key then shows its
    // status page, redrawn even when it is already shown.
    if ((scan == kScanF8 || scan == kScanF9) && proc) runHotkey(rt, *proc);
    if (!rt.session.statusLocked) showStatusPage(rt, static_cast<uint8_t>(scan - 58 + 10));
    return;
  }
  if (proc) {
    runHotkey(rt, *proc);
    return;
  }
  keys.localKeys.push_back('\0');
  keys.localKeys.push_back(static_cast<char>(scan));
}

void takeLocalKey(Runtime& rt) {
  platform::Keyboard& kb = rt.env.keyboard();
  if (!kb.keyWaiting() || rt.keys.localKeys.size() >= kBufferReadLimit) return;
  uint8_t ch = kb.readKey();
  if (ch != 0) {
    rt.keys.localKeys.push_back(static_cast<char>(ch));
    return;
  }
  localExtendedKey(rt, kb.readKey());
}

// The local key an ANSI cursor sequence ESC "[" x stands for, 0 if none.
uint8_t ansiCursorScan(uint8_t x) {
  switch (x) {
    case 'A': return 'H';  // Up
    case 'B': return 'P';  // Down
    case 'C': return 'M';  // Right
    case 'D': return 'K';  // Left
    case 'H': return 'G';  // Home
    case 'K': return 'O';  // End
    default: return 0;
  }
}

// The local key a caller's control character stands for, 0 if none.
uint8_t controlKeyScan(uint8_t ch) {
  switch (ch) {
    case 1: return 's';    // ^A: Ctrl-Left
    case 3: return 'Q';    // ^C: PgDn
    case 6: return 't';    // ^F: Ctrl-Right
    case 7: return 'S';    // ^G: Del
    case 18: return 'I';   // ^R: PgUp
    case 22: return 'R';   // ^V: Ins
    case 127: return 'S';  // DEL: Del
    default: return 0;
  }
}

void appendExtended(std::string& buf, uint8_t scan) {
  buf.push_back('\0');
  buf.push_back(static_cast<char>(scan));
}

// After a caller's 0: an extended key in the local keyboard's form. A 0
// whose scan code does not follow at once is dropped, so a 0 in the buffer
// is always followed by its scan code.
void callerExtended(Runtime& rt) {
  for (int i = 0; i < kExtendedLookAhead; ++i) {
    if (charWaiting(rt)) {
      appendExtended(rt.keys.remoteKeys, receiveChar(rt));
      return;
    }
  }
}

// The third byte of a caller's ESC "[" sequence.
void callerEscapeBracket(Runtime& rt, uint8_t third) {
  std::string& buf = rt.keys.remoteKeys;
  if (uint8_t scan = ansiCursorScan(third)) {
    appendExtended(buf, scan);
    return;
  }
  buf.push_back(static_cast<char>(kEsc));
  buf.push_back('[');
  if (third == 0) {
    callerExtended(rt);
  } else {
    buf.push_back(static_cast<char>(third));
  }
}

// A caller's ESC "[" whose third byte had not come: taken when it is there,
// given up (ESC and "[" delivered) when it is late.
void callerEscapeBracketPending(Runtime& rt) {
  KeyState& keys = rt.keys;
  if (charWaiting(rt)) {
    keys.escBracketPending = false;
    callerEscapeBracket(rt, receiveChar(rt));
  } else if (rt.env.clock().ticks() - keys.escBracketSince >= kEscBracketTicks) {
    keys.escBracketPending = false;
    keys.remoteKeys.push_back(static_cast<char>(kEsc));
    keys.remoteKeys.push_back('[');
  }
}

// What follows a caller's ESC: waits briefly for a second byte; the third
// of an ESC "[" sequence is taken now when it is there, else by the polls
// that follow, for a bounded time.
void callerEscape(Runtime& rt) {
  std::string& buf = rt.keys.remoteKeys;
  for (int i = 0; i < kEscWaits && !charWaiting(rt); ++i) plainDelay(rt, kEscWaitMs);
  if (!charWaiting(rt)) {
    buf.push_back(static_cast<char>(kEsc));
    return;
  }
  const uint8_t second = receiveChar(rt);
  if (second != '[') {
    buf.push_back(static_cast<char>(kEsc));
    if (second == 0) {
      callerExtended(rt);
    } else {
      buf.push_back(static_cast<char>(second));
    }
    return;
  }
  if (charWaiting(rt)) {
    callerEscapeBracket(rt, receiveChar(rt));
    return;
  }
  rt.keys.escBracketPending = true;
  rt.keys.escBracketSince = rt.env.clock().ticks();
}

void takeCallerKey(Runtime& rt) {
  if (rt.session.localLogin || rt.keys.remoteKeys.size() >= kBufferReadLimit) return;
  if (rt.keys.escBracketPending) {
    callerEscapeBracketPending(rt);
    return;
  }
  if (!charWaiting(rt)) return;
  std::string& buf = rt.keys.remoteKeys;
  const uint8_t ch = receiveChar(rt);
  if (ch == 0) {
    callerExtended(rt);
    return;
  }
  if (ch == kEsc) {
    callerEscape(rt);
    return;
  }
  if (uint8_t scan = controlKeyScan(ch)) {
    appendExtended(buf, scan);
    return;
  }
  buf.push_back(static_cast<char>(ch));
}

void checkInactivity(Runtime& rt) {
  KeyState& keys = rt.keys;
  if (static_cast<uint16_t>(keys.idleTicks - keys.idleLastCheck) <= kTicksPerIdleMinute) return;
  keys.idleLastCheck = keys.idleTicks;
  if (!rt.hooks.inactivityHook) return;
  if (rt.hooks.inactivityHook(static_cast<uint16_t>(keys.idleTicks / kTicksPerIdleMinute))) {
    writeLog(rt, "Keyboard inactivity timeout. User disconnected.");
    if (!lineHeldForCheck(rt)) setDtr(rt, false);
    noteEnd(rt, EndCause::kInactivity);
    endProgram(0);
  }
}

// How long a wait for a key may sleep: until the session clock has work,
// and no longer than the carrier can go unseen. While a caller's escape
// sequence is unfinished it is one tick, so a late end of it is noticed in
// time.
uint32_t keyWaitMs(Runtime& rt) {
  if (rt.keys.escBracketPending) return kTickMs;
  uint32_t limit = kKeyWaitMs;
  const platform::Link* link = rt.link.link.get();
  if (!rt.session.localLogin && link && !link->carrierWakesWait()) limit = kCarrierLookMs;
  return msUntilClockDue(rt, limit);
}

bool keysBuffered(const Runtime& rt) {
  return !rt.keys.localKeys.empty() || !rt.keys.remoteKeys.empty();
}

uint8_t takeFront(std::string& buf) {
  const uint8_t ch = static_cast<uint8_t>(buf.front());
  buf.erase(0, 1);
  return ch;
}

}  // namespace

bool pollKeys(Runtime& rt) {
  if (!rt.session.doorOpen) return keysBuffered(rt) || rt.env.keyboard().keyWaiting();
  sessionTick(rt);
  takeLocalKey(rt);
  takeCallerKey(rt);
  bool waiting = keysBuffered(rt);
  if (waiting) {
    rt.keys.idleTicks = 0;
    rt.keys.idleLastCheck = 0;
  }
  checkInactivity(rt);
  return waiting;
}

uint8_t getKey(Runtime& rt) {
  KeyState& keys = rt.keys;
  if (!rt.session.doorOpen) {
    // Only the local keyboard exists yet; a key put back into the buffer
    // (an abort key) comes first.
    if (!keys.localKeys.empty()) return takeFront(keys.localKeys);
    return rt.env.keyboard().readKey();
  }
  // A local log-on on a node with no console at all: nobody can ever type,
  // and the wait would last until the inactivity limit.
  if (!keysBuffered(rt) && rt.env.noLocalKeys() && (rt.session.localLogin || !rt.link.link)) {
    const std::string why = "Neither a console nor a caller's line: no key can come, the door ends.";
    writeLog(rt, why);
    reportProblem(rt, why);
    noteEnd(rt, EndCause::kCallerLeft);
    endProgram(0);
  }
  while (!pollKeys(rt)) releaseTimeSlice(rt, keyWaitMs(rt));

  const bool fromRemote = (keys.remoteExtPending && !keys.remoteKeys.empty()) ||
                          keys.localKeys.empty();
  if (!fromRemote) {
    keys.lastKeyLocal = true;
    return takeFront(keys.localKeys);
  }
  // An extended key's scan code follows its 0 even when local keys arrive
  // in between.
  keys.remoteExtPending = false;
  const uint8_t ch = takeFront(keys.remoteKeys);
  if (ch == 0 && !keys.remoteKeys.empty()) keys.remoteExtPending = true;
  keys.lastKeyLocal = false;
  return ch;
}

bool keyWithin(Runtime& rt, uint32_t ms) {
  platform::Clock& clock = rt.env.clock();
  const uint64_t start = clock.milliseconds();
  for (;;) {
    if (pollKeys(rt)) return true;
    const uint64_t passed = clock.milliseconds() - start;
    if (passed >= ms) return false;
    const auto left = static_cast<uint32_t>(ms - passed);
    releaseTimeSlice(rt, std::min(left, keyWaitMs(rt)));
  }
}

uint8_t waitForKeys(Runtime& rt, std::string_view set, bool ignoreCase) {
  for (;;) {
    uint8_t ch = getKey(rt);
    if (ch == 0) getKey(rt);  // the scan code; the key counts as 0
    if (!ignoreCase) {
      if (set.find(static_cast<char>(ch)) != std::string_view::npos) return ch;
      continue;
    }
    for (char c : set) {
      if (upCase(static_cast<uint8_t>(c)) == upCase(ch)) return static_cast<uint8_t>(c);
    }
  }
}

void flushKeys(Runtime& rt) {
  while (pollKeys(rt)) getKey(rt);
}

void doorDelay(Runtime& rt, uint16_t ms) {
  if (!rt.session.doorOpen) {
    plainDelay(rt, ms);
    return;
  }
  // Rounded to the nearest 55 ms tick.
  const uint32_t ticks = (static_cast<uint32_t>(ms) + 27) / 55;
  platform::Clock& clock = rt.env.clock();
  const uint32_t start = clock.ticks();
  while (static_cast<uint32_t>(clock.ticks() - start) < ticks) {
    pollKeys(rt);
    pauseForTick(rt);
  }
}

// The platform's release returns at once when a key or caller byte waits,
// or a termination request came; when the waiting loop cannot act on that
// (input it cannot take, the end already under way), a plain pause of one
// tick keeps the loop from spinning.
void pauseForTick(Runtime& rt) {
  if (rt.env.keyboard().keyWaiting() || charWaiting(rt) ||
      rt.env.process().terminationRequested()) {
    rt.env.clock().delayMs(kTickMs);
  } else {
    releaseTimeSlice(rt);
  }
}

void setAbortKeys(Runtime& rt, std::string_view set) {
  rt.keys.abortKeys.assign(set);
  // The set applies to what is written from now on, not to output already
  // on its way to the caller.
  if (!rt.session.localLogin) drainOutput(rt);
}

bool abortKeyHit(Runtime& rt) {
  KeyState& keys = rt.keys;
  if (keys.abortKeys.empty()) return pollKeys(rt);
  if (keys.abortKeys.front() == '\0') return true;
  if (!pollKeys(rt)) return false;
  const uint8_t ch = getKey(rt);
  if (ch == 0) {
    getKey(rt);
    return false;
  }
  if (keys.abortKeys.find(static_cast<char>(ch)) == std::string::npos) return false;
  std::string& source = keys.lastKeyLocal ? keys.localKeys : keys.remoteKeys;
  source.insert(source.begin(), static_cast<char>(ch));
  return true;
}

uint8_t waitAbortKey(Runtime& rt) {
  while (!abortKeyHit(rt)) releaseTimeSlice(rt);
  const uint8_t ch = getKey(rt);
  if (!rt.session.localLogin) purgeOutput(rt);
  rt.keys.abortKeys.clear();
  return ch;
}

}  // namespace vesk
