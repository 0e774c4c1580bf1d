// The manual pages render without a warning from groff, and tolvarin(1)
// names every option the program's --help lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "vesk/version.h"

#include "support/files.h"

namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string text;
};

Output capture(const std::string& command) {
  Output o;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
  o.status = ::pclose(p);
  return o;
}

const char* const kPages[] = {"tolvarin.1", "tolvarin.cfg.5", "vesk-sample.1", "vesk-dump.1",
                              "vesk-watch.1"};

fs::path page(const std::string& name) { return fs::path(VESK_BINARY_DIR) / "man" / name; }

TEST(ManPagesTest, EachRendersWithoutWarnings) {
  for (const char* name : kPages) {
    ASSERT_TRUE(fs::exists(page(name))) << name;
    // -ww: every warning; -z: no output, only the diagnostics (on stderr,
    // which is what is captured).
    const Output o = capture("LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z '" + page(name).string() +
                             "' 2>&1");
    EXPECT_EQ(o.status, 0) << name;
    EXPECT_EQ(o.text, "") << name;
  }
}

// The pages in the tree are read as they are (man -l man/tolvarin.1): each
// shows the project's version, written out, in its title line.
TEST(ManPagesTest, EachPageInTheTreeShowsTheProjectsVersion) {
  for (const char* name : kPages) {
    const std::string source =
        vesk::support::readBytes(fs::path(VESK_SOURCE_DIR) / "man" / name);
    const std::string title = source.substr(0, source.find('\n'));
    EXPECT_NE(title.find(" " VESK_VERSION_STRING "\""), std::string::npos) << name << ": " << title;
  }
}

TEST(ManPagesTest, EachProgramsManualNamesEveryOptionOfItsHelp) {
  const std::tuple<const char*, const char*, size_t> programs[] = {
      {"tolvarin", "tolvarin.1", 3}, {"vesk-sample", "vesk-sample.1", 3},
      {"vesk-dump", "vesk-dump.1", 1}, {"vesk-watch", "vesk-watch.1", 4}};
  for (const auto& [program, manPage, fewestOptions] : programs) {
    // Bounded: a program that hangs is killed after 10 s and the check fails.
    const Output help = capture("timeout -s KILL 10 '" + std::string(VESK_BINARY_DIR) + "/" +
                                program + "' --help");
    ASSERT_EQ(help.status, 0) << program;
    const std::string manual = vesk::support::readBytes(page(manPage));
    std::set<std::string> options;
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.text.begin(), help.text.end(), option);
         it != std::sregex_iterator(); ++it) {
      options.insert(it->str());
    }
    ASSERT_GE(options.size(), fewestOptions) << help.text;
    for (const std::string& o : options) {
      // In roff source every hyphen of an option is written \-.
      std::string roff;
      for (char c : o) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(manual.find(roff), std::string::npos) << o << " is not in " << manPage;
    }
  }
}

}  // namespace
