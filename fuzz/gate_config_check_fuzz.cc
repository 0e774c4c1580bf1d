// tolvarin --check's reading of tolvarin.cfg against the gate's own: fed an
// arbitrary file, the check must see the same thing the gate does. A bad
// number for the check exactly when the gate finds one (and ends with error
// 106), and for
// every level the same password lines, in the same order, as the gate's
// scan of the table finds for a caller of that level.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "fuzz_support.h"
#include "gate/gate.h"
#include "gate/install_check.h"
#include "gate/password_hash.h"
#include "gate_table_scan.h"

using namespace vesk;

namespace {

// A hash line costs a crypt(3) run whose price the line itself sets: such
// inputs are left to the unit tests.
bool holdsHashLine(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (isPasswordHash(std::string_view(text).substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto z = text.find('\x1a'); z != std::string::npos) text.resize(z);
  if (holdsHashLine(text)) return 0;

  CheckReport report;
  GateConfigSeen seen;
  checkGateConfig(text, report, &seen);

  TextReader reader(text);
  GateState gate;
  const bool settingsBad = !readGateSettings(reader, gate);
  if (settingsBad) {
    FUZZ_CHECK(seen.badNumber && seen.entries.empty());
    return 0;
  }

  std::set<uint16_t> levels = {0, 10, 100};
  for (const auto& e : seen.entries) levels.insert(e.first);
  for (uint16_t level : levels) {
    bool gateBad = false;
    const std::vector<std::string> gate = fuzz::gatePasswordsFor(text, level, gateBad);
    std::vector<std::string> check;
    for (const auto& e : seen.entries) {
      if (e.first == level) check.push_back(e.second);
    }
    FUZZ_CHECK(gateBad == seen.badNumber);
    FUZZ_CHECK(gate == check);
  }
  return 0;
}
