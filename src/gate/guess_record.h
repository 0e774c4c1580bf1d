// Wrong tries counted across calls. A guesser who hangs up after one or two
// wrong tries must not start afresh on the next call, so every node notes
// each wrong try (and each pass) of a user in a small state file,
// tolvarin.try (where gate_paths.h says); a user with three wrong tries within the last
// hour since their last pass meets the farewell screen before any new try.
//
// The file is text, one event a line: "<seconds> <mark> <name>" and CR LF,
// the seconds counted in local time from 1970-01-01, the mark "-" for a
// wrong try and "+" for a pass. Every node adds its events with one
// appending write each, so events of two nodes never overwrite each other;
// a file grown past kGuessCompactBytes is taken over (renamed to a private
// name) and the events of its last hour appended back, and a read takes at
// most the file's last kGuessReadBytes. A link, FIFO or device at the name is
// never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/vesk.h"

namespace vesk {

inline constexpr int64_t kGuessWindowSeconds = 3600;
inline constexpr int kGuessLimit = 3;
inline constexpr size_t kGuessReadBytes = 64 * 1024;
inline constexpr uint64_t kGuessCompactBytes = 32 * 1024;

// Local date and time as seconds from 1970-01-01 00:00 (no time zone).
int64_t secondsOf(const DateTime& when);

// One event's line.
std::string guessLine(int64_t seconds, bool wrongTry, std::string_view name);

// Wrong tries of `name` in `events` within the hour ending at `now`, after
// the name's last pass. Names are compared without regard to case and to
// runs of blanks ("BERT OKAFOR" and "Bert  Okafor" are one user). Lines
// that cannot be read are skipped.
int recentWrongTries(std::string_view events, std::string_view name, int64_t now);

// The lines of `events` within the hour ending at `now`.
std::string recentEvents(std::string_view events, int64_t now);

// The same over the door's state file. Errors of the file lose the event
// (or count nothing); they never end the door. An event that cannot be
// appended is noted in the system log.
int wrongTriesWithinTheHour(Door& door, std::string_view name);
void noteTry(Door& door, std::string_view name, bool wrongTry);
}  // namespace vesk
