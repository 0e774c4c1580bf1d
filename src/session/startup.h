// The session's start: runtime initialisation and door open.
#pragma once

#include <string>

namespace vesk {
struct Runtime;
void initRuntime(Runtime& rt);
// Installs the calls the lower subsystems make to the upper ones (display
// files, commands, the status line, node messages, the key input) in
// rt.hooks; initRuntime
// does this, and so must anything else that sets a Runtime up.
void connectSubsystems(Runtime& rt);
void openDoor(Runtime& rt);
void detectBbs(Runtime& rt);
bool bbsFileExists(Runtime& rt, const std::string& name, const std::string& envVar);
void loadRaConfig(Runtime& rt);
void readExitInfo(Runtime& rt);
void readNodeInfo(Runtime& rt);
}  // namespace vesk
