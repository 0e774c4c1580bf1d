// The runtime's one way of writing text. Every message, prompt, code and
// screen operation the runtime writes goes through writeText(rt, text) to
// the Runtime's own output: the door's text device while the door is open
// (which interprets the codes, sends the text to the caller, draws it on the
// local screen and polls the keys), the plain local console before and
// after. Nothing of it passes the process's standard streams, so each
// Runtime writes on its own path and two sessions can live in one process.
#pragma once

#include <string_view>

namespace vesk {
struct Runtime;

// A place the runtime's text goes to.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Handles `text` whole before returning. An end of the door raised while
  // it is handled (a hang-up seen by a key poll) leaves as a DoorExit.
  virtual void write(std::string_view text) = 0;
};

// Writes through rt.output; with none installed, straight to the local
// console in the current colour.
void writeText(Runtime& rt, std::string_view text);

}  // namespace vesk
