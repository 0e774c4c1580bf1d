// Wrong tries counted across calls in tolvarin.try.
#include "gate/guess_record.h"

#include "gate/gate.h"
#include "gate/gate_paths.h"

namespace vesk {
namespace {

std::string statePath(const Door& door) { return gateStateFile(door); }

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Event {
  int64_t seconds = 0;
  bool wrongTry = false;
  std::string_view name;
};

// One line "<seconds> <mark> <name>"; false for anything else.
bool parseEvent(std::string_view line, Event& e) {
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos || space > 18) return false;
  if (line.size() < space + 4 || line[space + 2] != ' ') return false;
  int64_t value = 0;
  for (size_t i = 0; i < space; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    value = value * 10 + (line[i] - '0');
  }
  const char mark = line[space + 1];
  if (mark != '-' && mark != '+') return false;
  e.seconds = value;
  e.wrongTry = mark == '-';
  e.name = line.substr(space + 3);
  return true;
}

// Calls f(line, event) for each readable line, without its line end.
template <class F>
void forEachEvent(std::string_view events, F&& f) {
  size_t at = 0;
  while (at < events.size()) {
    size_t end = events.find('\n', at);
    if (end == std::string_view::npos) end = events.size();
    std::string_view line = events.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Event e;
    if (parseEvent(line, e)) f(line, e);
    at = end + 1;
  }
}

// A user's name as the count compares it: letters in either case and any
// run of blanks are the same, blanks at either end are none. (A tab is
// never in a line: it is noted as "?".)
std::string userKey(std::string_view name) {
  std::string key;
  bool blank = false;
  for (char c : name) {
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !key.empty()) key.push_back(' ');
    blank = false;
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return key;
}

bool withinTheHour(const Event& e, int64_t now) {
  return e.seconds <= now && now - e.seconds < kGuessWindowSeconds;
}

// The lines of a file's last kGuessReadBytes, from the first whole line in
// them: one byte more is asked for, which tells a file that was longer.
std::string wholeLines(std::optional<std::string> tail) {
  if (!tail) return {};
  if (tail->size() > kGuessReadBytes) {
    const size_t firstLine = tail->find('\n');
    tail->erase(0, firstLine == std::string::npos ? tail->size() : firstLine + 1);
  }
  return std::move(*tail);
}

// The events in the state file; empty when it cannot be read. A link at
// the name is not used: another account may have planted one.
std::string readEvents(Door& door, const std::string& path) {
  return wholeLines(door.readFileTail(path, kGuessReadBytes + 1));
}

int64_t nowSeconds(Door& door) { return secondsOf(door.now()); }

}  // namespace

int64_t secondsOf(const DateTime& when) {
  return daysFromCivil(when.year, when.month, when.day) * 86400 + when.hour * 3600 +
         when.minute * 60 + when.second;
}

std::string guessLine(int64_t seconds, bool wrongTry, std::string_view name) {
  return std::to_string(seconds) + (wrongTry ? " - " : " + ") + logSafe(name) + "\r\n";
}

int recentWrongTries(std::string_view events, std::string_view name, int64_t now) {
  int count = 0;
  const std::string user = userKey(name);
  forEachEvent(events, [&](std::string_view, const Event& e) {
    if (!withinTheHour(e, now) || userKey(e.name) != user) return;
    count = e.wrongTry ? count + 1 : 0;
  });
  return count;
}

std::string recentEvents(std::string_view events, int64_t now) {
  std::string kept;
  forEachEvent(events, [&](std::string_view line, const Event& e) {
    if (!withinTheHour(e, now)) return;
    kept.append(line);
    kept += "\r\n";
  });
  return kept;
}

int wrongTriesWithinTheHour(Door& door, std::string_view name) {
  return recentWrongTries(readEvents(door, statePath(door)), logSafe(name), nowSeconds(door));
}

void noteTry(Door& door, std::string_view name, bool wrongTry) {
  const std::string path = statePath(door);
  const int64_t now = nowSeconds(door);
  // A write cut short leaves a last line without its end: the event starts
  // a line of its own rather than run on from it. (Another node's event
  // appended meanwhile ends with a line end, so at worst a blank line is
  // left, which the reading skips.)
  std::string line = guessLine(now, wrongTry, name);
  if (const auto last = door.readFileTail(path, 1); last && !last->empty() && last->back() != '\n') {
    line.insert(0, "\r\n");
  }
  if (int error = 0; !door.appendToFile(path, line, &error)) {
    // The try is lost to the count; the sysop learns why.
    door.log(std::string(wrongTry ? "Wrong try of " : "Pass of ") + logSafe(name) +
             " not noted in " + logSafe(path) + " (error " + std::to_string(error) + ")");
    return;
  }
  if (door.fileSize(path).value_or(0) <= kGuessCompactBytes) return;
  // Compacted without losing what other nodes add meanwhile: the file is
  // taken over under a private name first (their next events start a fresh
  // one), read there, and its last hour appended to whatever is at the name
  // by then.
  const std::string recent = recentEvents(wholeLines(door.takeFile(path, kGuessReadBytes + 1)), now);
  if (!recent.empty()) door.appendToFile(path, recent);
}

}  // namespace vesk
