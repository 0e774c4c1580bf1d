// The host file system: DOS-style and Linux names mapped onto Linux paths,
// files opened with the access the DOS file mode asks for, and the write
// patterns that keep files shared between nodes consistent without locks
// (one-write appends, atomic replacement, positioned record writes). The
// BBS's directories are shared with other local accounts, so only regular
// files are ever opened and nothing is written through a link at a name.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace vesk::platform {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

bool hasDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

char driveUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A name is written DOS-style when it has a drive letter or a backslash and
// does not start as an absolute Linux path.
bool isDosStyle(std::string_view p) {
  if (!p.empty() && p[0] == '/') return false;
  return hasDriveLetter(p) || p.find('\\') != std::string_view::npos;
}

std::vector<std::string> splitComponents(std::string_view p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && isSeparator(p[i])) ++i;
    size_t start = i;
    while (i < p.size() && !isSeparator(p[i])) ++i;
    if (i > start) parts.emplace_back(p.substr(start, i - start));
  }
  return parts;
}

// Applies "." and ".." to a component list; ".." never climbs above the
// first `floor` components (the drive's root).
void appendNormalised(std::vector<std::string>& out, const std::vector<std::string>& add,
                      size_t floor) {
  for (const auto& c : add) {
    if (c == ".") continue;
    if (c == "..") {
      if (out.size() > floor) out.pop_back();
      continue;
    }
    out.push_back(c);
  }
}

std::string joinLinux(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string s;
  for (const auto& c : parts) {
    s += '/';
    s += c;
  }
  return s;
}

std::string processCwd() {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

// The current directory as a normalised component list.
std::vector<std::string> cwdParts() {
  std::vector<std::string> parts;
  appendNormalised(parts, splitComponents(processCwd()), 0);
  return parts;
}

bool entryExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool isDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of `dir` whose names equal `name` without regard to case:
// none, one (`found` names it), or several, when the name is ambiguous.
enum class Match { kNone, kOne, kSeveral };

Match findIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
  found.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Match::kNone;
  Match match = Match::kNone;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (!sameIgnoringCase(entry, name)) continue;
    // The same name seen again is the same entry (a listing that runs
    // while other nodes add files may return one twice).
    if (match == Match::kOne && entry != found) {
      match = Match::kSeveral;
      break;
    }
    match = Match::kOne;
    found = entry;
  }
  ::closedir(d);
  return match;
}

std::string parentOf(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

std::string lastComponent(const std::string& p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The drive letter whose mapped directory holds `linuxPath`, with the rest
// of the path; nothing when no mapped drive holds it.
std::optional<std::pair<char, std::vector<std::string>>> driveHolding(
    const std::vector<std::string>& linuxParts, const EnvLookup& env) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto dir = env(std::string("VESK_DRIVE_") + letter);
    if (!dir || dir->empty()) continue;
    std::vector<std::string> root;
    appendNormalised(root, splitComponents(*dir), 0);
    if (root.size() > linuxParts.size()) continue;
    bool inside = true;
    for (size_t i = 0; i < root.size() && inside; ++i) inside = root[i] == linuxParts[i];
    if (inside)
      return std::make_pair(letter, std::vector<std::string>(linuxParts.begin() + root.size(),
                                                             linuxParts.end()));
  }
  return std::nullopt;
}

// The lexical absolute Linux form of a name: drive mapped, separators
// unified, "." and ".." applied; not yet matched against the directories.
// Returns 0 or 3 (a drive letter without a mapping).
int lexicalHostPath(const std::string& path, const EnvLookup& env,
                    std::vector<std::string>& parts, size_t& floor) {
  parts.clear();
  floor = 0;
  std::string_view rest(path);
  if (hasDriveLetter(rest)) {
    auto dir = env(std::string("VESK_DRIVE_") + driveUpper(rest[0]));
    if (!dir || dir->empty()) return kErrPathNotFound;
    appendNormalised(parts, splitComponents(*dir), 0);
    floor = parts.size();
    rest.remove_prefix(2);
  } else if (rest.empty() || !isSeparator(rest[0])) {
    parts = cwdParts();
  } else if (rest[0] == '\\') {
    // "\RA\X" names the root of the current drive.
    if (auto drive = driveHolding(cwdParts(), env)) {
      auto dir = env(std::string("VESK_DRIVE_") + drive->first);
      appendNormalised(parts, splitComponents(*dir), 0);
      floor = parts.size();
    }
  }
  appendNormalised(parts, splitComponents(rest), floor);
  return 0;
}

// Matches each component of a name against its directory without regard to
// case. A component that two or more entries answer to (USERS.BBS and
// users.bbs side by side) is ambiguous: the name is refused as access
// denied rather than resolved to either, because one of them may have been
// planted by another account to stand in for the BBS's own file. The
// exception is a spelling that means something: in a Linux-style name, a
// directory that exists exactly as written is that directory (the host's
// node directory, the current directory as the system gives it), and so is
// the last component when the host gave the whole name (`asGiven`). The
// door's own spelling of a file name ("Config.RA") says nothing about
// which twin the BBS wrote, nor does any spelling in a DOS-style name. A
// name that ends with a separator is all directories.
// Components that do not exist keep the spelling given.
int resolve(const std::string& path, const EnvLookup& env, std::string& out,
            bool asGiven = false) {
  out.clear();
  std::vector<std::string> parts;
  size_t floor = 0;
  if (int err = lexicalHostPath(path, env, parts, floor)) return err;
  const bool spellingCounts = !isDosStyle(path);
  // A name that ends with a separator names a directory throughout.
  if (!path.empty() && isSeparator(path.back())) asGiven = true;
  std::string dir;
  bool existing = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    std::string candidate = dir + "/" + c;
    const bool exactFirst = spellingCounts && (i + 1 < parts.size() || asGiven);
    if (existing && exactFirst && entryExists(candidate)) {
      dir = std::move(candidate);
      continue;
    }
    if (existing) {
      std::string found;
      switch (findIgnoringCase(dir.empty() ? "/" : dir, c, found)) {
        case Match::kSeveral:
          out = candidate;
          return kErrAccessDenied;
        case Match::kOne:
          candidate = dir + "/" + found;
          break;
        case Match::kNone:
          existing = entryExists(candidate);
          break;
      }
    }
    dir = std::move(candidate);
  }
  out = dir.empty() ? "/" : dir;
  return 0;
}

// DOS error number for a failed open, create or remove of `hostPath`.
int openError(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT:
      return isDirectory(parentOf(hostPath)) ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    default:
      return kErrAccessDenied;
  }
}

// Opens `host` as a regular file and nothing else. Other local accounts can
// put any kind of entry in the BBS's shared directories, so: the entry is
// looked at first, and a FIFO, device node, socket or directory is refused
// without being opened (opening a device can act on it); O_NONBLOCK keeps a
// FIFO swapped in meanwhile from blocking the open, O_NOCTTY keeps a
// terminal from becoming the door's controlling one, and fstat after the
// open judges what was really opened. With `followLink` false, a symbolic
// link at the name is refused (O_NOFOLLOW). Returns the descriptor, or -1
// with `err` set to the DOS error number.
int openRegular(const std::string& host, int flags, bool followLink, int& err) {
  err = 0;
  struct stat st;
  const int looked = followLink ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
  if (looked == 0 && !S_ISREG(st.st_mode)) {
    err = kErrAccessDenied;
    return -1;
  }
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!followLink) flags |= O_NOFOLLOW;
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat lst;
    // O_NOFOLLOW reports a link at the name as ELOOP: not a path problem.
    if (e == ELOOP && !followLink && ::lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      err = kErrAccessDenied;
    } else {
      err = openError(e, host);
    }
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    err = kErrAccessDenied;
    return -1;
  }
  return fd;
}

int writeError(int err) {
  return (err == EBADF || err == EACCES || err == EPERM || err == EROFS) ? kErrAccessDenied
                                                                          : kErrWriteFailed;
}

// Writes all of `data` at `offset` (or appending when offset < 0).
int writeAll(int fd, const char* data, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t w = offset < 0 ? ::write(fd, data, n) : ::pwrite(fd, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return writeError(errno);
    }
    if (w == 0) return kErrWriteFailed;
    data += w;
    n -= static_cast<size_t>(w);
    if (offset >= 0) offset += w;
  }
  return 0;
}

class HostFile : public File {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override { close(); }

  int read(void* buf, size_t n, size_t& got) override {
    got = 0;
    if (fd_ < 0) return kErrAccessDenied;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
      ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(pos_));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno == EBADF ? kErrAccessDenied : kErrReadPastEnd;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
      pos_ += static_cast<uint64_t>(r);
    }
    return 0;
  }

  int write(const void* buf, size_t n) override {
    if (fd_ < 0) return kErrAccessDenied;
    int err = writeAll(fd_, static_cast<const char*>(buf), n, static_cast<int64_t>(pos_));
    if (err == 0) pos_ += n;
    return err;
  }

  int seek(uint64_t pos) override {
    if (fd_ < 0) return kErrAccessDenied;
    pos_ = pos;
    return 0;
  }

  uint64_t size() override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  int close() override {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : kErrWriteFailed;
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

class HostLock : public FileLockHandle {
 public:
  explicit HostLock(int fd) : fd_(fd) {}
  ~HostLock() override { ::close(fd_); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  int fd_;
};

class HostFileSystem : public FileSystem {
 public:
  explicit HostFileSystem(EnvLookup env) : env_(std::move(env)) {}

  int open(const std::string& path, uint8_t fileMode, std::unique_ptr<File>& out,
           Links links) override {
    out.reset();
    int flags;
    switch (fileMode & 0x07) {
      case kAccessRead: flags = O_RDONLY; break;
      case kAccessWrite: flags = O_WRONLY; break;
      case kAccessReadWrite: flags = O_RDWR; break;
      default: return kErrAccessDenied;
    }
    std::string host;
    if (int err = resolve(path, env_, host, given(path))) return err;
    // Only a file opened to be read may be reached through a link.
    const bool follow = flags == O_RDONLY && links == Links::kFollow;
    int err = 0;
    int fd = openRegular(host, flags, follow, err);
    if (fd < 0) return err;
    out = std::make_unique<HostFile>(fd);
    return 0;
  }

  int create(const std::string& path, std::unique_ptr<File>& out) override {
    out.reset();
    std::string host;
    if (int err = resolve(path, env_, host, given(path))) return err;
    int err = 0;
    int fd = openRegular(host, O_RDWR | O_CREAT | O_TRUNC, false, err);
    if (fd < 0) return err;
    out = std::make_unique<HostFile>(fd);
    return 0;
  }

  int append(const std::string& path, std::string_view data) override {
    std::string host;
    if (int err = resolve(path, env_, host, given(path))) return err;
    int err = 0;
    int fd = openRegular(host, O_WRONLY | O_APPEND | O_CREAT, false, err);
    if (fd < 0) return err;
    // One write(2) with O_APPEND: the kernel places the whole line at the
    // end, so lines of two nodes never interleave.
    err = writeAll(fd, data.data(), data.size(), -1);
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = kErrWriteFailed;
    return err;
  }

  int tryLock(const std::string& path, std::unique_ptr<FileLockHandle>& out) override {
    out.reset();
    std::string host;
    if (int err = resolve(path + ".lck", env_, host, given(path))) return err;
    int err = 0;
    const int fd = openRegular(host, O_RDWR | O_CREAT, false, err);
    if (fd < 0) return err;
    // flock(2): the lock belongs to this open of the file, so two locks in
    // one process exclude each other as two processes' do, and closing the
    // descriptor (or the process ending) lets it go.
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      const int e = errno;
      ::close(fd);
      return e == EWOULDBLOCK ? kErrSharingViolation : kErrAccessDenied;
    }
    out = std::make_unique<HostLock>(fd);
    return 0;
  }

  int replace(const std::string& path, std::string_view data) override {
    std::string host;
    if (int err = resolve(path, env_, host, given(path))) return err;
    // The name itself is replaced, whatever entry it is: a link planted there
    // is replaced by the new file, never followed to the file it points at.
    std::string dir = parentOf(host);
    if (!isDirectory(dir)) return kErrPathNotFound;
    struct stat old;
    const bool hadOld = ::lstat(host.c_str(), &old) == 0;
    if (hadOld && S_ISDIR(old.st_mode)) return kErrAccessDenied;
    // Only a regular file's permissions carry over; a planted entry's do not.
    const bool keepMode = hadOld && S_ISREG(old.st_mode);

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = dir + "/." + lastComponent(host) + "." + std::to_string(::getpid()) + "." +
             std::to_string(counter++) + ".tmp";
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) return openError(errno, temp);
    }
    if (fd < 0) return kErrAccessDenied;
    if (keepMode) (void)::fchmod(fd, old.st_mode & 0777);
    int err = writeAll(fd, data.data(), data.size(), -1);
    if (err == 0 && ::fsync(fd) != 0) err = kErrWriteFailed;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = kErrWriteFailed;
    if (err == 0 && ::rename(temp.c_str(), host.c_str()) != 0) err = openError(errno, host);
    if (err != 0) {
      ::unlink(temp.c_str());
      return err;
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
    return 0;
  }

  int rename(const std::string& from, const std::string& to) override {
    std::string hostFrom, hostTo;
    if (int err = resolve(from, env_, hostFrom, given(from))) return err;
    if (int err = resolve(to, env_, hostTo, given(to))) return err;
    if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
      const int e = errno;
      return openError(e, entryExists(hostFrom) ? hostTo : hostFrom);
    }
    return 0;
  }

  int remove(const std::string& path) override {
    std::string host;
    if (int err = resolve(path, env_, host, given(path))) return err;
    if (::unlink(host.c_str()) != 0) return openError(errno, host);
    return 0;
  }

  bool exists(const std::string& path) override {
    if (path.empty()) return false;
    std::string host;
    const int err = resolve(path, env_, host, given(path));
    // An ambiguous name is there (twice): the open that follows refuses it,
    // where a missing file might be skipped.
    if (err == kErrAccessDenied) return true;
    return err == 0 && entryExists(host);
  }

  void takeAsGiven(const std::string& path) override { asGiven_.insert(path); }

  std::string currentDir() override { return processCwd(); }

  int changeDir(const std::string& path) override {
    // A directory the door changes to is one the system or the host named.
    std::string host;
    if (int err = resolve(path, env_, host, true)) return err;
    if (::chdir(host.c_str()) != 0) {
      return (errno == EACCES || errno == EPERM) ? kErrAccessDenied : kErrPathNotFound;
    }
    return 0;
  }

  std::string fullPath(const std::string& path) override {
    auto linuxForm = [&] {
      std::vector<std::string> parts;
      size_t floor = 0;
      if (lexicalHostPath(path, env_, parts, floor) != 0) return path;
      return joinLinux(parts);
    };
    if (!isDosStyle(path)) return linuxForm();
    char letter;
    std::vector<std::string> within;
    std::string_view rest(path);
    if (hasDriveLetter(rest)) {
      letter = driveUpper(rest[0]);
      rest.remove_prefix(2);
      if (rest.empty() || !isSeparator(rest[0])) {
        // "C:NAME": relative to the current directory when it lies on that
        // drive, else to the drive's root.
        auto drive = driveHolding(cwdParts(), env_);
        if (drive && drive->first == letter) within = drive->second;
      }
    } else {
      auto drive = driveHolding(cwdParts(), env_);
      if (!drive) {
        // The current directory is on no mapped drive: there is no honest
        // DOS form, so give the Linux one.
        return linuxForm();
      }
      letter = drive->first;
      if (rest.empty() || !isSeparator(rest[0])) within = drive->second;
    }
    appendNormalised(within, splitComponents(rest), 0);
    std::string out(1, letter);
    out += ":\\";
    for (size_t i = 0; i < within.size(); ++i) {
      if (i > 0) out += '\\';
      out += within[i];
    }
    return out;
  }

  std::string hostPath(const std::string& path) override {
    std::string host;
    if (resolve(path, env_, host, given(path)) != 0) return {};
    return host;
  }

 private:
  bool given(const std::string& path) const { return asGiven_.count(path) != 0; }

  EnvLookup env_;
  std::set<std::string> asGiven_;  // names the host gave (takeAsGiven)
};

}  // namespace

std::unique_ptr<FileSystem> makeHostFileSystem(EnvLookup env) {
  return std::make_unique<HostFileSystem>(std::move(env));
}

std::string mapHostPath(const std::string& path, const EnvLookup& env) {
  std::string host;
  if (resolve(path, env, host) != 0) return {};
  return host;
}

}  // namespace vesk::platform
