// The public door API as a thin layer over the runtime: each operation is
// the runtime's own, with the public types translated.
#include "vesk/door.h"

#include <algorithm>
#include <memory>
#include <new>

#include "api/door_access.h"
#include "bbsfiles/language.h"
#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/multitasker.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/field_editor.h"
#include "input/file_display.h"
#include "input/keys.h"
#include "input/line_editor.h"
#include "input/session_clock.h"
#include "input/status_line.h"
#include "session/caller_check.h"
#include "session/run_command.h"
#include "session/screen_size.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "terminal/fossil.h"
#include "terminal/remote_codes.h"
#include "terminal/text_device.h"
#include "util/strings.h"

namespace vesk {

struct Door::State {
  Runtime& rt;
  std::vector<std::string> arguments;
  CallerInfo caller;
  std::function<void(Door&, int)> atEnd;
  bool ending = false;  // the end action runs
  Door* door = nullptr;
  EndReason endReason = EndReason::Ended;  // once the end is judged
  // saveCursor's place and colour.
  bool cursorSaved = false;
  int savedColumn = 1, savedRow = 1;
  uint8_t savedAttr = 7;
  std::function<void(Door&, int)> timeWarning;
  std::optional<ScreenSize> screenSize;  // once known
  // The locks of lockFile, let go at the end if still held.
  std::vector<std::weak_ptr<FileLock::Held>> locks;
};

struct FileLock::Held {
  std::unique_ptr<platform::FileLockHandle> handle;
};

FileLock::~FileLock() { release(); }

FileLock::operator bool() const { return held_ && held_->handle; }

void FileLock::release() {
  if (held_) held_->handle.reset();
  held_.reset();
}

namespace {

constexpr uint16_t kMostPauseMs = 65535;
constexpr unsigned kPausePieceMs = 1000;
// How long a hang-up waits for the modem to drop the carrier: 3 seconds.
constexpr uint32_t kHangUpWaitTicks = 55;

// Exit codes of ends the runtime did not plan.
constexpr int kErrOutOfMemory = 203;
constexpr int kErrInternal = 255;

CallerInfo callerOf(const Runtime& rt) {
  const DoorSession& s = rt.session;
  const TerminalState& t = rt.terminal;
  CallerInfo c;
  // The caller's own line in USERON.BBS names them and their speed; without
  // one, EXITINFO.BBS's record does. Neither a missing record nor one at
  // speed 0 (the same user's local log-on left on another line) makes a
  // caller on the line look local.
  const bool userOnSpeed = s.userOnFound && (s.userOn.baud() != 0 || s.localLogin);
  c.name = s.userOnFound ? s.userOn.name() : s.exitInfo.name();
  c.handle = s.exitInfo.handle();
  c.location = s.exitInfo.location();
  c.security = s.exitInfo.security();
  c.timesCalled = static_cast<unsigned>(std::max<int32_t>(0, s.exitInfo.timesCalled()));
  c.screenLength = s.exitInfo.screenLength();
  c.baud = userOnSpeed ? s.userOn.baud() : s.exitInfo.baud();
  c.node = s.nodeNumber;
  c.userNumber = s.dropFileSession ? s.dropFile.userRecord : s.exitInfo.userRecord();
  if (c.userNumber < 0) c.userNumber = -1;
  c.local = s.localLogin;
  c.ansi = t.ansiOn;
  c.avatar = t.avatarOn;
  return c;
}

// A directory as the API gives it: ending with one "/".
std::string directoryText(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir != "/") dir.push_back('/');
  return dir;
}

// Why the session ended, from how it ended.
EndReason reasonOf(EndCause cause) {
  switch (cause) {
    case EndCause::kReturned: return EndReason::Returned;
    case EndCause::kCallerLeft: return EndReason::CallerLeft;
    case EndCause::kTimeUsedUp: return EndReason::TimeUsedUp;
    case EndCause::kInactivity: return EndReason::Inactive;
    case EndCause::kSysop: return EndReason::Sysop;
    case EndCause::kTerminated: return EndReason::Terminated;
    case EndCause::kNone: break;
  }
  return EndReason::Ended;
}

// Ticks as whole seconds.
int secondsOf(uint64_t ticks) {
  return static_cast<int>(static_cast<double>(ticks) / platform::kTicksPerSecond);
}

// Ticks passed since the session clock last counted, which it counts at its
// next tick.
uint32_t ticksUncounted(Runtime& rt) {
  return rt.clock.clockFrozen ? 0 : ticksSinceCount(rt.clock, rt.env.clock().ticks());
}

uint8_t clampByte(int v, int lo, int hi) { return static_cast<uint8_t>(std::clamp(v, lo, hi)); }

// Sets the two lines of a status page the door fills (cut to the screen's
// width); the page, when it is being shown, is drawn again.
void setStatusLines(Runtime& rt, uint8_t page, std::string& shown1, std::string& shown2,
                    std::string_view line1, std::string_view line2) {
  shown1 = std::string(line1.substr(0, platform::Console::kColumns));
  shown2 = std::string(line2.substr(0, platform::Console::kColumns));
  constexpr uint8_t kRedraw = 10;
  if (rt.session.exitInfo.statusPage() == page) showStatusPage(rt, page + kRedraw);
}

void setError(int* error, int value) {
  if (error) *error = value;
}

// Opens a file for reading; 0 or the error number.
int openForReading(Runtime& rt, const std::string& path, std::unique_ptr<platform::File>& f,
                   platform::Links links) {
  return rt.env.files().open(path, platform::kAccessRead, f, links);
}

// The last `maxBytes` bytes of an open file (all of a shorter one); 0 or
// the error number of the read.
int readTail(platform::File& f, std::size_t maxBytes, std::string& out) {
  const uint64_t size = f.size();
  const uint64_t from = size > maxBytes ? size - maxBytes : 0;
  out.assign(static_cast<size_t>(size - from), '\0');
  size_t got = 0;
  if (int err = f.seek(from); err != 0) return err;
  if (int err = f.read(out.data(), out.size(), got); err != 0) return err;
  out.resize(got);
  return 0;
}

}  // namespace

Door::Door(State& state) : state_(state) {}
Door::~Door() = default;

// ---------------------------------------------------------------- output --

void Door::write(std::string_view text) { writeText(state_.rt, text); }

void Door::writeLine(std::string_view text) {
  write(text);
  write("\r\n");
}

void Door::writeLiteral(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto ch = static_cast<uint8_t>(c);
    if (ch < 32 || ch == 127) c = '?';
  }
  write(withBackquotesDoubled(state_.rt, shown));
}

void Door::setColor(Color foreground) {
  setForeground(state_.rt, static_cast<uint8_t>(foreground) & 0x0F);
}

void Door::setColor(Color foreground, Color background) {
  setForeground(state_.rt, static_cast<uint8_t>(foreground) & 0x0F);
  setBackground(state_.rt, static_cast<uint8_t>(background) & 0x07);
}

void Door::moveCursor(int column, int row) {
  Runtime& rt = state_.rt;
  if (column > platform::Console::kColumns || row > platform::Console::kRows) {
    // Beyond the local screen: the caller's alone, where the caller's
    // screen has room and its terminal can be moved there.
    const TerminalState& t = rt.terminal;
    if (!rt.session.localLogin && (t.ansiOn || t.avatarOn)) {
      const ScreenSize size = screenSize();
      const int most = t.avatarOn ? 255 : size.columns;  // AVATAR moves take a byte
      if (column <= std::min(size.columns, most) && row <= std::min(size.rows, 255) &&
          column >= 1 && row >= 1) {
        gotoCallerOnly(rt, column, row);
        return;
      }
    }
  }
  gotoXY(rt, clampByte(column, 1, platform::Console::kColumns),
         clampByte(row, 1, platform::Console::kRows));
}

void Door::clearScreen() { vesk::clearScreen(state_.rt); }
void Door::clearToEndOfLine() { clearToEol(state_.rt); }

ScreenSize Door::screenSize() {
  if (!state_.screenSize) {
    ScreenSize size;
    if (const auto asked = askScreenSize(state_.rt)) {
      size = {asked->columns, asked->rows};
    } else if (const unsigned length = state_.rt.session.exitInfo.screenLength(); length > 0) {
      size.rows = static_cast<int>(length);
    }
    state_.screenSize = size;
  }
  return *state_.screenSize;
}

void Door::clearLine() {
  Runtime& rt = state_.rt;
  // A carriage return reaches column 1 on every terminal; a plain one's
  // clear leaves the cursor at the row's end, so it returns once more.
  writeText(rt, "\r");
  clearToEol(rt);
  if (!rt.terminal.ansiOn && !rt.terminal.avatarOn) writeText(rt, "\r");
}

void Door::saveCursor() {
  const platform::Console& con = state_.rt.env.console();
  state_.cursorSaved = true;
  state_.savedColumn = con.whereX();
  state_.savedRow = con.whereY();
  state_.savedAttr = state_.rt.terminal.textAttr;
}

void Door::restoreCursor() {
  if (!state_.cursorSaved) return;
  Runtime& rt = state_.rt;
  gotoXY(rt, clampByte(state_.savedColumn, 1, platform::Console::kColumns),
         clampByte(state_.savedRow, 1, platform::Console::kRows));
  rt.terminal.textAttr = state_.savedAttr;
  updateRemoteColor(rt);
}

// ----------------------------------------------------------------- input --

int Door::getKey() {
  const uint8_t ch = vesk::getKey(state_.rt);
  if (ch != 0) return ch;
  return key::kExtended + vesk::getKey(state_.rt);
}

bool Door::keyWaiting() { return pollKeys(state_.rt); }

std::optional<int> Door::getKeyWithin(unsigned milliseconds) {
  if (!keyWithin(state_.rt, milliseconds)) return std::nullopt;
  return getKey();
}

int Door::waitForKey(std::string_view choices, bool ignoreCase) {
  return waitForKeys(state_.rt, choices, ignoreCase);
}

std::string Door::readLine(std::size_t maxLength) {
  std::string line = vesk::readLine(state_.rt, std::clamp<size_t>(maxLength, 1, kLineCapacity));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

EditedLine Door::editLine(const LineField& field) {
  FieldRequest request;
  request.text = field.text;
  request.maxLength = field.maxLength;
  request.width = field.width;
  if (field.foreground || field.background) {
    const uint8_t now = state_.rt.terminal.textAttr;
    const uint8_t fore = field.foreground ? static_cast<uint8_t>(*field.foreground) & 0x0F
                                          : static_cast<uint8_t>(now & 0x0F);
    const uint8_t back = field.background ? static_cast<uint8_t>(*field.background) & 0x07
                                          : static_cast<uint8_t>((now >> 4) & 0x07);
    request.attr = static_cast<uint8_t>(fore | back << 4);
  }
  request.timeoutMs = field.timeoutMs;
  const FieldResult r = editField(state_.rt, request);
  EditedLine line;
  line.text = r.text;
  line.end = r.end == FieldEnd::kEntered    ? LineEnd::Entered
             : r.end == FieldEnd::kCancelled ? LineEnd::Cancelled
                                             : LineEnd::TimedOut;
  return line;
}

std::string Door::readSecret(std::size_t maxLength, char mask) {
  const size_t most = std::clamp<size_t>(maxLength, 1, kLineCapacity);
  std::string typed;
  typed.reserve(most);  // no reallocation leaves a copy behind
  for (;;) {
    const int k = getKey();
    if (k == key::kEnter) break;
    if (k == key::kBackspace) {
      if (!typed.empty()) {
        typed.pop_back();
        if (mask != '\0') write("\b \b");
      }
      continue;
    }
    if (key::isExtended(k) || k < 32 || k == 127 || typed.size() >= most) continue;
    typed.push_back(static_cast<char>(k));
    if (mask != '\0') writeLiteral(std::string_view(&mask, 1));
  }
  writeLine();
  return typed;
}

void Door::pause(unsigned milliseconds) {
  doorDelay(state_.rt, static_cast<uint16_t>(std::min<unsigned>(milliseconds, kMostPauseMs)));
}

std::optional<std::string> Door::computeApart(const std::function<std::string()>& work) {
  Runtime& rt = state_.rt;
  // Nothing is looked at meanwhile: what was written goes to both screens
  // first.
  if (rt.link.link) rt.link.link->flush();
  rt.env.present();
  using Status = platform::ApartResult::Status;
  platform::ApartResult r = rt.env.process().computeApart(work);
  if (r.status == Status::kNotStarted) return work();
  endIfTerminationRequested(rt);
  if (r.status != Status::kDone) return std::nullopt;
  return std::move(r.output);
}

void Door::pauseWithoutKeys(unsigned milliseconds) {
  // In pieces of at most a second, each after a look for a termination
  // request, which ends the door (logged) as it does anywhere else: one
  // that came just before a piece began does not wait for its end.
  unsigned left = std::min<unsigned>(milliseconds, kMostPauseMs);
  for (;;) {
    endIfTerminationRequested(state_.rt);
    if (left == 0) return;
    const unsigned piece = std::min(left, kPausePieceMs);
    plainDelay(state_.rt, piece);
    left -= piece;
  }
}

// ----------------------------------------------------------------- files --

Shown Door::showFile(std::string_view name, bool paged, std::string_view stopKeys) {
  // The runtime's result: 0 shown, 1 no file, 2 stopped at a More prompt,
  // else the key that ended the display: a stop key, or (with no stop keys)
  // a key typed while the whole file was shown.
  const uint8_t r = displayFile(state_.rt, name, stopKeys, paged);
  switch (r) {
    case 0: return {ShowResult::Shown, 0};
    case 1: return {ShowResult::NotFound, 0};
    case 2: return {ShowResult::Stopped, 0};
    default: return {stopKeys.empty() ? ShowResult::Shown : ShowResult::Stopped, r};
  }
}

int Door::menu(std::string_view name, std::string_view choices, bool ignoreCase) {
  // The choices stop the screen; taken in either case, both cases do.
  std::string stopKeys(choices);
  if (ignoreCase) {
    for (char c : choices) {
      const auto ch = static_cast<uint8_t>(c);
      if (ch >= 'a' && ch <= 'z') stopKeys.push_back(static_cast<char>(ch - 'a' + 'A'));
      if (ch >= 'A' && ch <= 'Z') stopKeys.push_back(static_cast<char>(ch - 'A' + 'a'));
    }
  }
  const Shown shown = showFile(name, false, stopKeys);
  if (shown.result == ShowResult::NotFound || choices.empty()) return 0;
  if (shown.key != 0) {
    for (char c : choices) {
      const auto ch = static_cast<uint8_t>(c);
      const auto typed = static_cast<uint8_t>(shown.key);
      if (ch == typed || (ignoreCase && upCase(ch) == upCase(typed))) return ch;
    }
  }
  return waitForKey(choices, ignoreCase);
}

bool Door::appendToFile(const std::string& path, std::string_view data, int* error) {
  const int err = state_.rt.env.files().append(path, data);
  setError(error, err);
  return err == 0;
}

std::optional<std::string> Door::readFile(const std::string& path, std::size_t maxBytes,
                                          int* error) {
  std::unique_ptr<platform::File> f;
  if (int err = openForReading(state_.rt, path, f, platform::Links::kFollow); err != 0) {
    setError(error, err);
    return std::nullopt;
  }
  // Read to the end of the file in pieces, so that what is held follows the
  // file and not the bound; one byte past the bound tells a file that is
  // too large, however its size was reported.
  constexpr size_t kPiece = 64 * 1024;
  std::string out;
  int err = 0;
  for (;;) {
    const size_t had = out.size();
    const size_t room = maxBytes - had;  // had never passes maxBytes here
    const size_t want = room >= kPiece ? kPiece : room + 1;
    out.resize(had + want);
    size_t got = 0;
    err = f->read(out.data() + had, want, got);
    out.resize(had + (err == 0 ? got : 0));
    if (err != 0 || got == 0) break;
    if (out.size() > maxBytes) {
      err = platform::kErrReadPastEnd;
      break;
    }
  }
  f->close();
  setError(error, err);
  if (err != 0) return std::nullopt;
  return out;
}

std::optional<std::string> Door::readFileTail(const std::string& path, std::size_t maxBytes,
                                              int* error) {
  std::unique_ptr<platform::File> f;
  // Every node writes the file: a link planted at its name is not read.
  int err = openForReading(state_.rt, path, f, platform::Links::kRefuse);
  std::string out;
  if (err == 0) {
    err = readTail(*f, maxBytes, out);
    f->close();
  }
  setError(error, err);
  if (err != 0) return std::nullopt;
  return out;
}

bool Door::replaceFile(const std::string& path, std::string_view data, int* error) {
  const int err = state_.rt.env.files().replace(path, data);
  setError(error, err);
  return err == 0;
}

int Door::fileError(const std::string& path) {
  std::unique_ptr<platform::File> f;
  if (int err = openForReading(state_.rt, path, f, platform::Links::kFollow); err != 0) return err;
  return f->close();
}

std::optional<std::uint64_t> Door::fileSize(const std::string& path, int* error) {
  std::unique_ptr<platform::File> f;
  if (int err = openForReading(state_.rt, path, f, platform::Links::kRefuse); err != 0) {
    setError(error, err);
    return std::nullopt;
  }
  const uint64_t size = f->size();
  f->close();
  setError(error, 0);
  return size;
}

std::optional<std::string> Door::takeFile(const std::string& path, std::size_t maxBytes,
                                          int* error) {
  Runtime& rt = state_.rt;
  platform::FileSystem& files = rt.env.files();
  {
    // A link planted at the name is left where it is, unread.
    std::unique_ptr<platform::File> f;
    if (int err = openForReading(rt, path, f, platform::Links::kRefuse); err != 0) {
      setError(error, err);
      return std::nullopt;
    }
    f->close();
  }
  // Taken under a name of this door's own first: what other nodes write
  // from now on starts a new file at the name.
  const std::string taken = path + "." + std::to_string(rt.env.random(0x7FFFFFFF));
  if (int err = files.rename(path, taken); err != 0) {
    setError(error, err);
    return std::nullopt;
  }
  std::unique_ptr<platform::File> f;
  std::string out;
  // Whatever was put at the name between the look and the rename (a link)
  // is not read through either.
  int err = openForReading(rt, taken, f, platform::Links::kRefuse);
  if (err == 0) {
    err = readTail(*f, maxBytes, out);
    f->close();
  }
  files.remove(taken);
  setError(error, err);
  if (err != 0) return std::nullopt;
  return out;
}

FileLock Door::lockFile(const std::string& path, unsigned waitMs, int* error) {
  Runtime& rt = state_.rt;
  constexpr unsigned kMostLockWaitMs = 60000;
  const uint64_t bound = std::min(waitMs, kMostLockWaitMs);
  const uint64_t start = rt.env.clock().milliseconds();
  std::unique_ptr<platform::FileLockHandle> handle;
  for (;;) {
    const int err = rt.env.files().tryLock(path, handle);
    if (err == 0) break;
    if (err != platform::kErrSharingViolation ||
        rt.env.clock().milliseconds() - start >= bound) {
      setError(error, err);
      return {};
    }
    // Tried again each tick, the session alive meanwhile: a lost carrier,
    // the time running out or a termination request end the wait (and the
    // door) as in any wait.
    pollKeys(rt);
    pauseForTick(rt);
  }
  setError(error, 0);
  auto held = std::make_shared<FileLock::Held>();
  held->handle = std::move(handle);
  auto& locks = state_.locks;
  locks.erase(std::remove_if(locks.begin(), locks.end(),
                             [](const std::weak_ptr<FileLock::Held>& w) { return w.expired(); }),
              locks.end());
  locks.push_back(held);
  FileLock lock;
  lock.held_ = std::move(held);
  return lock;
}

// ------------------------------------------------------ the BBS's files --

int Door::readBbsConfig(const std::string& path, BbsConfig& config) {
  std::unique_ptr<platform::File> f;
  if (int err = openForReading(state_.rt, path, f, platform::Links::kFollow); err != 0) return err;
  RaConfigRecord record;
  const int err = readRecord(*f, record.data(), RaConfigRecord::kSize);
  const int closeErr = f->close();
  if (err != 0) return err;
  if (closeErr != 0) return closeErr;
  config.systemDirectory = record.sysPath();
  config.messageBaseDirectory = record.msgBasePath();
  return 0;
}

int Door::findUser(const std::string& path, std::string_view name,
                   std::optional<UserEntry>& found) {
  found.reset();
  std::unique_ptr<platform::File> f;
  if (int err = openForReading(state_.rt, path, f, platform::Links::kFollow); err != 0) return err;
  // Whole records only: a partial last one is a user the BBS is appending
  // at this moment, not yet there.
  const uint64_t records = f->size() / RaUserRecord::kSize;
  RaUserRecord record;
  // A file without one whole record fails its first read: read past its end.
  int err = records == 0 ? platform::kErrReadPastEnd : 0;
  for (uint64_t i = 0; i < records && !found && err == 0; ++i) {
    // A huge file planted at the name cannot keep the door from ending.
    endIfTerminationRequested(state_.rt);
    err = readRecord(*f, record.data(), RaUserRecord::kSize);
    if (err == 0 && record.name() == name) {
      found = UserEntry{record.name(), record.handle(), record.security()};
    }
  }
  const int closeErr = f->close();
  if (err != 0) {
    found.reset();
    return err;
  }
  return closeErr;
}

bool Door::remoteAccessSession() const { return !state_.rt.session.dropFileSession; }

// -------------------------------------------------------- caller and time --

const CallerInfo& Door::caller() const { return state_.caller; }

int Door::minutesLeft() const { return state_.rt.session.exitInfo.minutesLeft(); }

int Door::secondsLeft() const {
  Runtime& rt = state_.rt;
  const uint16_t minutes = rt.session.exitInfo.minutesLeft();
  if (minutes > kMinutesWrapped) return 0;
  const int passed = secondsOf(uint64_t{rt.clock.sessionTicks} + ticksUncounted(rt));
  return std::max(0, minutes * 60 - passed);
}

int Door::secondsUsed() const {
  Runtime& rt = state_.rt;
  return secondsOf(uint64_t{rt.clock.ticksCounted} + ticksUncounted(rt));
}

std::string Door::bbsName() const { return state_.rt.session.bbsName; }
std::string Door::sysopName() const { return state_.rt.session.sysopName; }

void Door::onTimeWarning(std::function<void(Door&, int)> handler) {
  Runtime& rt = state_.rt;
  state_.timeWarning = std::move(handler);
  if (!state_.timeWarning) {
    rt.hooks.timeWarningHook = [r = &rt](uint16_t minutesLeft) {
      defaultTimeWarning(*r, minutesLeft);
    };
    return;
  }
  // The warnings (3, 2, 1 minutes) and the end of the time (0).
  rt.hooks.timeWarningHook = [s = &state_](uint16_t minutesLeft) {
    if (minutesLeft <= 3 && s->door) s->timeWarning(*s->door, minutesLeft);
  };
}

void Door::setInactivityLimits(int warnMinutes, int endMinutes) {
  constexpr int kMostIdleMinutes = 59;  // the idle count spans an hour
  const auto warnAt = static_cast<uint16_t>(std::clamp(warnMinutes, 0, kMostIdleMinutes));
  const auto endAt = static_cast<uint16_t>(std::clamp(endMinutes, 0, kMostIdleMinutes));
  state_.rt.hooks.inactivityHook = [r = &state_.rt, warnAt, endAt](uint16_t idleMinutes) {
    return inactivityStep(*r, idleMinutes, warnAt, endAt);
  };
}

void Door::addMinutes(int minutes) {
  adjustTime(state_.rt, static_cast<int16_t>(std::clamp(minutes, -32768, 32767)));
}

void Door::setMinutesLeft(int minutes) {
  state_.rt.session.exitInfo.setMinutesLeft(static_cast<uint16_t>(std::clamp(minutes, 0, 65535)));
  // The session clock ends a call only as a minute runs out; a call with no
  // time left ends now (unless it is ending already).
  if (minutes <= 0 && !state_.ending) endProgram(0);
}

std::string Door::programDirectory() const { return directoryText(state_.rt.session.homeDir); }
std::string Door::nodeDirectory() const { return directoryText(state_.rt.session.initialDir); }
std::string Door::bbsDirectory() const {
  return directoryText(state_.rt.env.files().hostPath(state_.rt.session.raSystemDir));
}

const std::vector<std::string>& Door::arguments() const { return state_.arguments; }

std::optional<std::string> Door::environment(const std::string& name) const {
  return state_.rt.env.process().getEnv(name);
}

DateTime Door::now() const {
  const platform::DateTime t = state_.rt.env.clock().now();
  DateTime when;
  when.year = t.year;
  when.month = t.month;
  when.day = t.day;
  when.dayOfWeek = t.dayOfWeek;
  when.hour = t.hour;
  when.minute = t.minute;
  when.second = t.second;
  return when;
}

std::string Door::languageText(int number) {
  if (number < 0 || number > 0xFFFF) return {};
  return getText(state_.rt, static_cast<uint16_t>(number));
}

void Door::setStatusCredits(std::string_view line1, std::string_view line2) {
  constexpr uint8_t kCreditsPage = 6;
  DoorSession& s = state_.rt.session;
  setStatusLines(state_.rt, kCreditsPage, s.creditLine1, s.creditLine2, line1, line2);
}

void Door::setStatusHelp(std::string_view line1, std::string_view line2) {
  constexpr uint8_t kHelpPage = 9;
  DoorSession& s = state_.rt.session;
  setStatusLines(state_.rt, kHelpPage, s.hotkeyHelpLine1, s.hotkeyHelpLine2, line1, line2);
}

void Door::showStatusPage(int page, bool locked) {
  if (page < 1 || page > 10) return;
  vesk::showStatusPage(state_.rt, static_cast<uint8_t>(page));
  state_.rt.session.statusLocked = locked;
}

void Door::disableSysopKey(int key) {
  if (!key::isExtended(key)) return;
  const int scan = key::scanCode(key);
  if (scan < 0 || scan >= DoorHooks::kHotkeySlots) return;
  state_.rt.hooks.hotkeyProcs[static_cast<size_t>(scan)] = nullptr;
}

// ----------------------------------------------------- log and programs --

void Door::log(std::string_view text) { writeLog(state_.rt, text); }

void Door::reportProblem(std::string_view text) { vesk::reportProblem(state_.rt, text); }

void Door::runProgram(std::string_view commandLine) { runCommand(state_.rt, commandLine); }

// ----------------------------------------------------- checking a caller --

void Door::holdCallerBack() { writeAheadWithNoTime(state_.rt); }

void Door::admitCaller() {
  // Once the door ends, the end has been judged (a caller not admitted is
  // kept off already): the end action cannot admit anyone.
  if (state_.ending) return;
  state_.rt.check.admitted = true;
  // A stalled caller's line may be given up from now on.
  settleLineHold(state_.rt);
}

void Door::turnAway() { turnCallerAway(state_.rt); }

void Door::keepCallerOff() {
  // Kept off first: on a line the host relays, dropping it would hand the
  // caller back to the host, so the line is held until the caller is gone.
  vesk::keepCallerOff(state_.rt);
  hangUpCallerLine(state_.rt);
}

bool Door::sysopEnded() const { return state_.rt.check.sysopEnded; }

// ------------------------------------------------------------------- end --

void Door::end(int exitCode) { endProgram(exitCode); }

void Door::fail(int errorNumber, const char* file, unsigned line) {
  fatalErrorAt(errorNumber, file, line);
}

EndReason Door::endReason() const {
  return state_.ending ? state_.endReason : reasonOf(state_.rt.endCause);
}

void Door::atEnd(std::function<void(Door&, int)> action) { state_.atEnd = std::move(action); }

void Door::hangUp() {
  Runtime& rt = state_.rt;
  // A caller the door checks and has not admitted is sent away: a line the
  // host relays is held rather than let go, which would hand the caller
  // back to the host unchecked.
  if (endKeepsCallerOff(rt)) turnCallerAway(rt);
  if (!rt.session.localLogin) {
    drainOutput(rt);
    setDtr(rt, false);
    // A termination request cuts the wait short: the end then lets the line go.
    const uint32_t start = rt.env.clock().ticks();
    while (carrierPresent(rt) && !rt.env.process().terminationRequested() &&
           static_cast<uint32_t>(rt.env.clock().ticks() - start) < kHangUpWaitTicks) {
      plainDelay(rt, platform::kTimeSliceMs);
    }
  }
  endProgram(0);
}

// ---------------------------------------------------------------- running --

int DoorAccess::run(platform::Platform& platform, std::vector<std::string> arguments,
                    const DoorBody& body, const std::string& dropFile,
                    const DoorOptions& options) {
  Runtime rt(platform);
  return run(rt, std::move(arguments), body, dropFile, options);
}

int DoorAccess::run(Runtime& rt, std::vector<std::string> arguments, const DoorBody& body,
                    const std::string& dropFile, const DoorOptions& options) {
  // The runtime sees the door's arguments too (a drop file may be named
  // among them).
  rt.session.arguments = arguments;
  rt.session.dropFileOption = dropFile;
  // From the very start: an end before the door is open keeps the caller
  // off as well.
  rt.check.on = options.checksCaller;
  rt.session.ownLogDir = options.logDirectory;
  Door::State state{rt, std::move(arguments), {}, {}};
  Door door(state);
  state.door = &door;
  DoorExit end;
  std::string cause;  // an exception's text
  bool error = false;  // an exception other than the door's end
  try {
    detectMultitasker(rt);
    initRuntime(rt);
    if (options.checksCaller) startCallerCheck(rt);
    openDoor(rt);
    state.caller = callerOf(rt);
    body(door);
    noteEnd(rt, EndCause::kReturned);
    endProgram(0);
  } catch (const DoorExit& exit) {
    end = exit;
  } catch (const std::bad_alloc&) {
    end = DoorExit{kErrOutOfMemory, true, placeOf(SourceLocation::current())};
    error = true;
  } catch (const std::exception& e) {
    end = DoorExit{kErrInternal, true, placeOf(SourceLocation::current())};
    cause = e.what();
    error = true;
  } catch (...) {
    end = DoorExit{kErrInternal, true, placeOf(SourceLocation::current())};
    error = true;
  }
  state.endReason = error || end.fatal ? EndReason::Error : reasonOf(rt.endCause);
  state.ending = true;
  logFatalEnd(rt, end, cause);
  // Every end before the caller was admitted, whatever its cause, leaves
  // the caller unable to use the BBS; only the sysop's own ends keep their
  // outcome.
  if (endKeepsCallerOff(rt)) keepCallerOff(rt);
  if (state.atEnd) {
    const auto action = std::move(state.atEnd);
    try {
      action(door, end.code);
    } catch (...) {
      // The end is decided already; the action cannot change or stop it.
    }
  }
  // The locks the door still holds are let go, however it ended.
  for (const auto& lock : state.locks) {
    if (const auto held = lock.lock()) held->handle.reset();
  }
  // Nor can the action give time back to a caller who was not admitted.
  if (rt.check.holdsTimeBack()) rt.session.exitInfo.setMinutesLeft(0);
  const int code = endDoor(rt, end);
  // The door's own time-warning handler goes with the door.
  if (state.timeWarning) rt.hooks.timeWarningHook = nullptr;
  return code;
}

void DoorAccess::over(Runtime& rt, const std::function<void(Door&)>& fn) {
  Door::State state{rt, rt.session.arguments, callerOf(rt), {}};
  Door door(state);
  state.door = &door;
  // A time-warning handler the body set points into this frame: it goes
  // when the frame does, also when an end passes through.
  struct DropHandler {
    Runtime& rt;
    const Door::State& state;
    ~DropHandler() {
      if (state.timeWarning) rt.hooks.timeWarningHook = nullptr;
    }
  } dropHandler{rt, state};
  fn(door);
}

}  // namespace vesk
