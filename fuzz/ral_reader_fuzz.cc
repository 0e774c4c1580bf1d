// The .RAL language file reader fed an arbitrary file. LANGUAGE.RA names
// the file as the caller's language; the door opens it as at start-up and
// reads texts by number: every number the file's count covers (up to a
// bound), the ones around the count and the highest, with the colour codes
// on and (for fewer numbers) off. Checks: no text is longer than a text may be, a fatal error
// (a file too short for its count) is the only way the reading ends, and
// the file is closed afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbsfiles/language.h"
#include "core/door_exit.h"
#include "core/runtime.h"
#include "fuzz_support.h"
#include "platform/sim_platform.h"

using namespace vesk;

namespace {

void readTexts(Runtime& rt, uint16_t readAllUpTo) {
  const uint16_t count = rt.language.textCount;
  const uint16_t upTo = std::min<uint16_t>(count, readAllUpTo);
  for (uint32_t n = 0; n <= upTo + 1u; ++n) {
    FUZZ_CHECK(getText(rt, static_cast<uint16_t>(n)).size() <= 255);
  }
  for (uint16_t n : {static_cast<uint16_t>(count - 1), count, static_cast<uint16_t>(count + 1),
                     uint16_t{65535}}) {
    FUZZ_CHECK(getText(rt, n).size() <= 255);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SimPlatform sim;
  auto owned = std::make_unique<fuzz::MemoryFiles>();
  fuzz::MemoryFiles& files = *owned;
  sim.setFiles(std::move(owned));

  LanguageRecord english;
  english.setName("English");
  english.setTextFile("C:\\RA\\LANG\\FUZZ.RAL");
  files.put("/ra/LANGUAGE.RA",
            std::string_view(reinterpret_cast<const char*>(english.data()), LanguageRecord::kSize));
  files.put("/ra/lang/FUZZ.RAL", std::string_view(reinterpret_cast<const char*>(data), size));

  Runtime rt(sim);
  rt.session.startDir = "/node/";
  rt.session.raSystemDir = "/ra/";
  rt.session.exitInfo.setLanguage(1);
  try {
    openLanguage(rt);
    FUZZ_CHECK(rt.language.file != nullptr);
    // Past the highest built-in text (653), then a shorter round without
    // the colour codes.
    readTexts(rt, 700);
    rt.language.languageColours = false;
    readTexts(rt, 100);
  } catch (const DoorExit& e) {
    // A file shorter than its own count field.
    FUZZ_CHECK(e.fatal && size < 2);
  }
  closeLanguage(rt);
  FUZZ_CHECK(rt.language.file == nullptr);
  return 0;
}
