// The door's side of the BBS's multi-node files: messages other nodes leave
// for this node (taken over here, shown by input/node_messages), the line
// that tells them what this caller does, the system log, the sysop's paging
// switch and the security limits. Every file is
// opened, used and closed within one operation, since other nodes and the BBS
// may open it at any moment.
#include "bbsfiles/node_files.h"

#include <algorithm>

#include "bbsfiles/datetime_text.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "util/strings.h"

namespace vesk {

namespace {

constexpr size_t kUserDoesLength = 70;
constexpr size_t kLogTextLength = 255;
// Other nodes' messages are read up to this much; anything more is dropped.
constexpr size_t kNodeMessageLimit = 64 * 1024;
// PAGESTAT.RA is one short line; no more of it is read.
constexpr size_t kPageStateLimit = 256;

// Baud rates with a download limit of their own in LIMITS.RA, in the order of
// the record's entries; any other non-zero rate takes the entry after them.
constexpr uint16_t kLimitBauds[] = {300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 16800, 19200};

std::string nodeText(const Runtime& rt) { return numText(rt.session.nodeNumber); }

// Where the node files live: the BBS's semaphore directory when it names one,
// else the system directory.
std::string nodeDir(const Runtime& rt) {
  std::string sem = rt.session.raConfig.semaphorePath();
  if (!trim(sem).empty()) return withBackslash(sem);
  return rt.session.raSystemDir;
}

std::string nodeMessagePath(const Runtime& rt) {
  return nodeDir(rt) + "NODE" + nodeText(rt) + ".RA";
}

// The private name a node message file is moved to while it is shown, in
// the same directory.
std::string takenMessagePath(const Runtime& rt) {
  return nodeDir(rt) + "NODE" + nodeText(rt) + ".SHW";
}

std::string userDoesPath(const Runtime& rt) { return nodeDir(rt) + "UserDoes." + nodeText(rt); }

std::string pageStatePath(const Runtime& rt) { return rt.session.raSystemDir + "PageStat.RA"; }

// Runs a file-system call with fileMode set to the sharing the runtime asks
// for, putting it back to the default right after, as every shared open does.
template <class F>
int withFileMode(Runtime& rt, uint8_t mode, F&& call) {
  rt.session.fileMode = mode;
  int err = call();
  rt.session.fileMode = kModeDefault;
  return err;
}

// The log file for this node: "*N" in the configured path stands for the
// node number. DOS-style paths are upper-cased as the BBS does; a Linux path
// keeps its spelling, since it names the same file the BBS writes.
std::string logFilePath(const Runtime& rt) {
  std::string raw = trim(rt.session.raConfig.logPath());
  if (raw.empty()) return raw;
  const bool linuxPath = isLinuxPath(raw);
  std::string path = linuxPath ? raw : upperCase(raw);
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '*' && (path[i + 1] == 'N' || (linuxPath && path[i + 1] == 'n'))) {
      path.replace(i, 2, nodeText(rt));
      break;
    }
  }
  return path;
}

}  // namespace

bool takeNodeMessages(Runtime& rt, std::string& text) {
  // The file is taken over first: moved to a private name, then read (and
  // shown and deleted by the caller). Messages other nodes leave meanwhile
  // go to a fresh file under the node's name, for the next showing, instead
  // of being deleted unseen. What cannot be taken over is not shown.
  const std::string path = takenMessagePath(rt);
  if (rt.env.files().rename(nodeMessagePath(rt), path) != 0) return false;
  // The node directory is shared with other local accounts: whatever was
  // planted under the name is only ever read if it is a regular file, never
  // through a link, and only so far.
  std::unique_ptr<platform::File> f =
      openShared(rt, path, kModeReadDenyNone, platform::Links::kRefuse);
  if (!f) {
    rt.env.files().remove(path);
    return false;
  }
  bool cut = false;
  if (int err = readAllText(*f, text, kNodeMessageLimit, &cut); err != 0) fatalError(err);
  f->close();
  f.reset();
  if (cut) writeLog(rt, "Node message file longer than 64 KiB: the rest was dropped.");
  return true;
}

void removeTakenNodeMessages(Runtime& rt) {
  // Deleting the file can fail (another node holds it); it no longer has
  // the node's name, so no later showing finds it again, and the next
  // take-over replaces it.
  rt.env.files().remove(takenMessagePath(rt));
}

void writeUserDoes(Runtime& rt, std::string_view text) {
  if (!rt.session.raConfig.multiLine()) return;
  std::string line(text.substr(0, std::min(text.size(), kUserDoesLength)));
  line += "\r\n";
  const std::string path = userDoesPath(rt);
  // Replaced whole, so another node reading it never sees a half-written line.
  withFileMode(rt, kModeWriteDenyAll, [&] { return rt.env.files().replace(path, line); });
}

void deleteUserDoes(Runtime& rt) { rt.env.files().remove(userDoesPath(rt)); }

void writeLog(Runtime& rt, std::string_view text) {
  const std::string path = logFilePath(rt);
  if (path.empty()) return;
  const std::string body(text.substr(0, std::min(text.size(), kLogTextLength)));
  // One reading of the clock for the date and the time: read apart, they
  // could straddle midnight.
  const platform::DateTime now = rt.env.clock().now();
  const std::string time = timeText(now, true, false);
  std::string line = "> ";
  if (rt.session.raConfig.compactLog()) {
    line += time + "  " + body;
  } else {
    std::string date = dateText(rt, todayText(now), 4).substr(0, 6);
    line += date + " " + time + " RA" + padLeft(nodeText(rt), 2, '0') + " " + body;
  }
  line += "\r\n";
  // One write per line, so lines of two nodes never interleave; a log that
  // cannot be written loses this line and nothing else.
  withFileMode(rt, kModeReadWriteDenyWrite, [&] { return rt.env.files().append(path, line); });
}

uint8_t readPageState(Runtime& rt) {
  constexpr uint8_t kPagingHours = 1;
  std::unique_ptr<platform::File> f = openShared(rt, pageStatePath(rt), kModeReadDenyWrite);
  if (!f) return kPagingHours;
  std::string content;
  if (int err = readAllText(*f, content, kPageStateLimit); err != 0) fatalError(err);
  f->close();
  TextReader reader(std::move(content));
  std::string line = reader.readLine(255);
  size_t start = line.find_first_not_of(' ');
  int32_t value = 0;
  if (start == std::string::npos || !parseNumber(std::string_view(line).substr(start), value)) {
    return kPagingHours;
  }
  // A number counts by its low byte (258 is 2); of that only the three known
  // states count, anything else means the paging hours.
  const uint8_t state = static_cast<uint8_t>(value & 0xFF);
  if (state < 1 || state > 3) return kPagingHours;
  return state;
}

void writePageState(Runtime& rt, uint8_t state) {
  const std::string path = pageStatePath(rt);
  const std::string text = numText(state) + "\r\n";
  // Replaced atomically: a reader on another node sees the old or the new
  // state, never an empty file.
  int err = withFileMode(rt, kModeWriteDenyAll, [&] { return rt.env.files().replace(path, text); });
  if (err != 0) fatalError(err);
}

bool pagingAllowed(Runtime& rt) {
  // One reading of the clock for the day and the time of day.
  const platform::DateTime clock = rt.env.clock().now();
  const int weekday = clock.dayOfWeek;
  switch (readPageState(rt)) {
    case 2: return false;
    case 3: return true;
    default: break;
  }
  const std::string start = rt.session.raConfig.pageStart(weekday);
  const std::string end = rt.session.raConfig.pageEnd(weekday);
  const std::string now = timeText(clock, false, false);
  // Plain text comparisons of hh:mm; both ends are exclusive.
  if (start < end) return now > start && now < end;
  return now > start || now < end;
}

void applyLimits(Runtime& rt, uint16_t level) {
  ExitInfoRecord& info = rt.session.exitInfo;
  std::unique_ptr<platform::File> f =
      openShared(rt, rt.session.startDir + "LIMITS.RA", kModeReadDenyWrite);
  if (!f) f = openShared(rt, rt.session.raSystemDir + "LIMITS.RA", kModeReadDenyWrite);
  if (f) {
    LimitsRecord best;
    LimitsRecord rec;
    for (;;) {
      size_t got = 0;
      if (int err = readUpTo(*f, rec.data(), LimitsRecord::kSize, &got); err != 0) {
        fatalError(err);
      }
      // A short last record (a file cut off mid-write) is not a level.
      if (got < LimitsRecord::kSize) break;
      if (rec.security() > best.security() && rec.security() <= level) best = rec;
    }
    f->close();

    const int32_t used = info.minutesUsed();
    const int32_t daily = best.dailyTime();
    int32_t left = (used < 0 || used < daily) ? daily - used : 1;
    info.setMinutesLeft(static_cast<uint16_t>(std::min<int32_t>(left, 0xFFFF)));

    const uint16_t baud = info.baud();
    uint16_t limit = best.downloadLimit(10);
    if (baud == 0) {
      limit = best.localDownload();
    } else {
      for (int k = 0; k < 10; ++k) {
        if (baud == kLimitBauds[k]) limit = best.downloadLimit(k);
      }
    }
    info.setDownloadLimit(limit);
  }
  info.setSecurity(level);
}

}  // namespace vesk
