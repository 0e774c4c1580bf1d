// The file system of the host (Linux), with DOS path mapping: drive letters
// through VESK_DRIVE_<letter>, backslashes as separators, every component
// matched without regard to case.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vesk::platform {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

std::unique_ptr<FileSystem> makeHostFileSystem(EnvLookup env);

// Maps a DOS-style or Linux path to an absolute host path, resolving each
// existing component case-insensitively; components that do not exist keep
// the spelling given. Relative names resolve against the current directory.
// Empty when the name's drive letter has no VESK_DRIVE_<letter> mapping, or
// when a component is ambiguous (two entries differ from it only in case).
std::string mapHostPath(const std::string& path, const EnvLookup& env);

}  // namespace vesk::platform
