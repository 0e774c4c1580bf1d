// The session's start: runtime initialisation and door open.
#pragma once

#include <string>

namespace vesk {
struct Runtime;
void initRuntime(Runtime& rt);
void openDoor(Runtime& rt);
void detectBbs(Runtime& rt);
bool bbsFileExists(Runtime& rt, const std::string& name, const std::string& envVar);
void loadRaConfig(Runtime& rt);
void readExitInfo(Runtime& rt);
void readNodeInfo(Runtime& rt);
}  // namespace vesk
