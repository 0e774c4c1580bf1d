// The source folders as layers: a file includes headers of its own layer
// or of the layers below it, never above (the platform at the bottom, then
// the utilities, the runtime's shared state, the subsystems one above the
// other, the door's start and end, the public API, the gate). The public
// headers include nothing but each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders of src/ by layer. Of the subsystems, the BBS's files (records,
// language texts, node files, the log) come first: they only read and write
// files. The terminal output is above them, since its text codes stand for
// language texts, dates and the caller's data. Key input, the clock, the
// status line and the displays are above the output they write to. Where a
// lower subsystem acts through a higher one (a text code that shows a file
// or runs a program, a clear screen that shows node messages, a restored
// screen that redraws the status line), it calls a hook the session's start
// installs in the Runtime.
const std::map<std::string, int> kLayer = {
    {"platform", 0}, {"util", 1},    {"core", 2}, {"bbsfiles", 3}, {"terminal", 4},
    {"input", 5},    {"session", 6}, {"api", 7},  {"gate", 8},     {"main.cc", 9},
    {"testing", 8},
};

std::vector<std::string> includesOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, include)) out.push_back(m[1]);
  }
  return out;
}

std::string topFolder(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(IncludeLayersTest, NoSourceIncludesAHigherLayer) {
  const fs::path src = fs::path(VESK_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), src).string();
    const auto own = kLayer.find(topFolder(rel));
    ASSERT_NE(own, kLayer.end()) << "a source folder with no layer: " << rel;
    ++files;
    for (const std::string& inc : includesOf(entry.path())) {
      const std::string folder = topFolder(inc);
      if (folder == "vesk") continue;  // the public headers, include/vesk
      // The test kit writes its BBS with the sample writer of tools/.
      if (topFolder(rel) == "testing" && folder == "sample") continue;
      const auto theirs = kLayer.find(folder);
      ASSERT_NE(theirs, kLayer.end()) << rel << " includes " << inc;
      EXPECT_LE(theirs->second, own->second) << rel << " includes " << inc;
    }
  }
  EXPECT_GT(files, 0);
}

TEST(IncludeLayersTest, PublicHeadersIncludeOnlyPublicHeaders) {
  const fs::path include = fs::path(VESK_SOURCE_DIR) / "include" / "vesk";
  int headers = 0;
  for (const auto& entry : fs::directory_iterator(include)) {
    ++headers;
    for (const std::string& inc : includesOf(entry.path())) {
      EXPECT_EQ(inc.rfind("vesk/", 0), 0u) << entry.path().filename() << " includes " << inc;
    }
  }
  EXPECT_GT(headers, 0);
}

// The gate is a door like any other: it uses the runtime only through the
// public headers. Its installation commands (--check reads the BBS's files
// the way the runtime reads them, with the runtime's own readers) are the
// one part that looks inside.
TEST(IncludeLayersTest, TheGateDoorUsesOnlyThePublicHeaders) {
  const fs::path src = fs::path(VESK_SOURCE_DIR) / "src";
  const auto installCommands = [](const std::string& name) {
    return name.rfind("install_check.", 0) == 0 || name == "gate_commands.cc";
  };
  std::vector<fs::path> doorFiles{src / "main.cc"};
  for (const auto& entry : fs::directory_iterator(src / "gate")) {
    if (!installCommands(entry.path().filename().string())) doorFiles.push_back(entry.path());
  }
  for (const fs::path& file : doorFiles) {
    for (const std::string& inc : includesOf(file)) {
      const bool isPublic = inc.rfind("vesk/", 0) == 0;
      const bool isGate = inc.rfind("gate/", 0) == 0 && !installCommands(inc.substr(5));
      EXPECT_TRUE(isPublic || isGate) << file.filename() << " includes " << inc;
    }
  }
  EXPECT_GT(doorFiles.size(), 4u);
}

}  // namespace
