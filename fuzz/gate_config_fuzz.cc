// The one reading of tolvarin.cfg (gate/gate_config.h), which the gate and
// tolvarin --check both use, fed an arbitrary file. Checks: the reading
// always ends; every line number is within the file and never goes back;
// no password is longer than a line may be; only the last entry may be the
// one the end of the file reads as, or lack its password line; nothing
// after a ^Z changes what is read; and --check's findings rest on the same
// entries and the same bad number the gate meets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gate/gate_config.h"
#include "gate/install_check.h"
#include "gate/password_hash.h"

using namespace vesk;

namespace {

// Lines of the text up to the ^Z: CR LF, a lone CR and a lone LF end one.
size_t lineCount(std::string_view text) {
  size_t n = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++n;
  }
  return n;
}

// A hash line costs a crypt(3) run whose price the line itself sets: the
// check's part of such inputs is left to the unit tests.
bool holdsHashLine(const GateConfigText& cfg) {
  for (const auto& e : cfg.entries) {
    if (isPasswordHash(e.password)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const GateConfigText cfg = readGateConfig(content);

  const size_t z = content.find('\x1a');
  const std::string_view text = std::string_view(content).substr(0, z);
  const size_t lines = lineCount(text);
  FUZZ_CHECK((z == std::string::npos) == (cfg.endMarkLine == 0));
  if (z != std::string::npos) {
    FUZZ_CHECK(cfg.endMarkLine == lines);
    FUZZ_CHECK(cfg.afterEndMark == content.substr(z + 1));
    // What follows the mark is never read.
    const GateConfigText before = readGateConfig(text);
    FUZZ_CHECK(before.entries.size() == cfg.entries.size());
    for (size_t i = 0; i < cfg.entries.size(); ++i) {
      FUZZ_CHECK(before.entries[i].password == cfg.entries[i].password);
      FUZZ_CHECK(before.entries[i].level.value == cfg.entries[i].level.value);
    }
  }

  FUZZ_CHECK(cfg.firstLine.size() <= 255);
  if (cfg.settingsRead()) FUZZ_CHECK(cfg.column.line <= cfg.row.line && cfg.row.line <= lines);
  size_t line = 0;
  for (size_t i = 0; i < cfg.entries.size(); ++i) {
    const GateTableEntry& e = cfg.entries[i];
    const bool last = i + 1 == cfg.entries.size();
    FUZZ_CHECK(e.password.size() <= 255);
    FUZZ_CHECK(e.level.line >= line && e.level.line <= lines);
    FUZZ_CHECK(e.passwordLine >= e.level.line && e.passwordLine <= lines);
    FUZZ_CHECK(e.level.line >= 16 || e.level.atEnd);
    if (e.level.atEnd || e.passwordMissing) FUZZ_CHECK(last && e.password.empty());
    line = e.passwordLine;
  }
  FUZZ_CHECK(!cfg.badLevel || cfg.badLevel->line >= line);
  levelsIn(cfg.afterEndMark);

  if (holdsHashLine(cfg)) return 0;
  CheckReport report;
  GateConfigSeen seen;
  checkGateConfig(content, report, &seen);
  if (!cfg.settingsRead()) {
    FUZZ_CHECK(seen.badNumber && seen.entries.empty());
    return 0;
  }
  FUZZ_CHECK(seen.badNumber == cfg.badLevel.has_value());
  FUZZ_CHECK(seen.entries.size() == cfg.entries.size());
  for (size_t i = 0; i < seen.entries.size(); ++i) {
    FUZZ_CHECK(seen.entries[i].first == cfg.entries[i].level.low16());
    FUZZ_CHECK(seen.entries[i].second == cfg.entries[i].password);
  }
  return 0;
}
