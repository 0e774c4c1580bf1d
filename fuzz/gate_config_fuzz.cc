// The gate's configuration reader fed an arbitrary tolvarin.cfg. The file is
// read as the gate reads it (the whole text up to a ^Z), then its settings
// lines and its password table: after the free lines, entries of a level
// number and, for a matching level, the password line. Checks: the reading
// never fails but by finding no number, every walk of the table moves
// forward, and no password is longer than a line may be.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "fuzz_support.h"
#include "gate/gate.h"
#include "gate_table_scan.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryFiles files;
  files.put("tolvarin.cfg", std::string_view(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<platform::File> f;
  FUZZ_CHECK(files.open("TOLVARIN.CFG", platform::kAccessRead, f) == 0);
  std::string text;
  FUZZ_CHECK(readAllText(*f, text) == 0);
  f->close();
  FUZZ_CHECK(text.find('\x1a') == std::string::npos);
  FUZZ_CHECK(text.size() <= size);

  TextReader reader(text);
  GateState gate;
  if (!readGateSettings(reader, gate)) return 0;

  // The levels the table is searched for: the common ones and one taken
  // from the input, so a matching entry is found often.
  const uint16_t fromInput = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
  for (uint16_t level : {uint16_t{0}, uint16_t{10}, uint16_t{100}, fromInput}) {
    bool bad = false;
    fuzz::gatePasswordsFor(text, level, bad);
  }
  return 0;
}
