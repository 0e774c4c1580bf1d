// Entry status and directory scans on Linux.
#include "platform/file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace vesk::platform {
namespace {

// A directory holding more entries than this is not scanned further.
constexpr size_t kScanLimit = 100000;

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::kDevice;
  if (S_ISSOCK(mode)) return EntryKind::kSocket;
  return EntryKind::kOther;
}

EntryStatus statusAt(int dirFd, const char* name, int flags = AT_SYMLINK_NOFOLLOW) {
  EntryStatus st;
  struct stat sb {};
  if (::fstatat(dirFd, name, &sb, flags) != 0) {
    st.error = errno;
    return st;
  }
  st.kind = kindOf(sb.st_mode);
  st.mode = static_cast<uint32_t>(sb.st_mode & 07777);
  st.size = static_cast<uint64_t>(sb.st_size);
  if (st.kind == EntryKind::kSymlink) {
    char target[4096];
    const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target);
    if (n > 0) st.linkTarget.assign(target, static_cast<size_t>(n));
  }
  return st;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Calls `each` with the descriptor of `dir` and every entry's name but "."
// and "..", at most kScanLimit entries; a link at `dir` is not followed and
// a directory that cannot be opened has no entries.
template <class Each>
void forEachEntry(const std::string& dir, Each&& each) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::unique_ptr<DIR, DirCloser> d(fd >= 0 ? ::fdopendir(fd) : nullptr);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return;
  }
  size_t seen = 0;
  while (const dirent* e = ::readdir(d.get())) {
    if (++seen > kScanLimit) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    each(::dirfd(d.get()), e->d_name);
  }
}

}  // namespace

EntryStatus entryStatus(const std::string& path) {
  if (path.empty()) return {};
  return statusAt(AT_FDCWD, path.c_str());
}

EntryStatus targetStatus(const std::string& path) {
  if (path.empty()) return {};
  return statusAt(AT_FDCWD, path.c_str(), 0);
}

bool writableByUs(const std::string& path) {
  return !path.empty() && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::vector<DirEntry> unusualEntries(const std::string& dir, size_t max, size_t* total) {
  std::vector<DirEntry> found;
  size_t count = 0;
  forEachEntry(dir, [&](int dirFd, const char* name) {
    EntryStatus st = statusAt(dirFd, name);
    if (st.kind == EntryKind::kRegular || st.kind == EntryKind::kDirectory ||
        st.kind == EntryKind::kMissing) {
      return;
    }
    ++count;
    found.push_back({name, std::move(st)});
  });
  std::sort(found.begin(), found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  if (found.size() > max) found.resize(max);
  if (total) *total = count;
  return found;
}

std::vector<std::vector<std::string>> caseDuplicates(const std::string& dir) {
  std::map<std::string, std::vector<std::string>> byFolded;
  forEachEntry(dir, [&](int, const char* name) {
    std::string folded = name;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    byFolded[folded].push_back(name);
  });
  std::vector<std::vector<std::string>> groups;
  for (auto& [folded, names] : byFolded) {
    if (names.size() < 2) continue;
    std::sort(names.begin(), names.end());
    groups.push_back(std::move(names));
  }
  return groups;
}

namespace {

std::optional<std::string> userName(uid_t uid) {
  passwd entry {};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return std::string(found->pw_name);
  }
  return std::nullopt;
}

std::string groupName(gid_t gid) {
  group entry {};
  group* found = nullptr;
  char buf[4096];
  if (::getgrgid_r(gid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

}  // namespace

std::optional<AccessBlock> accessBlock(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  auto blockAt = [](const std::string& at, bool dir) -> std::optional<AccessBlock> {
    struct stat sb {};
    const std::string name = dir && at.size() > 1 ? at.substr(0, at.size() - 1) : at;
    if (::stat(name.c_str(), &sb) != 0) return std::nullopt;
    return AccessBlock{at, static_cast<uint32_t>(sb.st_mode & 07777),
                       userName(sb.st_uid).value_or(std::to_string(sb.st_uid)),
                       groupName(sb.st_gid)};
  };
  // Each directory on the way, from the root down.
  for (size_t slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash + 1);
    if (::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) {
      return errno == EACCES ? blockAt(dir, true) : std::nullopt;
    }
  }
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return blockAt(path, false);
  }
  return std::nullopt;
}

std::string effectiveUser() {
  const uid_t uid = ::geteuid();
  const std::string id = "uid " + std::to_string(uid);
  const auto name = userName(uid);
  return name ? *name + " (" + id + ")" : id;
}

const char* kindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kMissing: return "missing";
    case EntryKind::kRegular: return "a regular file";
    case EntryKind::kDirectory: return "a directory";
    case EntryKind::kSymlink: return "a symbolic link";
    case EntryKind::kFifo: return "a FIFO";
    case EntryKind::kDevice: return "a device node";
    case EntryKind::kSocket: return "a socket";
    case EntryKind::kOther: return "not a regular file";
  }
  return "not a regular file";
}

}  // namespace vesk::platform
