// The source folders as layers: a file includes headers of its own layer
// or of the layers below it, never above (the platform at the bottom, then
// the utilities, the runtime's shared state, the subsystems, the door's
// start and end, the public API, the gate). The public headers include
// nothing but each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders of src/ by layer. The subsystems share one: output polls keys,
// a key poll runs the clock, the clock's warnings are output, and text codes
// show files and run programs, so they call each other both ways.
const std::map<std::string, int> kLayer = {
    {"platform", 0}, {"util", 1},    {"core", 2}, {"terminal", 3}, {"input", 3},
    {"bbsfiles", 3}, {"session", 4}, {"api", 5},  {"gate", 6},     {"main.cc", 7},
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

// Includes that go up a layer, each for a reason of its own.
bool knownException(const std::string& file, const std::string& include) {
  // A program run from the door gets the caller's record written back
  // before it runs and read again after, as the door's start and end do.
  return file == "bbsfiles/run_command.cc" &&
         (include == "session/startup.h" || include == "session/shutdown.h");
}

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
      const auto theirs = kLayer.find(folder);
      ASSERT_NE(theirs, kLayer.end()) << rel << " includes " << inc;
      if (knownException(rel, inc)) continue;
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

}  // namespace
