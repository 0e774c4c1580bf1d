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
// The RemoteAccess system directory the environment names (ELEBBS, else
// RA; see core/bbs_system.h), ending with a separator; empty for none.
std::string raSystemDirOf(Runtime& rt);
// Whether the BBS's file `name` is in the current directory or in the
// system directory the environment names.
bool raSystemFileExists(Runtime& rt, const std::string& name);
void loadRaConfig(Runtime& rt);
void readExitInfo(Runtime& rt);
void readNodeInfo(Runtime& rt);
}  // namespace vesk
