// The text device's code interpreter: backquote codes, the ^F (caller) and
// ^K (system) data codes, the collecting buffers and the single control
// characters. interpretCode (text_device.h) is its entry point; these are
// the pieces the device and the tests use on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {
struct Runtime;

// What a data code stands for. `languageText` marks text that comes from the
// sysop's language file (it may carry colour and other codes of its own, so
// it is written through the device again); everything else is the caller's
// or the BBS's data, shown exactly as stored.
struct CodeText {
  std::string text;
  bool languageText = false;
};

// The ^F code for the upper-cased code character; empty text for a
// character that is no ^F code.
CodeText ctrlFText(Runtime& rt, uint8_t code);
// The ^K code's text. The codes that act (X, [, \, ] and !) give no text
// here and do nothing; interpretCode carries them out.
CodeText ctrlKText(Runtime& rt, uint8_t code);

// The screen width of a line that starts with the centring code: the line
// without its backquote codes, with every ^F/^K code counted as the text it
// stands for, up to its first line feed and its first carriage return. Has
// no effect on the interpreter's state or on the caller's line.
size_t centredLength(Runtime& rt, std::string_view line);

// Whether interpretCode would give `ch` back as it is and do nothing else:
// no code is being collected (interpreterIdle) and `ch` starts none
// (startsCode). The device hands runs of such characters on whole.
bool interpretsAsText(const Runtime& rt, uint8_t ch);
bool interpreterIdle(const Runtime& rt);
// With the interpreter idle: whether `ch` starts a code or is a control
// character the interpreter acts on (^A ^F ^G ^K ^W ^X ^Z), given which
// kinds of code are on.
constexpr bool startsCode(bool backquoteCodesOn, bool controlCodesOn, uint8_t ch) {
  if (ch == '`') return backquoteCodesOn;
  if (ch >= 32 || !controlCodesOn) return false;
  return ch == 1 || ch == 6 || ch == 7 || ch == 11 || ch == 23 || ch == 24 || ch == 26;
}

// Removes the backquote codes from a text (two backquotes count as one).
std::string withoutBackquoteCodes(std::string_view text);

}  // namespace vesk
