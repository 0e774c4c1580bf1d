// The one reading of tolvarin.cfg.
#include "gate/gate_config.h"

#include "vesk/text_reader.h"

namespace vesk {
namespace {

constexpr int kFreeLines = 15;  // lines 1-15 come before the password table
constexpr size_t kNumberTextMax = 32;
constexpr size_t kLineMax = 255;

// The text up to the ^Z, read as the gate reads it, with the line the
// reading is on: CR LF, a lone CR and a lone LF each end one line.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool eof() const { return pos_ >= text_.size(); }
  int peek() const { return eof() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  int get() {
    if (eof()) return -1;
    const char c = text_[pos_++];
    if (c == '\n' || (c == '\r' && (eof() || text_[pos_] != '\n'))) ++line_;
    return static_cast<unsigned char>(c);
  }
  bool atLineEnd() const { return eof() || text_[pos_] == '\r' || text_[pos_] == '\n'; }
  void skipLine() {
    while (!atLineEnd()) get();
    if (eof()) return;
    if (get() == '\r' && peek() == '\n') get();
  }
  std::string readLine() {
    std::string line;
    while (!atLineEnd()) {
      const int c = get();
      if (line.size() < kLineMax) line.push_back(static_cast<char>(c));
    }
    skipLine();
    return line;
  }
  size_t line() const { return line_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

GateNumber readNumber(Cursor& in) {
  GateNumber n;
  while (!in.eof() && in.peek() <= 32) in.get();
  n.line = in.line();
  if (in.eof()) {
    n.atEnd = true;
    return n;
  }
  while (!in.eof() && in.peek() > 32 && n.text.size() < kNumberTextMax) {
    n.text.push_back(static_cast<char>(in.get()));
  }
  n.valid = parseNumber(n.text, n.value);
  if (n.valid) in.skipLine();
  return n;
}

void readSettings(Cursor& in, GateConfigText& cfg) {
  cfg.firstLine = in.readLine();
  cfg.alwaysCheck = cfg.firstLine == "ON" || cfg.firstLine == "on";
  // The mask is the line's first character whatever it is; on an empty
  // line that is its CR (or LF), and the skip that follows then runs to
  // the end of the next line.
  const int mask = in.get();
  if (mask < 0) {
    cfg.maskMissing = true;
    cfg.maskChar = 26;  // the end of a DOS text file reads as ^Z
  } else {
    cfg.maskChar = static_cast<uint8_t>(mask);
    cfg.maskLineEmpty = mask == '\r' || mask == '\n';
    if (mask == '\r' && in.peek() == '\n') in.get();
    in.skipLine();
  }
  cfg.column = readNumber(in);
  if (!cfg.column.valid) return;
  cfg.row = readNumber(in);
}

// The table is read from the file's start again, as the gate has always
// read it: lines 1 to 15 are skipped whatever the settings' numbers took.
void readTable(Cursor in, GateConfigText& cfg) {
  for (int i = 0; i < kFreeLines; ++i) in.skipLine();
  do {
    GateTableEntry e;
    e.level = readNumber(in);
    if (!e.level.valid) {
      cfg.badLevel = e.level;
      return;
    }
    e.passwordMissing = in.eof();
    e.passwordLine = in.line();
    e.password = in.readLine();
    cfg.entries.push_back(std::move(e));
  } while (!in.eof());
}

}  // namespace

GateConfigText readGateConfig(std::string_view content) {
  GateConfigText cfg;
  std::string_view text = content;
  if (const size_t z = content.find('\x1a'); z != std::string_view::npos) {
    text = content.substr(0, z);
    cfg.afterEndMark = std::string(content.substr(z + 1));
    Cursor count(text);
    while (!count.eof()) count.get();
    cfg.endMarkLine = count.line();
  }
  Cursor settings(text);
  readSettings(settings, cfg);
  readTable(Cursor(text), cfg);
  return cfg;
}

std::vector<uint16_t> levelsIn(std::string_view ignoredText) {
  std::vector<std::string> lines;
  for (Cursor in(ignoredText); !in.eof();) lines.push_back(in.readLine());
  std::vector<uint16_t> levels;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    Cursor line(lines[i]);
    const GateNumber n = readNumber(line);
    if (n.atEnd || !n.valid) continue;
    levels.push_back(n.low16());
    ++i;  // its password line
  }
  return levels;
}

}  // namespace vesk
