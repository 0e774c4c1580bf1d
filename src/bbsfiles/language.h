// Language texts from the BBS's .RAL files, with built-in defaults.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {
struct Runtime;
void openLanguage(Runtime& rt);
std::string getText(Runtime& rt, uint16_t number);
void closeLanguage(Runtime& rt);
// The built-in text for a number, empty when there is none.
std::string defaultText(uint16_t number);
}  // namespace vesk
