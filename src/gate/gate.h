// The intruder gate: the program's own logic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/records.h"

namespace vesk {
struct Runtime;
class TextReader;

struct GateState {
  bool alwaysCheck = false;
  uint8_t maskChar = '*';
  uint16_t fieldColumn = 1, fieldRow = 1;
  uint16_t maxTries = 3;
  uint16_t triesUsed = 0;
  // The failed challenge's line is in the intruder log already.
  bool intruderLogged = false;
  // The caller passed every challenge of their level (or met none). Set the
  // moment the last password matched, before "granted" is shown.
  bool passed = false;
  // Challenges of the caller's level still to come after the current one.
  uint16_t challengesAhead = 0;
  // The caller was hung up (or the line held) already because the record
  // could not be written ahead: the end has nothing more to do.
  bool keptOff = false;
  // The sysop ended the session at the console (quit, hang-up, lock-out).
  bool sysopEnded = false;
  // Set when the command line held something the program does not
  // understand: the gate then ends at once as on a start-up error.
  std::string commandLineError;
  std::string raDir;
  RaConfigRecord gateRaConfig;
  RaUserRecord callerRecord;
};

// The program's main flow after the runtime's initialisation (the program's
// main runs detectMultitasker and initRuntime first); returns only by ending
// the program (DoorExit).
[[noreturn]] void gateMain(Runtime& rt, GateState& gate);
void gateSetup(Runtime& rt, GateState& gate);
void lookUpCaller(Runtime& rt, GateState& gate);
void checkLevelPasswords(Runtime& rt, GateState& gate);
void showGateBanner(Runtime& rt);
std::string twoDigit(uint16_t n);
void challengeCaller(Runtime& rt, GateState& gate, const std::string& password);
void ejectIntruder(Runtime& rt, GateState& gate);
void recordIntruder(Runtime& rt, GateState& gate);
// One request to lower DTR on the caller's port (a socket is shut down).
void lowerDtr(Runtime& rt);

// The caller's name and connection speed as the gate judges them: from the
// caller's USERON.BBS record, or from EXITINFO.BBS when USERON.BBS held none
// (a missing record must not make a remote caller look local).
std::string gateCallerName(const Runtime& rt);
uint16_t gateCallerBaud(const Runtime& rt);

// Reading tolvarin.cfg. A number: characters of code 32 or less are skipped
// (across lines), the next run of others (at most 32) is its text, decimal
// with an optional sign or "$" hexadecimal, low 16 bits kept; the end of the
// file before any text gives 0; any other text is the fatal error 106. The
// rest of the number's line is skipped.
uint16_t readGateNumber(TextReader& reader);
// Lines 1 to 4: alwaysCheck, maskChar, fieldColumn, fieldRow.
void readGateSettings(TextReader& reader, GateState& gate);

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
