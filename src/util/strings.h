// String and number helpers over code page 437 texts of at most 255
// characters. They never fail: odd input gives a defined result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/text_reader.h"  // parseNumber, which door programs use too

namespace vesk {

std::string numText(int32_t n);
std::string charString(uint8_t ch, int count);
std::string padLeft(std::string_view s, size_t width, char fill);
std::string alignRight(std::string_view s, size_t width);
std::string padRight(std::string_view s, size_t width, char fill);
std::string alignLeft(std::string_view s, size_t width);
bool isBlank(uint8_t ch);
std::string trimLeft(std::string_view s);
std::string trimRight(std::string_view s);
std::string trim(std::string_view s);
uint8_t lastChar(std::string_view s);
// Ends a directory with its separator: DOS-style paths with "\" (unless empty
// or ending in "\" or ":"), Linux paths (a "/" and no "\") with "/".
std::string withBackslash(std::string_view path);
// A Linux path: it has a "/" and no "\".
bool isLinuxPath(std::string_view path);
uint8_t upCase(uint8_t ch);
std::string upperCase(std::string_view s);
// `trim`, then parseNumber; 0 for anything that is not a whole number.
int32_t textToNum(std::string_view s);
std::string hexByte(uint8_t b);
uint8_t hexToByte(std::string_view s);
std::string flagsText(uint8_t b);

}  // namespace vesk
