// The password challenge and the handling of an intruder: the blind password
// field, the farewell screen, the intruder log and the hang-up.
#include <algorithm>

#include "gate/gate.h"
#include "gate/gate_paths.h"
#include "gate/guess_record.h"
#include "gate/password_hash.h"

namespace vesk {
namespace {

constexpr uint16_t kFieldWidth = 10;
constexpr const char* kDots = "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA";
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// The field's place as the gate has always sent it: each coordinate taken
// modulo 256 (a column near 65535 wraps), then kept on the screen.
void at(Door& door, uint16_t column, uint16_t row) {
  door.moveCursor(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
}

// Appends the intruder's line to the gate's log. A log that cannot be
// written is a fatal error, but the intruder still does not reach the BBS:
// the caller is sent away first.
void logIntruder(Door& door, GateState& gate) {
  // One reading of the clock: a date and a time read apart could straddle
  // midnight.
  const DateTime now = door.now();
  const std::string line =
      intruderLogLine(gate, now.dayOfWeek, now.month, now.day, now.hour, now.minute);
  // One append of the whole line, so lines of two nodes never interleave.
  int error = 0;
  if (!door.appendToFile(gateLogFile(door), line + "\r\n", &error)) {
    door.keepCallerOff();
    door.fail(error);
  }
  gate.intruderLogged = true;
}

// Whether a try gives the password the stored line stands for. A hash line
// costs what the line itself asks for (a "$6$rounds=..." line may ask for
// minutes), so it is checked apart from the door: a termination request
// ends the door within a second whatever the hash costs.
bool tryMatches(Door& door, const std::string& typed, const std::string& stored) {
  if (!isPasswordHash(stored)) return passwordMatches(typed, stored);
  const std::optional<std::string> answer =
      door.computeApart([&] { return std::string(passwordMatches(typed, stored) ? "1" : "0"); });
  return answer && *answer == "1";
}

// A user with kGuessLimit wrong tries within the hour (on any node, in any
// call) gets no try more: the farewell screen, as after a failed challenge.
void triesLeftOrEject(Door& door, GateState& gate, const char* what) {
  if (wrongTriesWithinTheHour(door, gate.caller.name) < kGuessLimit) return;
  door.log(std::string("Three wrong passwords within the hour: ") + what);
  ejectIntruder(door, gate);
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
  line += ", " + std::to_string(month) + "-" + std::to_string(day);
  line += " " + twoDigit(static_cast<uint16_t>(hour)) + ":" +
          twoDigit(static_cast<uint16_t>(minute));
  line += " : " + logSafe(gate.caller.name) + " alias " + logSafe(gate.caller.handle) +
          " tries to login but failed!";
  return line;
}

void challengeCaller(Door& door, GateState& gate, const std::string& password) {
  // Every challenge has its own tries: a table with two entries for one
  // level must not carry a count past maxTries and so allow any number.
  gate.triesUsed = 0;
  gate.intruderLogged = false;
  // The gate challenges this caller: the record goes back with no time now,
  // so an end the door cannot act on (a crash, SIGKILL) from here on leaves
  // the BBS a caller with no time. Only a failure of this write keeps the
  // caller off before any try.
  if (!gate.heldBack) {
    door.holdCallerBack();
    gate.heldBack = true;
  }
  // Wrong tries of earlier calls count: a guesser who used them up within
  // the hour meets the farewell screen before typing anything.
  triesLeftOrEject(door, gate, "sent away without a try.");
  door.clearScreen();
  door.showFile(gateConfigFile(door, "tolvarin.ans"), false, "");
  std::string typed;
  bool passed = false;
  try {
    do {
      // The record is looked at again before every try: the tries of this
      // call, and those of other nodes meanwhile, count at once.
      if (gate.triesUsed > 0) triesLeftOrEject(door, gate, "sent away.");
      uint16_t column = gate.fieldColumn;
      typed.clear();
      at(door, column, gate.fieldRow);
      door.setColor(Color::LightGray);
      door.write(kDots);
      door.setColor(Color::Cyan);
      at(door, column, gate.fieldRow);

      int key = 0;
      do {
        key = door.getKey();
        if (key::isExtended(key)) {
          // An extended key is dropped, and it is its scan code the loop
          // then tests.
          key = key::scanCode(key);
          continue;
        }
        switch (key) {
          case key::kBackspace:
            if (!typed.empty()) {
              typed.pop_back();
              --column;
              at(door, column, gate.fieldRow);
              door.setColor(Color::LightGray);
              door.write("\xFA");
              at(door, column, gate.fieldRow);
            }
            break;
          case key::kEnter:
          case key::kEscape:
            break;
          default:
            // The field's width is counted in characters taken, never from
            // the column, which wraps for a field near column 65535.
            if (typed.size() < kFieldWidth) {
              at(door, column, gate.fieldRow);
              door.setColor(Color::Cyan);
              door.write(std::string(1, static_cast<char>(gate.maskChar)));
              ++column;
              typed.push_back(static_cast<char>(key));
            }
            break;
        }
      } while (key != key::kEnter);

      // And once more as the try is given: wrong tries noted by other
      // nodes while this caller typed take its answer away. Between this
      // look and the note below lies only the comparison, so nodes racing
      // each other get one try more at the most.
      triesLeftOrEject(door, gate, "sent away.");
      ++gate.triesUsed;
      passed = tryMatches(door, typed, password);
      // A match with passwords of the level still to come is no pass: it
      // must not clear the count of wrong tries at the ones after it.
      if (!passed || gate.challengesAhead == 0) noteTry(door, gate.caller.name, !passed);
      // The challenge has failed: the attempt is logged now, before anything
      // more is shown, so a caller who drops the line during the last pause
      // or the farewell screen is on record all the same.
      if (!passed && gate.triesUsed >= gate.maxTries) logIntruder(door, gate);
      if (!passed) {
        at(door, gate.fieldColumn, gate.fieldRow);
        door.setColor(Color::Red);
        door.write("eh? wrong!");
        door.pauseWithoutKeys(3000);
        at(door, gate.fieldColumn, gate.fieldRow);
        door.write(kDots);
      }
    } while (!passed && gate.triesUsed < gate.maxTries);
  } catch (...) {
    typed.assign(typed.size(), '\0');
    // The caller left (or the door was ended) with wrong tries given: that
    // is an attempt all the same, or a guesser could try two passwords a
    // call for ever. The sysop's own end is no attempt.
    if (!passed && gate.triesUsed > 0 && !gate.intruderLogged && !door.sysopEnded()) {
      try {
        logIntruder(door, gate);
      } catch (...) {
      }
    }
    throw;
  }
  typed.assign(typed.size(), '\0');

  if (!passed) ejectIntruder(door, gate);
  // The last password of the level matched: the caller has passed, whatever
  // ends the door from here on (a line dropped while "granted" shows).
  if (gate.challengesAhead == 0) door.admitCaller();
  for (Color colour : {Color::LightGray, Color::DarkGray, Color::Green}) {
    at(door, gate.fieldColumn, gate.fieldRow);
    door.setColor(colour);
    door.write("granted :)");
    door.pauseWithoutKeys(500);
  }
}

void ejectIntruder(Door& door, GateState& gate) {
  recordIntruder(door, gate);
  // The intruder goes back to the BBS with no time left, whether or not the
  // line can be dropped (a local log-on, stdio, a relayed socket, a modem
  // that ignores DTR), and the line is dropped where it can be.
  door.turnAway();
}

void recordIntruder(Door& door, GateState& gate) {
  door.clearScreen();
  door.showFile(gateConfigFile(door, "bye.ans"), false, "");
  if (!gate.intruderLogged) logIntruder(door, gate);
  door.pause(3000);
}

}  // namespace vesk
