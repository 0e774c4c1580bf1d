// Display files: the file of a base name that suits the caller's terminal,
// written block by block through the text device, with a More prompt at
// every screenful and abort keys that cut the display short.
#include "input/file_display.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "bbsfiles/language.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/keys.h"
#include "input/session_clock.h"
#include "platform/platform.h"
#include "terminal/fossil.h"
#include "terminal/line_ends.h"
#include "terminal/local_screen.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr size_t kBlockSize = 128;
// The file is read this much at a time and handed out in blocks.
constexpr size_t kReadAhead = 64 * kBlockSize;
constexpr uint16_t kTextMorePrompt = 68;
constexpr size_t kMorePromptMax = 80;
// The page length used when the caller's record gives none that can work
// (0, or 1, where the prompt would come before anything is shown).
constexpr int kFallbackScreenLength = 24;
constexpr uint8_t kResultShown = 0;
constexpr uint8_t kResultNoFile = 1;
constexpr uint8_t kResultStopped = 2;
// DOS's end-of-file mark: a display file ends at the first one. What editors
// put after it (a metadata record of title, author and flags, binary bytes
// that include control codes) is never shown.
constexpr char kEndOfFile = 26;
// How many displays may be in progress at once: the outermost one and the
// files named inside it, inside those, and so on. Deeper ones are skipped.
constexpr size_t kMaxDisplayDepth = 5;
// How long the end of a display waits for the caller's output to leave
// before it hands the wait to the link's own bounded drain.
constexpr uint64_t kEndWaitMs = 10'000;

using FilePtr = std::unique_ptr<platform::File>;

// The file chosen for a display and the name it was opened by.
struct Chosen {
  FilePtr file;
  std::string path;
  explicit operator bool() const { return file != nullptr; }
};

// Opens a candidate read-only, letting other programs read but not write.
Chosen tryOpen(Runtime& rt, const std::string& path) {
  Chosen c;
  c.file = openShared(rt, path, kModeReadDenyWrite);
  if (c.file) c.path = path;
  return c;
}

// The four tries of one directory after the language directory: ".VSK",
// ".AVT" for AVATAR, ".ANS" for ANSI, ".ASC"; each only while nothing is
// open.
void tryDirectory(Runtime& rt, Chosen& file, const std::string& base) {
  if (!file) file = tryOpen(rt, base + ".VSK");
  if (!file && rt.terminal.avatarOn) file = tryOpen(rt, base + ".AVT");
  if (!file && rt.terminal.ansiOn) file = tryOpen(rt, base + ".ANS");
  if (!file) file = tryOpen(rt, base + ".ASC");
}

// Replaces what is open by the result of a try that alone decides.
void tryDeciding(Runtime& rt, Chosen& file, const std::string& path) {
  Chosen found = tryOpen(rt, path);
  if (file) file.file->close();
  file = std::move(found);
}

Chosen chooseFile(Runtime& rt, std::string_view nameView) {
  const std::string name(nameView);
  if (name.find_first_of("\\/.") != std::string::npos) return tryOpen(rt, name);

  DoorSession& s = rt.session;
  TerminalState& t = rt.terminal;
  Chosen file;
  const std::string lang = withBackslash(rt.language.record.languageTextPath()) + name;
  file = tryOpen(rt, lang + ".VSK");
  if (s.exitInfo.ripOn()) tryDeciding(rt, file, lang + ".RIP");
  if (!file && t.avatarOn) file = tryOpen(rt, lang + ".AVT");
  if (!file && t.ansiOn) file = tryOpen(rt, lang + ".ANS");
  if (!t.ansiOn && !t.avatarOn) {
    tryDeciding(rt, file, lang + ".ASC");
  } else if (!file) {
    file = tryOpen(rt, lang + ".ASC");
  }

  tryDirectory(rt, file, s.homeDir + name);
  tryDirectory(rt, file, name);
  tryDirectory(rt, file, withBackslash(s.raConfig.textPath()) + name);
  if (!file) file = tryOpen(rt, name);
  return file;
}

// The display file in blocks of kBlockSize (the last one shorter), its line
// ends as they are shown, read ahead in larger pieces: one system call per
// read-ahead, not per block.
class BlockReader {
 public:
  explicit BlockReader(platform::File& file) : file_(file) {}

  // The next block into `out`; its length, 0 at the end. A read error is
  // fatal.
  size_t next(char* out) {
    if (pos_ == text_.size()) {
      if (ended_) return 0;
      pos_ = 0;
      size_t got = 0;
      if (int err = file_.read(ahead_, sizeof ahead_, got); err != 0) fatalError(err);
      if (const void* eof = std::memchr(ahead_, kEndOfFile, got)) {
        got = static_cast<size_t>(static_cast<const char*>(eof) - ahead_);
        ended_ = true;
      }
      text_ = lineEnds_.convert(ahead_, got, changed_);
      if (text_.empty()) return 0;
    }
    const size_t k = std::min(kBlockSize, text_.size() - pos_);
    std::memcpy(out, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  platform::File& file_;
  char ahead_[kReadAhead];
  LineEnds lineEnds_;
  std::string changed_;   // the read-ahead with its line ends changed
  std::string_view text_;  // the read-ahead as shown: ahead_ or changed_
  size_t pos_ = 0;
  bool ended_ = false;  // the end-of-file mark was read
};

// The More prompt: three answer keys, a separator, and the text shown.
struct MorePrompt {
  std::string text;
  int keys[3] = {-1, -1, -1};  // upper-cased; -1 where the text has none
  std::string shown() const { return text.size() > 4 ? text.substr(4) : std::string(); }
  bool is(int which, uint8_t key) const { return keys[which] == key; }
};

MorePrompt loadMorePrompt(Runtime& rt) {
  MorePrompt p;
  p.text = getText(rt, kTextMorePrompt).substr(0, kMorePromptMax);
  for (size_t i = 0; i < 3 && i < p.text.size(); ++i) {
    p.keys[i] = upCase(static_cast<uint8_t>(p.text[i]));
  }
  return p;
}

enum class MoreAnswer { kContinue, kStop, kNonStop };

// Shows the prompt, waits for one of its answers and takes the prompt off
// again in the colour that was in use.
MoreAnswer askMore(Runtime& rt, const MorePrompt& prompt) {
  const uint8_t savedAttr = rt.terminal.textAttr;
  writeText(rt, "`A7:" + prompt.shown());
  MoreAnswer answer;
  for (;;) {
    uint8_t key = getKey(rt);
    if (key == 0) getKey(rt);  // an extended key counts as 0
    key = upCase(key);
    if (key == 13 || prompt.is(0, key)) {
      answer = MoreAnswer::kContinue;
      break;
    }
    if (prompt.is(1, key)) {
      answer = MoreAnswer::kStop;
      break;
    }
    if (prompt.is(2, key)) {
      answer = MoreAnswer::kNonStop;
      break;
    }
  }
  std::string erase = "`A" + numText(savedAttr) + ":";
  for (size_t i = 4; i < prompt.text.size(); ++i) erase += "\b \b";
  writeText(rt, erase);
  return answer;
}

// Page position of a paged display.
struct PageCounter {
  int line = 1;
  int column = 1;

  // Counts one character that is written.
  void count(uint8_t ch) {
    if (column == 80) {
      ++line;
      column = 0;
      return;
    }
    switch (ch) {
      case 7: break;
      case 8:
        if (column > 1) --column;
        break;
      case 10: ++line; break;
      case 12:
        column = 0;
        line = 0;
        break;
      case 13: column = 1; break;
      default: ++column; break;
    }
  }
};

// The end of an outermost display that stopped at a More prompt or ran to
// its end: abort keys off, type-ahead gone.
void finishOutermost(Runtime& rt) {
  setAbortKeys(rt, "");
  flushKeys(rt);
  rt.display.displayActive = false;
}

bool outputPending(Runtime& rt) {
  return carrierPresent(rt) && !(portStatus(rt) & platform::kStatusOutputEmpty);
}

// Waits while what was written is still on its way to the caller; an armed
// abort key that is hit ends the wait early. A wait that outlasts its bound
// goes to the link's own drain, which gives a stalled caller up.
void waitForOutput(Runtime& rt) {
  // What the link still holds goes to the system first: a socket or a fast
  // line then often has it all at once, and no clock tick is spent waiting.
  flushOutput(rt);
  platform::Clock& clock = rt.env.clock();
  const uint32_t start = clock.ticks();
  const auto limit = static_cast<uint32_t>(static_cast<double>(kEndWaitMs) *
                                           platform::kTicksPerSecond / 1000.0);
  while (outputPending(rt)) {
    endIfTerminationRequested(rt);
    if (!rt.keys.abortKeys.empty() && abortKeyHit(rt)) return;
    if (static_cast<uint32_t>(clock.ticks() - start) >= limit) {
      drainOutput(rt);
      return;
    }
    pauseForTick(rt);
  }
}

}  // namespace

uint8_t displayFile(Runtime& rt, std::string_view name, std::string_view abortSet, bool paged) {
  Chosen chosen = chooseFile(rt, name);
  if (!chosen) return kResultNoFile;
  FilePtr& file = chosen.file;

  DisplayState& display = rt.display;
  const bool nested = display.displayActive;
  // A file that names itself, or a chain of files that loops, would nest
  // without end: a file already being shown, and any display beyond the
  // depth bound, is skipped as if it did not exist.
  platform::FileSystem& fs = rt.env.files();
  std::string identity = fs.hostPath(fs.fullPath(chosen.path));
  if (display.showing.size() >= kMaxDisplayDepth ||
      std::find(display.showing.begin(), display.showing.end(), identity) !=
          display.showing.end()) {
    file->close();
    return kResultNoFile;
  }
  struct Showing {
    std::vector<std::string>& list;
    ~Showing() { list.pop_back(); }
  } showing{display.showing};
  display.showing.push_back(std::move(identity));
  MorePrompt prompt;
  if (!nested) {
    display.displayActive = true;
    display.displayPaged = paged;
    setAbortKeys(rt, abortSet);
    prompt = loadMorePrompt(rt);
  } else if (paged) {
    prompt = loadMorePrompt(rt);
  }

  int screenLength = rt.session.exitInfo.screenLength();
  if (screenLength < 2) screenLength = kFallbackScreenLength;
  PageCounter page;
  std::string buffer;
  bool atEnd = false;
  auto reader = std::make_unique<BlockReader>(*file);

  while (!(atEnd && buffer.empty())) {
    if (!abortSet.empty() && abortKeyHit(rt)) break;
    if (buffer.empty()) {
      char block[kBlockSize];
      const size_t got = reader->next(block);
      if (got == 0) {
        atEnd = true;
        continue;
      }
      buffer.assign(block, got);
    }
    if (!paged) {
      writeText(rt, buffer);
      buffer.clear();
      continue;
    }
    size_t scanned = 0;
    while (scanned < buffer.size() && page.line < screenLength) {
      page.count(static_cast<uint8_t>(buffer[scanned]));
      ++scanned;
    }
    writeText(rt, std::string_view(buffer).substr(0, scanned));
    buffer.erase(0, scanned);
    if (page.line != screenLength) continue;
    switch (askMore(rt, prompt)) {
      case MoreAnswer::kContinue:
        page.line = 1;
        break;
      case MoreAnswer::kNonStop:
        paged = false;
        break;
      case MoreAnswer::kStop:
        file->close();
        if (!nested) finishOutermost(rt);
        return kResultStopped;
    }
  }

  file->close();
  if (nested) return kResultShown;

  uint8_t result = kResultShown;
  if (!abortSet.empty() && abortKeyHit(rt)) result = waitAbortKey(rt);
  waitForOutput(rt);
  if (abortKeyHit(rt)) result = waitAbortKey(rt);
  finishOutermost(rt);
  return result;
}

}  // namespace vesk
