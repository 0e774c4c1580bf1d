// tolvarin.cfg, read one way for everybody: the gate takes its settings and
// its password table from this reading, and tolvarin --check reports on the
// very same reading, line by line.
//
// The file is a DOS text file: CR LF, a lone CR or a lone LF ends a line,
// and a ^Z (or the physical end) ends the file. Line 1 is compared whole
// (up to 255 characters) with "ON" and "on"; line 2's first character is
// the mask (the rest of the line is skipped; on an empty line that
// character is the line end itself, and the skip that follows swallows
// line 3); then the field's column and row are numbers; lines 5 to 15 are
// free; from line 16 on come pairs of a level line (a number) and its
// password line (the whole line, up to 255 characters), to the end.
//
// A number: characters of code 32 or less are skipped (across lines), the
// next run of others (at most 32) is its text, decimal with an optional
// sign or "$" hexadecimal, converted as 32 bits; the end of the file before
// any text gives 0; any other text is no number, which ends the door with
// error 106. The rest of the number's line is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct GateNumber {
  bool atEnd = false;  // the file ended before any text: read as 0
  bool valid = true;   // false: the text is no number (error 106)
  int32_t value = 0;   // as converted; the gate uses the low 16 bits
  std::string text;    // the number's text (at most 32 characters)
  size_t line = 0;     // the line it starts on, from 1
  uint16_t low16() const { return static_cast<uint16_t>(value); }
};

struct GateTableEntry {
  GateNumber level;
  std::string password;  // the password line, up to 255 characters
  size_t passwordLine = 0;
  // The file ended right after the level's line: the password reads as
  // empty.
  bool passwordMissing = false;
};

struct GateConfigText {
  // Lines 1 to 4.
  std::string firstLine;  // up to 255 characters
  bool alwaysCheck = false;
  bool maskMissing = false;  // the file ended before line 2: the mask is ^Z
  // Line 2 is empty: the mask is its line end, and line 3 is skipped.
  bool maskLineEmpty = false;
  uint8_t maskChar = 26;
  GateNumber column, row;
  // Both the column and the row are numbers.
  bool settingsRead() const { return column.valid && row.valid; }

  // Line 16 on (read whatever lines 1 to 4 hold): every entry the gate's
  // scan meets, in order. The scan reads
  // at least one entry, so the last may be the one the end of the file
  // reads as: level 0 (level.atEnd), an empty password.
  std::vector<GateTableEntry> entries;
  // The scan stopped at a level line that is no number (error 106).
  std::optional<GateNumber> badLevel;

  // The first ^Z and everything after it, which the door never reads.
  size_t endMarkLine = 0;  // the ^Z's line, from 1; 0 when there is none
  std::string afterEndMark;
};

// Reads a whole tolvarin.cfg (^Z and all).
GateConfigText readGateConfig(std::string_view content);

// The level numbers of what reads as level entries in a text the door never
// reads (after the ^Z): a line that holds a number alone (as the first
// thing on it) with a line after it.
std::vector<uint16_t> levelsIn(std::string_view ignoredText);

}  // namespace vesk
