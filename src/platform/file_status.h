// What a directory entry is, without following links, and the unusual
// entries of a directory: for the installation check, which looks at the
// shared directories the way another local account could have left them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

enum class EntryKind { kMissing, kRegular, kDirectory, kSymlink, kFifo, kDevice, kSocket, kOther };

struct EntryStatus {
  EntryKind kind = EntryKind::kMissing;
  uint32_t mode = 0;       // permission bits (07777)
  uint64_t size = 0;
  std::string linkTarget;  // for a symbolic link
  // Why the entry could not be looked at (errno; kind is then kMissing):
  // ENOENT when it is not there, EACCES when a directory on the way keeps
  // this process out.
  int error = 0;
};

// The entry itself (lstat): a link is reported as a link.
EntryStatus entryStatus(const std::string& path);

// What a link finally points to (stat); the entry itself when it is none.
EntryStatus targetStatus(const std::string& path);

// Whether this process may write to the entry (effective ids).
bool writableByUs(const std::string& path);

struct DirEntry {
  std::string name;
  EntryStatus status;
};

// The entries of `dir` that are neither regular files nor directories
// (links, FIFOs, device nodes, sockets), in name order, at most `max` of
// them; `total` (when given) receives how many there are.
std::vector<DirEntry> unusualEntries(const std::string& dir, size_t max, size_t* total = nullptr);

// The names of `dir` that differ only in case (USERS.BBS, users.bbs), one
// group each, in name order: the door refuses a name two entries answer to.
std::vector<std::vector<std::string>> caseDuplicates(const std::string& dir);

// What keeps this process (effective ids) from reading `path`: the first
// directory on the way it may not search, else the entry itself when it
// may not read it; nothing when neither is so.
struct AccessBlock {
  std::string path;  // a directory ends with a separator
  uint32_t mode = 0;
  std::string owner, group;  // names, or the numbers when unnamed
};
std::optional<AccessBlock> accessBlock(const std::string& path);

// The account this process acts as, "name (uid N)": whose rights the checks
// of writability stand for.
std::string effectiveUser();

// A short name for a kind: "a symbolic link", "a FIFO", ...
const char* kindName(EntryKind kind);

}  // namespace vesk::platform
