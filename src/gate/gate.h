// The intruder gate: the program's own logic.
#pragma once

#include <cstdint>
#include <string>

#include "session/records.h"

namespace vesk {
struct Runtime;

struct GateState {
  bool alwaysCheck = false;
  uint8_t maskChar = '*';
  uint16_t fieldColumn = 1, fieldRow = 1;
  uint16_t maxTries = 3;
  uint16_t triesUsed = 0;
  std::string raDir;
  RaConfigRecord gateRaConfig;
  RaUserRecord callerRecord;
};

// The program's main flow; returns only by ending the program (DoorExit).
[[noreturn]] void gateMain(Runtime& rt, GateState& gate);
void gateSetup(Runtime& rt, GateState& gate);
void lookUpCaller(Runtime& rt, GateState& gate);
void checkLevelPasswords(Runtime& rt, GateState& gate);
void showGateBanner(Runtime& rt);
std::string twoDigit(uint16_t n);
void challengeCaller(Runtime& rt, GateState& gate, const std::string& password);
void ejectIntruder(Runtime& rt, GateState& gate);
void recordIntruder(Runtime& rt, GateState& gate);
}  // namespace vesk
