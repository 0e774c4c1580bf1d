// The door test kit: a door body run on the simulated platform against a
// sample BBS written into a temporary directory, with the caller's side
// scripted in virtual time. The caller's screen is the bytes sent put
// through a second runtime's local screen (its ANSI and AVATAR emulation),
// which stands for the caller's terminal.
#include "vesk/testing.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "api/door_access.h"
#include "core/records.h"
#include "core/runtime.h"
#include "platform/console.h"
#include "platform/sim_platform.h"
#include "sample/sample_bbs.h"
#include "terminal/local_screen.h"

namespace vesk::testing {

namespace fs = std::filesystem;

namespace {

// The status page that shows no status line: the caller's terminal has all
// 25 rows.
constexpr uint8_t kNoStatusLine = 10;
// The sample user whose record the caller takes over.
constexpr size_t kSampleCaller = 2;
// The descriptor of the host's socket a DOOR32.SYS names.
constexpr int kDoor32Handle = 5;

// The minutes left of a DOOR32.SYS (its ninth line).
int door32Minutes(const std::string& text) {
  size_t at = 0;
  for (int line = 1; line < 9 && at != std::string::npos; ++line) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at);
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

template <class R>
R recordAt(const std::string& bytes, size_t index) {
  R r;
  if ((index + 1) * R::kSize <= bytes.size()) {
    std::copy_n(bytes.data() + index * R::kSize, R::kSize, reinterpret_cast<char*>(r.data()));
  }
  return r;
}

template <class R>
void putRecord(std::string& bytes, size_t index, const R& r) {
  if ((index + 1) * R::kSize > bytes.size()) bytes.resize((index + 1) * R::kSize, '\0');
  std::copy_n(reinterpret_cast<const char*>(r.data()), R::kSize, bytes.data() + index * R::kSize);
}

template <class R>
void nameCaller(R& r, const CallerSetup& c) {
  r.setName(c.name);
  r.setHandle(c.handle);
  r.setSecurity(static_cast<uint16_t>(c.security));
}

Screen screenOf(const platform::Console& con) {
  Screen s;
  for (int row = 0; row < Screen::kRows; ++row) {
    for (int col = 0; col < Screen::kColumns; ++col) {
      const platform::Cell c = con.cell(col, row);
      s.chars[static_cast<size_t>(row * Screen::kColumns + col)] = static_cast<char>(c.ch);
      s.attributes[static_cast<size_t>(row * Screen::kColumns + col)] = c.attr;
    }
  }
  s.cursorColumn = con.cursorColumn();
  s.cursorRow = con.cursorRow();
  return s;
}

std::string consoleRow(const platform::Console& con, int row0) {
  const auto chars = con.rowChars(row0);
  return std::string(chars.begin(), chars.end());
}

// The caller's terminal: the bytes sent, shown on a console of its own by
// the runtime's local screen emulation. Each cell a character is written to
// is stamped with the epoch it was written in, so that text drawn again
// over itself counts as drawn again.
class CallerTerminal {
 public:
  CallerTerminal() {
    rt_.session.exitInfo.setStatusPage(kNoStatusLine);
    stamps_.fill(0);
  }

  void show(std::string_view bytes) {
    platform::Console& con = sim_.console();
    for (const char c : bytes) {
      const auto ch = static_cast<uint8_t>(c);
      // Shown at the cursor: a character outside every ANSI and AVATAR
      // sequence that is not one the console acts on.
      const bool shown = !rt_.screen.ansiEscSeen && ch != 27 && avatarFilterPasses(rt_, ch) &&
                         !(ch < 32 && (platform::Console::kControls >> ch & 1u));
      const int col = con.cursorColumn(), row = con.cursorRow();
      std::string expansion;
      renderLocalText(rt_, avatarFilter(rt_, ch, expansion));
      if (shown) {
        stamps_[static_cast<size_t>((row - 1) * Screen::kColumns + col - 1)] = epoch_;
        if (col == Screen::kColumns && row == Screen::kRows) scrollStamps();
      } else if (ch == 10 && row == Screen::kRows) {
        scrollStamps();
      }
      if (!expansion.empty()) {
        // A repeat command's pattern, written out as the terminal does.
        ++rt_.screen.patternDepth;
        show(expansion);
        --rt_.screen.patternDepth;
      }
    }
  }
  // What is written from now on is new.
  void nextEpoch() { ++epoch_; }
  // Whether the screen shows `text` where at least one of its characters
  // was written in this epoch.
  bool showsNew(std::string_view text) {
    const platform::Console& con = sim_.console();
    for (int row = 0; row < Screen::kRows; ++row) {
      const std::string line = consoleRow(con, row);
      for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
        for (size_t i = at; i < at + text.size(); ++i) {
          if (stamps_[static_cast<size_t>(row * Screen::kColumns) + i] == epoch_) return true;
        }
      }
    }
    return false;
  }
  platform::Console& console() { return sim_.console(); }

 private:
  void scrollStamps() {
    std::copy(stamps_.begin() + Screen::kColumns, stamps_.end(), stamps_.begin());
    std::fill(stamps_.end() - Screen::kColumns, stamps_.end(), 0);
  }

  platform::SimPlatform sim_;
  Runtime rt_{sim_};
  std::array<uint32_t, Screen::kColumns * Screen::kRows> stamps_;
  uint32_t epoch_ = 1;
};

struct Step {
  enum class When { AtOnce, Shown, After } when = When::AtOnce;
  std::string text;
  uint64_t ms = 0;
  enum class Action { Type, SysopKey, HangUp, Terminate } action = Action::Type;
  std::string keys;
  int key = 0;
};

}  // namespace

// One run: the simulated platform with the script worked in at every wait.
class KitPlatform : public platform::SimPlatform {
 public:
  KitPlatform(std::vector<Step> steps, bool local) : steps_(std::move(steps)), local_(local) {}

  void start() { arm(); }
  void releaseTimeSlice(platform::Link* link, uint32_t maxWaitMs) override {
    atWait();
    platform::SimPlatform::releaseTimeSlice(link, maxWaitMs);
  }
  // Brings the caller's screen up to date with what was sent.
  void catchUp() {
    terminal_.show(std::string_view(line.sent).substr(shown_));
    shown_ = line.sent.size();
  }
  bool scriptDone() const { return next_ == steps_.size(); }
  // The condition of the step the script waits on.
  std::string stepLeft() const {
    if (scriptDone()) return {};
    const Step& step = steps_[next_];
    switch (step.when) {
      case Step::When::Shown: return "when shown \"" + step.text + "\"";
      case Step::When::After: return "after " + std::to_string(step.ms) + " ms";
      case Step::When::AtOnce: break;
    }
    return "at once";
  }
  // The caller's screen: in a local session the sysop's console.
  platform::Console& callerConsole() { return local_ ? console() : terminal_.console(); }

 private:
  bool inputWaiting() { return !line.input.empty() || keys().pending() > 0; }

  void atWait() {
    catchUp();
    if (scriptDone() || steps_[next_].when != Step::When::Shown || inputWaiting()) return;
    if (shows(steps_[next_].text)) carryOut();
  }

  // In a local session the sysop's console is the caller's screen, and of
  // it the kit sees only which rows were written.
  bool shows(const std::string& text) {
    if (!local_) return terminal_.showsNew(text);
    const uint32_t written = console().dirtyRows();
    for (int row = 0; row < Screen::kRows; ++row) {
      if ((written >> row & 1u) && consoleRow(console(), row).find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Sets up the condition of the next step, carrying out those that wait
  // for nothing.
  void arm() {
    if (scriptDone()) return;
    const Step& step = steps_[next_];
    if (step.when == Step::When::AtOnce) {
      carryOut();
    } else if (step.when == Step::When::After) {
      const size_t index = next_;
      at(simClock().elapsedMs() + step.ms, [this, index] {
        if (next_ == index) carryOut();
      });
    }
  }

  void carryOut() {
    const Step& step = steps_[next_];
    switch (step.action) {
      case Step::Action::Type:
        if (local_) {
          keys().type(step.keys);
        } else {
          line.type(step.keys);
        }
        break;
      case Step::Action::SysopKey:
        if (key::isExtended(step.key)) {
          keys().pressExtended(static_cast<uint8_t>(key::scanCode(step.key)));
        } else {
          keys().press(static_cast<uint8_t>(step.key));
        }
        break;
      case Step::Action::HangUp:
        line.carrier = false;
        break;
      case Step::Action::Terminate:
        proc().terminate = true;
        break;
    }
    ++next_;
    // What is on the screen now is old to the next step.
    catchUp();
    terminal_.nextEpoch();
    console().clearDirty();
    arm();
  }

  std::vector<Step> steps_;
  bool local_;
  size_t next_ = 0;
  size_t shown_ = 0;
  CallerTerminal terminal_;
};

struct TestCall::Impl {
  CallerSetup caller;
  fs::path root;
  sample::SampleBbs bbs;
  std::string programDir;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::array<int, 6> startTime{2026, 12, 21, 14, 5, 9};
  std::optional<uint64_t> timeBound;
  std::vector<Step> steps;
  Step pending;  // the condition for the next action
  bool ran = false;
  // Where the call is: the node's directory and the BBS's (empty for a
  // DOOR32.SYS session), the record the BBS gets back, and the drop file
  // the door is given on its command line (none for a RemoteAccess
  // session, whose door finds EXITINFO.BBS itself).
  std::string nodeDir, bbsDir, recordPath, dropFile;
  std::string recordBefore;

  void writeBbs() {
    if (caller.dropFile == DropFile::Door32) {
      writeDoor32();
    } else {
      writeRemoteAccess();
    }
    recordBefore = readAll(recordPath);
  }

  // DOOR32.SYS as a host writes it for a caller on a telnet socket
  // (handle 5), or for a local log-on.
  void writeDoor32() {
    nodeDir = (root / "node").string() + "/";
    fs::create_directories(nodeDir);
    bbsDir.clear();
    const bool local = caller.baud == 0;
    const char* emulation = caller.terminal == Terminal::Avatar ? "2"
                            : caller.terminal == Terminal::Ansi ? "1"
                                                                : "0";
    std::string text;
    for (const std::string& line :
         {std::string(local ? "0" : "2"), std::string(local ? "0" : std::to_string(kDoor32Handle)),
          std::to_string(caller.baud), std::string("vesk test kit"), std::string("1"), caller.name,
          caller.handle, std::to_string(caller.security), std::to_string(caller.minutesLeft),
          std::string(emulation), std::to_string(caller.node)}) {
      text += line + "\r\n";
    }
    recordPath = dropFile = nodeDir + "DOOR32.SYS";
    writeAll(recordPath, text);
  }

  void writeRemoteAccess() {
    sample::SampleOptions o;
    o.callerIndex = kSampleCaller;
    o.terminal = caller.terminal == Terminal::Avatar ? sample::Terminal::Avatar
                 : caller.terminal == Terminal::Plain ? sample::Terminal::Plain
                                                      : sample::Terminal::Ansi;
    o.baud = static_cast<uint16_t>(caller.baud);
    o.node = static_cast<uint8_t>(caller.node);
    o.minutesLeft = static_cast<uint16_t>(caller.minutesLeft);
    // The gate's sample files go to a directory of their own, out of the
    // door's way.
    o.gateDir = (root / "sample").string();
    bbs = sample::writeSampleBbs((root / "bbs").string(), o);
    // The sample user becomes the caller set up.
    const fs::path exitInfoPath = fs::path(bbs.startDir) / "EXITINFO.BBS";
    std::string exitInfoBytes = readAll(exitInfoPath);
    auto exitInfo = recordAt<ExitInfoRecord>(exitInfoBytes, 0);
    RaUserRecord user = exitInfo.userInfo();
    nameCaller(user, caller);
    exitInfo.setUserInfo(user);
    putRecord(exitInfoBytes, 0, exitInfo);
    writeAll(exitInfoPath, exitInfoBytes);

    const fs::path usersPath = fs::path(bbs.dir) / "USERS.BBS";
    std::string users = readAll(usersPath);
    auto listed = recordAt<RaUserRecord>(users, kSampleCaller);
    nameCaller(listed, caller);
    putRecord(users, kSampleCaller, listed);
    writeAll(usersPath, users);

    const fs::path userOnPath = fs::path(bbs.dir) / "USERON.BBS";
    std::string userOn = readAll(userOnPath);
    const size_t slot = static_cast<size_t>(caller.node - 1);
    auto on = recordAt<UserOnRecord>(userOn, slot);
    on.setName(caller.name);
    on.setHandle(caller.handle);
    putRecord(userOn, slot, on);
    writeAll(userOnPath, userOn);
    nodeDir = bbs.startDir;
    bbsDir = bbs.dir;
    recordPath = exitInfoPath.string();
    dropFile.clear();
  }
};

TestCall::TestCall(CallerSetup caller) : impl_(std::make_unique<Impl>()) {
  if (caller.name.empty() || caller.name.size() > 35 || caller.handle.size() > 35) {
    throw std::invalid_argument("a caller's name is 1 to 35 characters, the handle at most 35");
  }
  if (caller.security < 0 || caller.security > 65535 || caller.minutesLeft < 0 ||
      caller.minutesLeft > 65535 || caller.baud > 65535 || caller.node < 1 || caller.node > 250) {
    throw std::invalid_argument("security and minutes are 0 to 65535, the baud at most 65535, "
                                "the node 1 to 250");
  }
  impl_->caller = std::move(caller);
  const char* tmp = ::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-testcall-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("cannot create a directory from " + tmpl);
  }
  impl_->root = tmpl;
  try {
    impl_->programDir = (impl_->root / "door").string() + "/";
    fs::create_directories(impl_->programDir);
    impl_->writeBbs();
  } catch (...) {
    std::error_code ec;
    fs::remove_all(impl_->root, ec);
    throw;
  }
}

TestCall::~TestCall() {
  std::error_code ec;
  fs::remove_all(impl_->root, ec);
}

const CallerSetup& TestCall::caller() const { return impl_->caller; }
std::string TestCall::programDirectory() const { return impl_->programDir; }
std::string TestCall::nodeDirectory() const { return impl_->nodeDir; }
std::string TestCall::bbsDirectory() const { return impl_->bbsDir; }

void TestCall::setArguments(std::vector<std::string> arguments) {
  impl_->arguments = std::move(arguments);
}
void TestCall::setEnvironment(const std::string& name, const std::string& value) {
  impl_->environment[name] = value;
}
void TestCall::setStartTime(int year, int month, int day, int hour, int minute, int second) {
  impl_->startTime = {year, month, day, hour, minute, second};
}
void TestCall::setTimeBound(uint64_t milliseconds) { impl_->timeBound = milliseconds; }

TestCall& TestCall::whenShown(std::string_view text) {
  impl_->pending.when = Step::When::Shown;
  impl_->pending.text = std::string(text);
  return *this;
}

TestCall& TestCall::after(uint64_t milliseconds) {
  impl_->pending.when = Step::When::After;
  impl_->pending.ms = milliseconds;
  return *this;
}

namespace {
Step withAction(Step& pending, Step::Action action) {
  Step step = std::exchange(pending, Step{});
  step.action = action;
  return step;
}
}  // namespace

TestCall& TestCall::type(std::string_view keys) {
  Step step = withAction(impl_->pending, Step::Action::Type);
  step.keys = std::string(keys);
  impl_->steps.push_back(std::move(step));
  return *this;
}

TestCall& TestCall::sysopPresses(int key) {
  Step step = withAction(impl_->pending, Step::Action::SysopKey);
  step.key = key;
  impl_->steps.push_back(std::move(step));
  return *this;
}

TestCall& TestCall::hangUp() {
  impl_->steps.push_back(withAction(impl_->pending, Step::Action::HangUp));
  return *this;
}

TestCall& TestCall::requestTermination() {
  impl_->steps.push_back(withAction(impl_->pending, Step::Action::Terminate));
  return *this;
}

CallResult TestCall::run(const DoorBody& body, const DoorOptions& options) {
  Impl& d = *impl_;
  // A call after the first comes with drop files of its own, as the BBS
  // writes them for every call.
  if (d.ran) d.writeBbs();
  d.ran = true;
  const fs::path logPath = d.bbsDir.empty() ? fs::path() : fs::path(d.bbsDir) / "RA.LOG";
  std::error_code ec;
  const uint64_t logBefore = fs::exists(logPath, ec) ? fs::file_size(logPath, ec) : 0;

  KitPlatform sim(std::exchange(d.steps, {}), d.caller.baud == 0);
  const auto& t = d.startTime;
  sim.simClock().setDateTime(t[0], t[1], t[2], t[3], t[4], t[5]);
  sim.proc().programPath_ = d.programDir + "door";
  sim.proc().env = d.environment;
  if (d.dropFile.empty()) {
    sim.proc().env["RA"] = d.bbsDir;
  } else {
    // The host's socket, which the drop file names.
    sim.handles[kDoor32Handle] = platform::Platform::HandleKind::kSocket;
    sim.line.carrierWakes = true;
  }
  bool timedOut = false;
  const uint64_t bound =
      d.timeBound.value_or((static_cast<uint64_t>(d.caller.minutesLeft) + 10) * 60 * 1000);
  sim.at(bound, [&] {
    timedOut = true;
    sim.proc().terminate = true;
  });

  CallResult result;
  {
    const fs::path before = fs::current_path();
    fs::current_path(d.nodeDir);
    struct Back {
      fs::path dir;
      ~Back() {
        std::error_code e;
        fs::current_path(dir, e);
      }
    } back{before};
    sim.start();
    result.exitCode = DoorAccess::run(sim, d.arguments, body, d.dropFile, options);
  }
  sim.catchUp();
  result.screen = screenOf(sim.callerConsole());
  result.console = screenOf(sim.console());
  result.sent = sim.line.sent;
  result.elapsedMs = sim.simClock().elapsedMs();
  result.scriptDone = sim.scriptDone();
  result.stepLeft = sim.stepLeft();
  result.timedOut = timedOut;

  result.record.bytes = readAll(d.recordPath);
  result.record.written = result.record.bytes != d.recordBefore;
  if (d.dropFile.empty()) {
    result.record.minutesLeft = recordAt<ExitInfoRecord>(result.record.bytes, 0).minutesLeft();
  } else {
    result.record.minutesLeft = door32Minutes(result.record.bytes);
  }

  const std::string log = logPath.empty() ? std::string() : readAll(logPath);
  for (size_t at = std::min<size_t>(logBefore, log.size()); at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.log.push_back(std::move(line));
    at = end + 1;
  }

  d.pending = Step{};
  return result;
}

// ------------------------------------------------------------- results --

std::string Screen::row(int row) const {
  if (row < 1 || row > kRows) return std::string(kColumns, ' ');
  return std::string(chars.data() + (row - 1) * kColumns, kColumns);
}

std::string Screen::text() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    std::string line = row(r);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

std::optional<std::array<int, 2>> Screen::find(std::string_view text) const {
  for (int r = 1; r <= kRows; ++r) {
    const size_t at = row(r).find(text);
    if (at != std::string::npos) return std::array<int, 2>{static_cast<int>(at) + 1, r};
  }
  return std::nullopt;
}

char Screen::at(int column, int row) const {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return ' ';
  return chars[static_cast<size_t>((row - 1) * kColumns + column - 1)];
}

uint8_t Screen::attribute(int column, int row) const {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 7;
  return attributes[static_cast<size_t>((row - 1) * kColumns + column - 1)];
}

Color Screen::foreground(int column, int row) const {
  return static_cast<Color>(attribute(column, row) & 0x0F);
}

Color Screen::background(int column, int row) const {
  return static_cast<Color>((attribute(column, row) >> 4) & 0x07);
}

bool CallResult::logged(std::string_view text) const {
  return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(),
                                                      text) == 0;
  });
}

}  // namespace vesk::testing
