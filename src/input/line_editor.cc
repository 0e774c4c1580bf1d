// The line editor behind Door::readLine and the body's std::cin, and the key
// input the terminal output is given.
#include "input/line_editor.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime.h"
#include "input/field_editor.h"
#include "input/keys.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr char kWaitKeys[] = "\r";

void echo(Runtime& rt, std::string_view text) { processOutput(rt, text); }

}  // namespace

std::string readLine(Runtime& rt, size_t capacity) {
  capacity = std::min(capacity, kLineCapacity);
  std::string line;
  for (;;) {
    const uint8_t key = getKey(rt);
    if (key == 0) {
      getKey(rt);  // the scan code of an extended key: both are ignored
      continue;
    }
    if (key == kEnter) {
      echo(rt, "\r\n");
      break;
    }
    if (key == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        echo(rt, "\b \b");
      }
      continue;
    }
    if (key < 32) continue;
    // A full line takes nothing more but Enter and backspace.
    if (line.size() >= capacity) continue;
    // A backquote is echoed twice while the interpreter takes codes, which
    // it then prints as one; without codes it is an ordinary character.
    const char typed = static_cast<char>(key);
    echo(rt, withBackquotesDoubled(rt, std::string_view(&typed, 1)));
    line.push_back(typed);
  }
  line += "\r\n";
  return line;
}

void connectKeyInput(Runtime& rt) {
  Runtime* r = &rt;
  rt.hooks.pollKeys = [r] { return pollKeys(*r); };
  rt.hooks.abortKeyHit = [r] { return abortKeyHit(*r); };
  rt.hooks.readLine = [r](size_t capacity) { return readLine(*r, capacity); };
  rt.hooks.waitForEnter = [r] { waitForKeys(*r, kWaitKeys); };
  rt.hooks.pause = [r](uint16_t ms) { doorDelay(*r, ms); };
}

}  // namespace vesk
