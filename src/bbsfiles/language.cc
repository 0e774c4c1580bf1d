// Language texts: LANGUAGE.RA picks the caller's .RAL file, which stays open
// for the whole session and is read by number; built-in English texts fill
// every gap, so the door works without any language file.
#include "bbsfiles/language.h"

#include <algorithm>
#include <utility>

#include "bbsfiles/node_files.h"
#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/multitasker.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "util/strings.h"

namespace vesk {
namespace {

constexpr const char* kFallbackFile = "ENGLISH.RAL";
constexpr const char* kLanguageList = "Language.Ra";
constexpr uint8_t kHotkeyMarker = 255;
constexpr size_t kMaxText = 255;

// The 87 built-in texts, sorted by number.
constexpr std::pair<uint16_t, const char*> kDefaults[] = {
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automaticaly."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};
static_assert(std::size(kDefaults) == 87);

// Where the entry of a text starts: the index value less its own high byte.
uint64_t entryPosition(uint16_t indexValue) {
  return static_cast<uint64_t>(indexValue) - (indexValue >> 8);
}

// A local console line before the text device exists.
void announce(Runtime& rt, const std::string& line) {
  writeText(rt, line);
  writeText(rt, "\r\n");
}

std::unique_ptr<platform::File> openLanguageList(Runtime& rt) {
  auto f = openShared(rt, rt.session.startDir + kLanguageList, kModeReadDenyWrite);
  if (!f) f = openShared(rt, rt.session.raSystemDir + kLanguageList, kModeReadDenyWrite);
  return f;
}

// Makes language k the session's language when its record exists and its
// text file opens. The record read stays even when the file does not open.
bool tryLanguage(Runtime& rt, uint8_t k) {
  if (k == 0) return false;
  auto list = openLanguageList(rt);
  if (!list) return false;
  const uint64_t offset = static_cast<uint64_t>(k - 1) * LanguageRecord::kSize;
  if (list->size() < offset + LanguageRecord::kSize) {
    list->close();
    return false;
  }
  LanguageRecord record;
  int err = list->seek(offset);
  if (err == 0) err = readRecord(*list, record.data(), LanguageRecord::kSize);
  list->close();
  if (err != 0) return false;
  LanguageState& lang = rt.language;
  lang.record = record;
  lang.languageName = record.name();
  lang.languageFilePath = record.textFile();
  // A language without a text file is usable: all its texts are defaults.
  if (lang.languageFilePath.empty()) return true;
  auto text = openShared(rt, lang.languageFilePath, kModeReadDenyWrite);
  if (!text) return false;
  text->close();
  return true;
}

// Reads `n` bytes at `pos`, all of which must lie inside the file.
bool readAt(platform::File& f, uint64_t pos, uint8_t* dst, size_t n) {
  if (f.seek(pos) != 0) return false;
  return readRecord(f, dst, n) == 0;
}

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// The file's text n with its colour code, empty when it has none. False
// when a seek or read failed.
bool readFileText(Runtime& rt, uint16_t n, std::string& text) {
  LanguageState& lang = rt.language;
  platform::File& f = *lang.file;
  const uint64_t fileSize = f.size();
  uint8_t index[4] = {};
  const bool last = n == lang.textCount;
  const uint64_t indexPos = 2ull * n;
  if (!readAt(f, indexPos, index, last ? 2 : 4)) return false;
  const uint64_t start = entryPosition(le16(index));
  uint64_t end = last ? fileSize : entryPosition(le16(index + 2));
  // A damaged index (an entry outside the file, or one that starts before
  // its own) gives a clipped or empty text, never a read outside the file.
  end = std::min(end, fileSize);
  if (start >= end) return true;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(end - start - 1, kMaxText));
  uint8_t entry[1 + kMaxText];
  if (!readAt(f, start, entry, 1 + length)) return false;
  const uint8_t colour = entry[0];
  text.assign(reinterpret_cast<const char*>(entry + 1), length);

  const bool marked = text.find(static_cast<char>(kHotkeyMarker)) != std::string::npos;
  while (!text.empty() && (static_cast<uint8_t>(text.back()) == 0 ||
                           static_cast<uint8_t>(text.back()) == kHotkeyMarker)) {
    text.pop_back();
  }
  if (lang.languageColours && colour != 0) {
    const std::string code = "`A" + numText(colour) + ":";
    const size_t space = marked ? text.find(' ') : std::string::npos;
    if (space == std::string::npos) {
      text.insert(0, code);
    } else {
      // The answer keys in front of the first space stay first.
      text.insert(space + 1, code);
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
  }
  return true;
}

}  // namespace

std::string defaultText(uint16_t number) {
  auto it = std::lower_bound(std::begin(kDefaults), std::end(kDefaults), number,
                             [](const auto& entry, uint16_t n) { return entry.first < n; });
  if (it == std::end(kDefaults) || it->first != number) return {};
  return it->second;
}

void openLanguage(Runtime& rt) {
  LanguageState& lang = rt.language;
  ExitInfoRecord& info = rt.session.exitInfo;
  if (info.language() == 0) info.setLanguage(1);

  // A host's drop file names no RemoteAccess system: a language file is
  // still taken when there is one, but without one the built-in texts are
  // what the door expects, nothing to warn about or pause for.
  const bool warn = lang.languageWarnings && !rt.session.dropFileSession;
  bool usable = tryLanguage(rt, info.language());
  if (!usable) {
    if (warn) {
      announce(rt, "Unable to use requested .RAL file. Trying language 1.");
      plainDelay(rt, 1000);
    }
    usable = tryLanguage(rt, 1);
  }
  if (!usable) {
    if (warn)
      announce(rt, std::string("Unable to use language 1. Trying ") + kFallbackFile);
    info.setLanguage(0);
    lang.languageName = "Default";
    lang.languageFilePath = kFallbackFile;
    if (auto f = openShared(rt, lang.languageFilePath, kModeReadDenyWrite)) {
      f->close();
      usable = true;
    }
    if (!usable) {
      if (warn) {
        const std::string warning =
            "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
        announce(rt, warning);
        plainDelay(rt, 1000);
        writeLog(rt, warning);
      }
      return;
    }
  }

  if (lang.languageFilePath.empty()) return;
  int err = 0;
  auto f = openShared(rt, lang.languageFilePath, kModeReadDenyWrite, &err);
  if (!f) fatalError(err != 0 ? err : platform::kErrFileNotFound);
  uint8_t count[2] = {};
  err = f->seek(0);
  if (err == 0) err = readRecord(*f, count, 2);
  if (err != 0) {
    f->close();
    fatalError(err);
  }
  lang.file = std::move(f);
  lang.textCount = le16(count);
}

std::string getText(Runtime& rt, uint16_t number) {
  LanguageState& lang = rt.language;
  std::string text;
  if (number >= 1 && number <= lang.textCount && lang.file) {
    if (!readFileText(rt, number, text)) return {};
  }
  if (text.empty()) text = defaultText(number);
  return text;
}

void closeLanguage(Runtime& rt) {
  LanguageState& lang = rt.language;
  if (lang.textCount != 0 && lang.file) lang.file->close();
  lang.file.reset();
  lang.textCount = 0;
}

}  // namespace vesk
