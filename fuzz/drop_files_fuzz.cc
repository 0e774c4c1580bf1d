// The drop-file readers fed arbitrary text: the first byte picks the layout
// (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, CHAIN.TXT), the rest is the file.
// Checks: a file is either refused with a message naming it, or gives a
// caller with a name that fits the record and holds no control character,
// time within a day; and the DOOR.SYS write-back of any accepted file
// changes nothing when the values are unchanged and keeps the file's length
// apart from the three values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/drop_files.h"
#include "fuzz_support.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DropFileKind kinds[] = {DropFileKind::kDoor32, DropFileKind::kDoorSys,
                                DropFileKind::kDorInfo, DropFileKind::kChainTxt};
  const DropFileKind kind = kinds[data[0] % 4];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  DropFile d;
  std::string error;
  if (!parseDropFile(kind, text, "DROP", d, error)) {
    FUZZ_CHECK(error.rfind("DROP", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(!d.realName.empty() && d.realName.size() <= 35 && d.alias.size() <= 35);
  for (unsigned char c : d.realName + d.alias) FUZZ_CHECK(c >= 32 && c != 127);
  FUZZ_CHECK(d.minutesLeft <= 1440);
  FUZZ_CHECK(d.text == text);
  if (kind == DropFileKind::kDoorSys) {
    FUZZ_CHECK(doorSysWithChanges(text, d.security, d.minutesLeft).size() <= text.size() + 20);
    const std::string zero = doorSysWithChanges(text, 0, 0);
    DropFile again;
    FUZZ_CHECK(parseDropFile(kind, zero, "DROP", again, error));
    FUZZ_CHECK(again.security == 0 && again.minutesLeft == 0);
    FUZZ_CHECK(doorSysWithChanges(zero, 0, 0) == zero);
  }
  return 0;
}
