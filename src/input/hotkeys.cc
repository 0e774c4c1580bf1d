// The sysop's hotkey procedures: what the extended keys typed on the local
// keyboard do while a door runs. Key polling dispatches them by scan code;
// keys from the caller never reach this table.
#include "input/hotkeys.h"

#include <string>

#include "bbsfiles/language.h"
#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "core/write_at.h"
#include "input/file_display.h"
#include "input/keys.h"
#include "input/session_clock.h"
#include "input/status_line.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"
#include "terminal/remote_codes.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr int kAltQ = 16, kAltO = 24, kAltS = 31, kAltG = 34, kAltH = 35, kAltJ = 36,
              kAltL = 38, kAltN = 49, kUp = 72, kDown = 80, kAltF1 = 104;

// Writes a prompt line of the status area, padded to the full width.
void statusRow(Runtime& rt, int row, std::string_view text) {
  writeAt(rt, 0, row, padRight(text, 80, ' '));
}

void quitToBbs(Runtime& rt) {
  noteEnd(rt, EndCause::kSysop);
  endProgram(0);
}

void hangUp(Runtime& rt) {
  // The line's going, which the next tick sees, is the sysop's end.
  noteEnd(rt, EndCause::kSysop);
  if (rt.session.localLogin) endProgram(0);
  // The modem drops the line; the next session tick sees the carrier gone.
  setDtr(rt, false);
}

void lockOut(Runtime& rt) {
  noteEnd(rt, EndCause::kSysop);
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setSecurity(0);
  if (!rt.session.localLogin) purgeOutput(rt);
  setAbortKeys(rt, "");
  // Colour 255 then 7: the caller's terminal is sent a change to light grey
  // on black whatever colour it had.
  writeText(rt, "`a255:`a7:");
  clearScreen(rt);
  if (displayFile(rt, "LockOut", "", false) != 0) {
    writeText(rt, getText(rt, 37));
    writeText(rt, "\r\n");
  }
  writeLog(rt, "User disconnected after lockout message.");
  drainOutput(rt);
  adjustTime(rt, static_cast<int16_t>(-static_cast<int32_t>(info.minutesLeft())));
  // A host's line a door checking its caller must hold is not let go: that
  // would hand the caller back to the host unchecked.
  if (!lineHeldForCheck(rt)) setDtr(rt, false);
  endProgram(0);
}

void dosShell(Runtime& rt) {
  writeText(rt, rt.session.shellEnterText);
  std::unique_ptr<ScreenSaveBlock> saved = saveScreen(rt, 1, 1, 80, 25);
  showStatusPage(rt, 10);
  platform::Console& con = rt.env.console();
  con.setWindow(1, 1, 80, 25);
  con.clearWindow(7);
  if (rt.hooks.runCommand) {
    rt.hooks.runCommand(rt.session.raConfig.shellViaHook() ? "*C*M" : "*C");
  }
  restoreScreen(rt, std::move(saved));
  writeText(rt, rt.session.shellLeaveText);
}

// Characters line noise never draws: the text device's codes and the ones
// that start collecting (^X a shell command, when shell codes are allowed).
bool excludedNoise(uint32_t v) {
  switch (v) {
    case 1: case 6: case 11: case 12: case 17: case 19:
    case 22: case 23: case 24: case 25: case 26: case 96:
      return true;
    default:
      return false;
  }
}

void lineNoise(Runtime& rt) {
  std::string noise;
  while (noise.size() < 51) {
    uint32_t v = rt.env.random(255);
    if (v > 32) v = rt.env.random(255);
    if (v > 32) v = rt.env.random(255);
    if (!excludedNoise(v)) noise += static_cast<char>(v);
  }
  writeText(rt, noise);
}

void toggleSnFlag(Runtime& rt) {
  ExitInfoRecord& info = rt.session.exitInfo;
  info.setSnFlag(!info.snFlag());
  if (!rt.session.statusLocked) showStatusPage(rt, 11);
}

void oneMinuteMore(Runtime& rt) {
  adjustTime(rt, 1);
  if (!rt.session.statusLocked) showStatusPage(rt, 1);
}

void oneMinuteLess(Runtime& rt) {
  rt.clock.sessionTicks = kTicksPerMinute;
  if (!rt.session.statusLocked) showStatusPage(rt, 1);
  sessionTick(rt);
}

// Reads one key straight from the local keyboard for a sysop prompt. No
// session tick runs, but a termination request still ends the door, and a
// keyboard that can give no more keys (the sysop's terminal hung up)
// answers ESC, which cancels the prompt.
uint8_t localKey(Runtime& rt) {
  platform::Keyboard& kb = rt.env.keyboard();
  for (;;) {
    if (kb.keyWaiting()) return kb.readKey();
    endIfTerminationRequested(rt);
    if (kb.gone()) return 27;
    // Caller bytes wait unread meanwhile: the pause still sleeps.
    pauseForTick(rt);
  }
}

void pagingOptions(Runtime& rt) {
  if (rt.session.statusLocked) return;
  rt.env.process().speakerOff();
  uint8_t saved = rt.terminal.textAttr;
  rt.terminal.textAttr = statusColour(rt);
  statusRow(rt, 23, "Paging options: Paging Hours/Off/oN. (H/O/N)");
  statusRow(rt, 24, "");
  rt.terminal.textAttr = saved;
  rt.env.present();
  const std::string choices = "HON";
  uint8_t key = 0;
  for (;;) {
    // An extended key arrives as 0 then its scan code; the scan code is
    // taken as a letter like any other key (Up arrow, 72, is "H").
    key = upCase(localKey(rt));
    if (key == 27 || choices.find(static_cast<char>(key)) != std::string::npos) break;
  }
  if (key != 27) writePageState(rt, static_cast<uint8_t>(choices.find(static_cast<char>(key)) + 1));
  showStatusPage(rt, static_cast<uint8_t>(rt.session.exitInfo.statusPage() + 10));
}

void changeSecurity(Runtime& rt) {
  if (rt.session.statusLocked) return;
  uint8_t saved = rt.terminal.textAttr;
  rt.terminal.textAttr = statusColour(rt);
  uint32_t value = rt.session.exitInfo.security();
  bool first = true;
  statusRow(rt, 24, "");
  uint8_t key = 0;
  do {
    statusRow(rt, 23, "Enter new security: " + numText(static_cast<int32_t>(value)) + "_");
    rt.env.present();
    do {
      key = localKey(rt);
    } while (key != 8 && key != 13 && key != 27 && !(key >= '0' && key <= '9'));
    if (first && key != 8 && key != 13) value = 0;
    if (key == 8) {
      value /= 10;
    } else if (key >= '0' && key <= '9') {
      uint32_t next = value * 10 + (key - '0');
      if (next <= 65535) value = next;
    }
    first = false;
  } while (key != 13 && key != 27);
  if (key == 13) applyLimits(rt, static_cast<uint16_t>(value));
  showStatusPage(rt, static_cast<uint8_t>(rt.session.exitInfo.statusPage() + 10));
  rt.terminal.textAttr = saved;
}

void functionKeyMacro(Runtime& rt, int k) {
  std::string macro = trim(rt.session.raConfig.functionKey(k));
  if (macro.empty() || macro[0] == '?') return;
  if (macro[0] == '#') {
    displayFile(rt, std::string_view(macro).substr(1), "sS", true);
    return;
  }
  clearScreen(rt);
  writeText(rt, getText(rt, 473));
  writeText(rt, "\r\n");
  if (rt.hooks.runCommand) rt.hooks.runCommand(macro);
}

}  // namespace

void installDefaultHotkeys(Runtime& rt) {
  auto& procs = rt.hooks.hotkeyProcs;
  Runtime* r = &rt;
  procs[kAltQ] = [r] { quitToBbs(*r); };
  procs[kAltO] = [r] { pagingOptions(*r); };
  procs[kAltS] = [r] { changeSecurity(*r); };
  procs[kAltG] = [r] { lineNoise(*r); };
  procs[kAltH] = [r] { hangUp(*r); };
  procs[kAltJ] = [r] { dosShell(*r); };
  procs[kAltL] = [r] { lockOut(*r); };
  procs[kAltN] = [r] { toggleSnFlag(*r); };
  procs[kUp] = [r] { oneMinuteMore(*r); };
  procs[kDown] = [r] { oneMinuteLess(*r); };
  for (int k = 1; k <= 10; ++k) procs[kAltF1 + k - 1] = [r, k] { functionKeyMacro(*r, k); };
}

}  // namespace vesk
