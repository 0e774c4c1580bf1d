// Key codes and colours of the vesk door API.
//
// Door::getKey returns every key as one int: an ordinary key as its
// character code (1 to 255, code page 437), an extended key (cursor keys,
// function keys, Alt combinations) as kExtended plus the key's PC scan code.
// Keys arrive in this form whether the sysop typed them on the local
// keyboard or the caller sent them (ANSI cursor sequences are translated).
#pragma once

namespace vesk {

namespace key {
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kEscape = 27;

// Added to the scan code of an extended key.
inline constexpr int kExtended = 0x100;
inline constexpr int kHome = kExtended + 71;
inline constexpr int kUp = kExtended + 72;
inline constexpr int kPageUp = kExtended + 73;
inline constexpr int kLeft = kExtended + 75;
inline constexpr int kRight = kExtended + 77;
inline constexpr int kEnd = kExtended + 79;
inline constexpr int kDown = kExtended + 80;
inline constexpr int kPageDown = kExtended + 81;
inline constexpr int kInsert = kExtended + 82;
inline constexpr int kDelete = kExtended + 83;
// Function key F1 to F10 (n = 1..10).
constexpr int function(int n) { return kExtended + 58 + n; }

// Alt and a letter (either case); 0 for anything that is not a letter.
constexpr int alt(char letter) {
  constexpr const char* kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr int kFirstScan[] = {16, 30, 44};
  const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; kRows[row][i] != '\0'; ++i) {
      if (kRows[row][i] == upper) return kExtended + kFirstScan[row] + i;
    }
  }
  return 0;
}

// Whether a key from getKey is an extended key, and its scan code.
constexpr bool isExtended(int k) { return k >= kExtended; }
constexpr int scanCode(int k) { return k - kExtended; }
}  // namespace key

// The sixteen PC text colours. Backgrounds take the first eight only.
enum class Color : unsigned char {
  Black,
  Blue,
  Green,
  Cyan,
  Red,
  Magenta,
  Brown,
  LightGray,
  DarkGray,
  LightBlue,
  LightGreen,
  LightCyan,
  LightRed,
  LightMagenta,
  Yellow,
  White,
};

}  // namespace vesk
