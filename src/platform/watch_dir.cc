#include "platform/watch_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesk::platform::watch_dir {

std::string location(const GetEnv& getEnv, uid_t uid) {
  auto set = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> v = getEnv(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  if (auto dir = set("VESK_WATCH_DIR")) return *dir;
  if (auto runtime = set("XDG_RUNTIME_DIR")) {
    std::string dir = *runtime;
    if (dir.back() != '/') dir += '/';
    return dir + "vesk";
  }
  return "/tmp/vesk-" + std::to_string(uid);
}

std::string problem(const std::string& dir, uid_t uid, bool create) {
  if (dir.empty()) return "no directory named";
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return std::strerror(errno);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::string("cannot be made: ") + std::strerror(errno);
    }
    if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != uid) {
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not " + std::to_string(uid);
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("it is open to others (mode ") + mode + ", wants 0700)";
  }
  return {};
}

std::string socketPath(const std::string& dir, unsigned node) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + "node" + std::to_string(node);
}

std::optional<unsigned> nodeOfName(const std::string& name) {
  if (name.size() < 5 || name.size() > 7 || name.compare(0, 4, "node") != 0) return std::nullopt;
  if (name[4] == '0') return std::nullopt;
  unsigned n = 0;
  for (size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (n < 1 || n > 255) return std::nullopt;
  return n;
}

}  // namespace vesk::platform::watch_dir
