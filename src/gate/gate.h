// The intruder gate: the program's own logic, on the public door API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gate/gate_config.h"
#include "vesk/vesk.h"

namespace vesk {

struct GateState {
  bool alwaysCheck = false;
  uint8_t maskChar = '*';
  uint16_t fieldColumn = 1, fieldRow = 1;
  uint16_t maxTries = 3;
  uint16_t triesUsed = 0;
  // The failed challenge's line is in the intruder log already.
  bool intruderLogged = false;
  // The record went back with no time ahead of the first try.
  bool heldBack = false;
  // Challenges of the caller's level still to come after the current one.
  uint16_t challengesAhead = 0;
  // Set when the command line held something the program does not
  // understand: the gate then ends at once as on a start-up error.
  std::string commandLineError;
  std::string raDir;
  BbsConfig bbsConfig;
  // The caller as the BBS's user file knows them.
  UserEntry caller;
};

// The door's body: the gate's main flow, run by runDoor with
// DoorOptions::checksCaller, so every end before the caller passed keeps
// them off the BBS. Returns only by ending the door.
[[noreturn]] void gateMain(Door& door, GateState& gate);
void gateSetup(Door& door, GateState& gate);
void lookUpCaller(Door& door, GateState& gate);
void checkLevelPasswords(Door& door, GateState& gate);
void showGateBanner(Door& door);
std::string twoDigit(uint16_t n);
void challengeCaller(Door& door, GateState& gate, const std::string& password);
[[noreturn]] void ejectIntruder(Door& door, GateState& gate);
void recordIntruder(Door& door, GateState& gate);

// A number in tolvarin.cfg that is no number ends the door with this error.
inline constexpr int kErrBadNumber = 106;
// Lines 1 to 4 of a reading of tolvarin.cfg into the gate's state:
// alwaysCheck, maskChar, fieldColumn, fieldRow; false when the column or
// the row is no number.
bool takeGateSettings(const GateConfigText& config, GateState& gate);

// Compares a typed password with the stored one in time that does not depend
// on where they differ.
bool samePassword(std::string_view typed, std::string_view password);

// Text for a log line from outside (the user file, the command line): a
// control character in it must not start a line of its own.
std::string logSafe(std::string_view text);

// The intruder log's line (without its line end) for a date and time.
std::string intruderLogLine(const GateState& gate, int dayOfWeek, int month, int day, int hour,
                            int minute);
}  // namespace vesk
