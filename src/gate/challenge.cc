// The password challenge and the handling of an intruder: the blind password
// field, the farewell screen, the intruder log and the hang-up.
#include <algorithm>
#include <iostream>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/multitasker.h"
#include "core/runtime.h"
#include "gate/fail_closed.h"
#include "gate/gate.h"
#include "gate/guess_record.h"
#include "gate/password_hash.h"
#include "input/file_display.h"
#include "input/keys.h"
#include "input/session_clock.h"
#include "terminal/fossil.h"
#include "terminal/remote_codes.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr uint16_t kFieldWidth = 10;
constexpr const char* kDots = "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA";
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

void say(std::string_view text) { std::cout << text << std::flush; }

void at(Runtime& rt, uint16_t column, uint16_t row) {
  gotoXY(rt, static_cast<uint8_t>(column), static_cast<uint8_t>(row));
}

// Appends the intruder's line to the gate's log. A log that cannot be
// written is a fatal error, but the intruder still does not reach the BBS:
// the caller goes back with no time left and the line is dropped first.
void logIntruder(Runtime& rt, GateState& gate) {
  // One reading of the clock: a date and a time read apart could straddle
  // midnight.
  const platform::DateTime now = rt.env.clock().now();
  const std::string line =
      intruderLogLine(gate, now.dayOfWeek, now.month, now.day, now.hour, now.minute);
  // One append of the whole line, so lines of two nodes never interleave.
  if (int err = rt.env.files().append(rt.session.homeDir + "tolvarin.log", line + "\r\n");
      err != 0) {
    failClosed(rt);
    hangUpCaller(rt);
    fatalError(err);
  }
  gate.intruderLogged = true;
}

}  // namespace

std::string logSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<uint8_t>(c) < 32 || c == 127) c = '?';
  }
  return out;
}

bool samePassword(std::string_view typed, std::string_view password) {
  // Every byte of the longer text takes part; no early exit on the first
  // difference, so the time taken tells nothing about the password.
  const size_t n = std::max(typed.size(), password.size());
  unsigned diff = typed.size() == password.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = i < typed.size() ? static_cast<uint8_t>(typed[i]) : 0;
    const uint8_t b = i < password.size() ? static_cast<uint8_t>(password[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

std::string intruderLogLine(const GateState& gate, int dayOfWeek, int month, int day, int hour,
                            int minute) {
  std::string line = kDayNames[((dayOfWeek % 7) + 7) % 7];
  line += ", " + numText(month) + "-" + numText(day);
  line += " " + twoDigit(static_cast<uint16_t>(hour)) + ":" +
          twoDigit(static_cast<uint16_t>(minute));
  line += " : " + logSafe(gate.callerRecord.name()) + " alias " +
          logSafe(gate.callerRecord.handle()) + " tries to login but failed!";
  return line;
}

void challengeCaller(Runtime& rt, GateState& gate, const std::string& password) {
  // Every challenge has its own tries: a table with two entries for one
  // level must not carry a count past maxTries and so allow any number.
  gate.triesUsed = 0;
  gate.intruderLogged = false;
  // Wrong tries of earlier calls count: a guesser who used them up within
  // the hour meets the farewell screen before typing anything.
  if (wrongTriesWithinTheHour(rt, gate.callerRecord.name()) >= kGuessLimit) {
    writeLog(rt, "Three wrong passwords within the hour: sent away without a try.");
    ejectIntruder(rt, gate);
  }
  clearScreen(rt);
  displayFile(rt, rt.session.homeDir + "tolvarin.ans", "", false);
  std::string typed;
  bool passed = false;
  try {
    do {
      uint16_t column = gate.fieldColumn;
      typed.clear();
      at(rt, column, gate.fieldRow);
      setForeground(rt, 7);
      say(kDots);
      setForeground(rt, 3);
      at(rt, column, gate.fieldRow);

      uint8_t key = 0;
      do {
        key = getKey(rt);
        switch (key) {
          case 0:
            // An extended key: its scan code is dropped, and it is that code
            // the loop then tests.
            key = getKey(rt);
            break;
          case 8:
            if (!typed.empty()) {
              typed.pop_back();
              --column;
              at(rt, column, gate.fieldRow);
              setForeground(rt, 7);
              say("\xFA");
              at(rt, column, gate.fieldRow);
            }
            break;
          case 13:
          case 27:
            break;
          default:
            // The field's width is counted in characters taken, never from
            // the column, which wraps for a field near column 65535.
            if (typed.size() < kFieldWidth) {
              at(rt, column, gate.fieldRow);
              setForeground(rt, 3);
              say(std::string(1, static_cast<char>(gate.maskChar)));
              ++column;
              typed.push_back(static_cast<char>(key));
            }
            break;
        }
      } while (key != 13);

      ++gate.triesUsed;
      passed = passwordMatches(typed, password);
      noteTry(rt, gate.callerRecord.name(), !passed);
      // The challenge has failed: the attempt is logged now, before anything
      // more is shown, so a caller who drops the line during the last pause
      // or the farewell screen is on record all the same.
      if (!passed && gate.triesUsed >= gate.maxTries) logIntruder(rt, gate);
      if (!passed) {
        at(rt, gate.fieldColumn, gate.fieldRow);
        setForeground(rt, 4);
        say("eh? wrong!");
        plainDelay(rt, 3000);
        at(rt, gate.fieldColumn, gate.fieldRow);
        say(kDots);
      }
    } while (!passed && gate.triesUsed < gate.maxTries);
  } catch (const DoorExit&) {
    typed.assign(typed.size(), '\0');
    // The caller left (or the door was ended) with wrong tries given: that
    // is an attempt all the same, or a guesser could try two passwords a
    // call for ever. The sysop's own end is no attempt.
    if (!passed && gate.triesUsed > 0 && !gate.intruderLogged && !gate.sysopEnded) {
      try {
        logIntruder(rt, gate);
      } catch (const DoorExit&) {
      }
    }
    throw;
  }
  typed.assign(typed.size(), '\0');

  if (!passed) {
    ejectIntruder(rt, gate);
    return;
  }
  // The last password of the level matched: the caller has passed, whatever
  // ends the door from here on (a line dropped while "granted" shows).
  if (gate.challengesAhead == 0) gate.passed = true;
  for (uint8_t colour : {uint8_t{7}, uint8_t{8}, uint8_t{2}}) {
    at(rt, gate.fieldColumn, gate.fieldRow);
    setForeground(rt, colour);
    say("granted :)");
    plainDelay(rt, 500);
  }
}

void lowerDtr(Runtime& rt) { setDtr(rt, false); }

void ejectIntruder(Runtime& rt, GateState& gate) {
  recordIntruder(rt, gate);
  // The intruder goes back to the BBS with no time left, whether or not the
  // line can be dropped (a local log-on, stdio, a relayed socket, a modem
  // that ignores DTR).
  failClosed(rt);
  if (rt.session.localLogin) endProgram(0);

  // The line is dropped (unless failing closed has done so already); either
  // way the session then ends as on a lost carrier.
  hangUpCaller(rt);
  sessionTick(rt);
  writeLog(rt, "Carrier lost.");
  endProgram(0);
}

void recordIntruder(Runtime& rt, GateState& gate) {
  clearScreen(rt);
  displayFile(rt, rt.session.homeDir + "bye.ans", "", false);

  if (!gate.intruderLogged) logIntruder(rt, gate);
  doorDelay(rt, 3000);
}

}  // namespace vesk
