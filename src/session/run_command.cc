// External commands: star codes, and running a program with the caller's
// data handed over through EXITINFO.BBS and USERON.BBS and taken back after.
// Programs are started directly, never through a shell, so nothing from the
// caller's data can become a command of its own.
#include "session/run_command.h"

#include <charconv>
#include <optional>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "input/session_clock.h"
#include "input/status_line.h"
#include "platform/platform.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "terminal/fossil.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxReplacement = 40;
constexpr uint8_t kUserDefinedStatus = 255;
constexpr uint8_t kNoStatusLinePage = 10;
constexpr uint8_t kRedrawPage = 10;

// The command processor: COMSPEC when set, else the user's shell, else the
// system's.
std::string commandProcessor(Runtime& rt) {
  platform::Process& p = rt.env.process();
  for (const char* name : {"COMSPEC", "SHELL"}) {
    if (auto v = p.getEnv(name); v && !v->empty()) return *v;
  }
  return "/bin/sh";
}

std::string firstName(const std::string& name) {
  auto sp = name.find(' ');
  return sp == std::string::npos ? name : name.substr(0, sp);
}

std::string lastName(const std::string& name) {
  auto sp = name.find(' ');
  return sp == std::string::npos ? name : name.substr(sp + 1);
}

// The replacement of code letter `code` (already upper case), or nothing
// when the letter is no code.
std::optional<std::string> replacementFor(Runtime& rt, uint8_t code, ExpandedCommand& out) {
  const DoorSession& s = rt.session;
  const TerminalState& t = rt.terminal;
  const ExitInfoRecord& info = s.exitInfo;
  switch (code) {
    case 'B': return numText(info.baud());
    case 'C': return commandProcessor(rt);
    case 'F': return firstName(info.name());
    case 'L': return lastName(info.name());
    case 'G': return std::string(t.ansiOn ? "1" : "0");
    case 'N': return numText(s.nodeNumber);
    case 'P': return numText(s.portNumber);
    case 'R': return numText(info.userRecord() < 0 ? 0 : info.userRecord());
    case 'T': return numText(info.minutesLeft());
    case 'H': out.keepPort = true; return std::string();
    case 'M': out.viaHook = true; return std::string();
    case '#': out.clearChat = true; return std::string();
    case '!':
    case '0':
    case '1':
    case 'A':
    case 'D': return std::string();
    default: return std::nullopt;
  }
}

// Splits at the line's own spaces (replaced text holds none that count),
// and keeps the text after the program word and its one space.
void splitWords(ExpandedCommand& cmd, const std::vector<bool>& replaced) {
  const std::string& line = cmd.line;
  std::vector<std::string>& words = cmd.words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ' && !replaced[i]) {
      if (inWord) {
        if (words.empty()) cmd.arguments = line.substr(i + 1);
        words.push_back(std::move(word));
      }
      word.clear();
      inWord = false;
    } else {
      word.push_back(line[i]);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
}

// The descriptor named by a link's inherit form ("fd:5", "telnet:5:utf8").
std::optional<int> inheritedDescriptor(const std::string& form) {
  for (std::string_view prefix : {"fd:", "telnet:"}) {
    if (form.rfind(prefix, 0) != 0) continue;
    const char* first = form.data() + prefix.size();
    const char* last = form.data() + form.size();
    int fd = -1;
    auto [end, ec] = std::from_chars(first, last, fd);
    if (ec == std::errc() && end != first && fd >= 0) return fd;
  }
  return std::nullopt;
}

void changeDirOrFail(Runtime& rt, const std::string& dir) {
  if (int err = rt.env.files().changeDir(dir); err != 0) fatalError(err);
}

// Starts the program and waits for it, the sysop's terminal in its normal
// mode meanwhile. A program that cannot be started is not reported.
void runProgram(Runtime& rt, const ExpandedCommand& cmd) {
  platform::RunRequest request;
  if (!cmd.words.empty()) {
    const std::string& program = cmd.words.front();
    std::string host = rt.env.files().hostPath(program);
    request.program = host.empty() ? program : host;
    request.arguments.assign(cmd.words.begin() + 1, cmd.words.end());
  }
  if (cmd.keepPort && rt.link.link) {
    std::string form = rt.link.link->inheritForm();
    if (!form.empty()) {
      request.environment.emplace_back("VESK_PORT", form);
      request.inheritFd = inheritedDescriptor(form);
    }
  }
  rt.env.keyboard().suspend();
  rt.env.process().run(request);
  rt.env.keyboard().resume();
  // The program drew on the sysop's terminal: show the whole console again.
  rt.env.console().markAllDirty();
  rt.env.present();
}

}  // namespace

ExpandedCommand expandStarCodes(Runtime& rt, std::string_view input) {
  ExpandedCommand out;
  std::string line(input.substr(0, kMaxLine));
  std::vector<bool> replaced(line.size(), false);
  size_t i = 0;
  while (i + 1 < line.size()) {
    if (line[i] == '*') {
      const uint8_t code = upCase(static_cast<uint8_t>(line[i + 1]));
      if (auto text = replacementFor(rt, code, out)) {
        if (text->size() > kMaxReplacement) text->resize(kMaxReplacement);
        line.replace(i, 2, *text);
        replaced.erase(replaced.begin() + static_cast<std::ptrdiff_t>(i),
                       replaced.begin() + static_cast<std::ptrdiff_t>(i + 2));
        replaced.insert(replaced.begin() + static_cast<std::ptrdiff_t>(i), text->size(), true);
        i += text->size();
        continue;
      }
    }
    ++i;
  }
  if (line.size() > kMaxLine) {
    line.resize(kMaxLine);
    replaced.resize(kMaxLine);
  }
  out.line = std::move(line);
  splitWords(out, replaced);
  return out;
}

void runCommand(Runtime& rt, std::string_view commandLine) {
  // What the door wrote so far has reached the caller (the text device
  // holds nothing back) before the port goes.
  DoorSession& s = rt.session;
  const uint8_t savedStatus = s.userOn.status();
  const std::string savedStatDesc = s.userOn.statDesc();

  const ExpandedCommand cmd = expandStarCodes(rt, commandLine);

  const bool savedFrozen = rt.clock.clockFrozen;
  rt.clock.clockFrozen = true;
  const uint8_t savedPage = s.exitInfo.statusPage();

  // A caller the door is still checking stays without time in the record
  // the program gets (and that the BBS would find if the door were killed
  // meanwhile); the door keeps counting the caller's own time.
  const bool heldBack = rt.check.holdsTimeBack();
  const uint16_t savedMinutes = s.exitInfo.minutesLeft();
  if (heldBack) s.exitInfo.setMinutesLeft(0);
  writeExitInfo(rt);
  if (heldBack) s.exitInfo.setMinutesLeft(savedMinutes);
  showStatusPage(rt, kNoStatusLinePage);

  // The program runs in the directory the door was started in. (The whole
  // path is kept: a Linux path cut to 80 characters would name another
  // directory.)
  const std::string savedDir = rt.env.files().currentDir();
  changeDirOrFail(rt, s.initialDir);

  updateUserOn(rt);
  if (!cmd.keepPort) closePort(rt);

  if (cmd.viaHook && rt.hooks.commandHook) {
    // The hook gets the program and the rest of the line after it.
    rt.hooks.commandHook(cmd.words.empty() ? std::string() : cmd.words.front(), cmd.arguments);
  } else {
    runProgram(rt, cmd);
  }

  startLink(rt);
  // The time outside counts neither against the call nor as inactivity.
  updateClock(rt);
  rt.keys.idleTicks = 0;
  rt.keys.idleLastCheck = 0;

  changeDirOrFail(rt, savedDir);
  readExitInfo(rt);
  if (heldBack) s.exitInfo.setMinutesLeft(savedMinutes);
  if (cmd.clearChat) s.exitInfo.setWantChat(false);
  showStatusPage(rt, static_cast<uint8_t>(savedPage + kRedrawPage));
  rt.clock.clockFrozen = savedFrozen;

  if (savedStatus == kUserDefinedStatus) s.userOn.setStatDesc(savedStatDesc);
  s.userOn.setStatus(savedStatus);
  updateUserOn(rt);
}

}  // namespace vesk
