#include "bbsfiles/language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "platform/host_files.h"
#include "platform/sim_platform.h"
#include "sample/ral_file.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using sample::RalText;
using support::writeBytes;

// A file that can be made to fail its reads (a disk error mid-session).
class FlakyFile : public support::ForwardingFile {
 public:
  FlakyFile(std::unique_ptr<platform::File> inner, const bool& fail)
      : ForwardingFile(std::move(inner)), fail_(fail) {}
  int read(void* buf, size_t n, size_t& got) override {
    if (fail_) return platform::kErrAccessDenied;
    return ForwardingFile::read(buf, n, got);
  }

 private:
  const bool& fail_;
};

// The host file system, recording the mode of every open and handing out
// files whose reads fail while `failReads` is set.
class WatchedFiles : public support::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<std::pair<std::string, uint8_t>> opens;
  bool failReads = false;

  int open(const std::string& path, uint8_t fileMode, std::unique_ptr<platform::File>& out,
           platform::Links links) override {
    opens.emplace_back(path, fileMode);
    std::unique_ptr<platform::File> f;
    int err = ForwardingFileSystem::open(path, fileMode, f, links);
    if (err == 0) out = std::make_unique<FlakyFile>(std::move(f), failReads);
    return err;
  }
};

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "node");
    fs::create_directories(dir / "sys");
    cwd.emplace(dir / "node");  // ENGLISH.RAL is looked for here
    auto watched = std::make_unique<WatchedFiles>(support::hostFilesOf(sim));
    files = watched.get();
    sim.setFiles(std::move(watched));
    rt = std::make_unique<Runtime>(sim);
    rt->session.startDir = (dir / "node").string() + "/";
    rt->session.raSystemDir = (dir / "sys").string() + "/";
    rt->session.homeDir = (dir / "node").string() + "/";
    capture.emplace(*rt, &captured);
  }
  void TearDown() override {
    capture.reset();
    if (rt) closeLanguage(*rt);
    rt.reset();
    cwd.reset();
  }

  // LANGUAGE.RA with one record per (name, text file) pair.
  void writeLanguageList(const fs::path& p,
                         const std::vector<std::pair<std::string, std::string>>& langs) {
    std::string bytes;
    for (const auto& [name, file] : langs) {
      LanguageRecord r;
      r.setName(name);
      r.setTextFile(file);
      bytes.append(reinterpret_cast<const char*>(r.data()), LanguageRecord::kSize);
    }
    writeBytes(p, bytes);
  }
  std::string ralPath(const std::string& name) { return (dir / "sys" / name).string(); }
  // Opens a session whose only language uses a file with these bytes.
  void openWith(const std::string& ralBytes) {
    writeBytes(ralPath("TEST.RAL"), ralBytes);
    writeLanguageList(dir / "sys" / "LANGUAGE.RA", {{"Test", ralPath("TEST.RAL")}});
    rt->session.exitInfo.setLanguage(1);
    openLanguage(*rt);
  }
  // A file of `count` texts whose index values are given raw.
  static std::string rawRal(uint16_t count, const std::vector<uint16_t>& index, size_t size) {
    std::string b(size, '\0');
    b[0] = static_cast<char>(count & 0xFF);
    b[1] = static_cast<char>(count >> 8);
    for (size_t k = 0; k < index.size(); ++k) {
      b[2 * (k + 1)] = static_cast<char>(index[k] & 0xFF);
      b[2 * (k + 1) + 1] = static_cast<char>(index[k] >> 8);
    }
    return b;
  }

  support::TempDir dir{"language"};
  std::optional<support::CurrentDir> cwd;
  platform::SimPlatform sim;
  WatchedFiles* files = nullptr;
  std::unique_ptr<Runtime> rt;
  support::TextRecorder captured;
  std::optional<support::OutputRedirect> capture;
};

TEST(DefaultTextTest, TableHoldsTheBuiltInTexts) {
  struct Case {
    uint16_t n;
    const char* text;
  } cases[] = {
      {1, "Y Yes"},
      {2, "N No"},
      {40, "minutes"},
      {68, "YN= Continue? [Yes/no/=]"},
      {117, "ON "},
      {118, "OFF"},
      {169, "Name                         Line   BaudRate   Status     Location"},
      {251, "Sunday"},
      {257, "Saturday"},
      {274, "Delete ending   at line #"},
      {283, "Begin your message now. Words are wrapped automaticaly."},
      {384, "Jan"},
      {395, "Dec"},
      {480, "DD-Mmm-YY"},
      {489, "Nobody"},
      {653, "Female"},
      {0, ""},
      {3, ""},
      {72, ""},
      {73, ""},
      {473, ""},
      {654, ""},
      {65535, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultText(c.n), c.text) << c.n;
  int count = 0;
  for (uint32_t n = 0; n <= 0xFFFF; ++n)
    count += defaultText(static_cast<uint16_t>(n)).empty() ? 0 : 1;
  EXPECT_EQ(count, 87);
}

TEST_F(LanguageTest, ReadsTextsWithColourCodesAndHotkeyMarker) {
  std::vector<RalText> texts(6);
  texts[0] = {14, "Hello"};
  texts[1] = {0, "Plain"};
  texts[2] = {14, std::string("YN= Continue?\xFF[Yes/no/=]")};
  texts[3] = {12, std::string("NoSpace\xFF", 8)};
  texts[4] = {0, std::string("Padded\0\xFF\0", 9)};
  texts[5] = {9, "Last text runs to the end"};
  openWith(sample::buildRal(texts));

  EXPECT_EQ(rt->language.textCount, 6);
  EXPECT_EQ(rt->language.languageName, "Test");
  EXPECT_EQ(getText(*rt, 1), "`A14:Hello");
  EXPECT_EQ(getText(*rt, 2), "Plain");
  EXPECT_EQ(getText(*rt, 3), "YN= `A14:Continue?\xFF[Yes/no/=]");
  EXPECT_EQ(getText(*rt, 4), "`A12:NoSpace");
  EXPECT_EQ(getText(*rt, 5), "Padded");
  EXPECT_EQ(getText(*rt, 6), "`A9:Last text runs to the end");

  rt->language.languageColours = false;
  EXPECT_EQ(getText(*rt, 1), "Hello");
  EXPECT_EQ(getText(*rt, 3), "YN= Continue?\xFF[Yes/no/=]");

  // Numbers the file does not hold fall back to the defaults.
  EXPECT_EQ(getText(*rt, 0), "");
  EXPECT_EQ(getText(*rt, 40), "minutes");
  EXPECT_EQ(getText(*rt, 72), "");
  // The file stays open read-only, denying writers.
  ASSERT_FALSE(files->opens.empty());
  EXPECT_EQ(files->opens.back().second, kModeReadDenyWrite);
  EXPECT_EQ(rt->session.fileMode, kModeDefault);
}

TEST_F(LanguageTest, EntryPositionIsIndexValueLessItsHighByte) {
  // Index values 0x1234 and 0x1240: the entry starts at 0x1222 and its text
  // is 0x122E - 0x1222 - 1 = 11 bytes long.
  std::string b = rawRal(2, {0x1234, 0x1240}, 0x1240);
  b[0x1222] = 0;
  b.replace(0x1223, 11, "Hello World");
  b[0x122E] = 0;
  b.replace(0x122F, 4, "Tail");
  b.resize(0x1233);
  openWith(b);
  EXPECT_EQ(getText(*rt, 1), "Hello World");
  EXPECT_EQ(getText(*rt, 2), "Tail");
}

TEST_F(LanguageTest, EmptyEntriesTakeDefaultUnlessColoured) {
  std::vector<RalText> texts(40);
  texts[0] = {0, std::string("\0\xFF\0", 3)};  // text 1: filler only, colour 0
  texts[1] = {14, std::string("\xFF\0", 2)};   // text 2: filler only, coloured
  texts[2] = {0, ""};                          // text 3: no default either
  texts[39] = {0, ""};                         // text 40
  openWith(sample::buildRal(texts));
  EXPECT_EQ(getText(*rt, 1), "Y Yes");
  EXPECT_EQ(getText(*rt, 2), "`A14:");
  EXPECT_EQ(getText(*rt, 3), "");
  EXPECT_EQ(getText(*rt, 40), "minutes");
  EXPECT_EQ(getText(*rt, 41), "");
  EXPECT_EQ(getText(*rt, 68), "YN= Continue? [Yes/no/=]");
}

TEST_F(LanguageTest, DamagedIndexStaysInsideTheFile) {
  // 1: entry far beyond the end; 2: next entry before its own start;
  // 3: a huge text (clipped to 255); 4: the last, starting past the end.
  std::string b = rawRal(4, {0xF000, 0x0040, 0x0020, 0x0200}, 0x180);
  b[0x20] = 0;
  for (size_t i = 0x21; i < b.size(); ++i) b[i] = 'x';
  openWith(b);
  EXPECT_EQ(getText(*rt, 1), "Y Yes");  // nothing readable: the default
  EXPECT_EQ(getText(*rt, 2), "N No");
  std::string clipped = getText(*rt, 3);
  EXPECT_EQ(clipped.size(), 255u);
  EXPECT_EQ(clipped, std::string(255, 'x'));
  EXPECT_EQ(getText(*rt, 4), "");

  // A file cut inside its own index: the count claims texts that are missing.
  closeLanguage(*rt);
  openWith(rawRal(50, {0x10}, 6));
  EXPECT_EQ(rt->language.textCount, 50);
  EXPECT_EQ(getText(*rt, 1), "Y Yes");  // its text ends before it starts
  EXPECT_EQ(getText(*rt, 40), "");      // index read fails: no default either
  EXPECT_EQ(getText(*rt, 51), "");
}

TEST_F(LanguageTest, ReadErrorGivesEmptyTextAndLaterCallsRecover) {
  openWith(sample::buildRal({{0, "One"}, {0, "Two"}}));
  files->failReads = true;
  EXPECT_EQ(getText(*rt, 1), "");  // not the default "Y Yes"
  files->failReads = false;
  EXPECT_EQ(getText(*rt, 2), "Two");
}

TEST_F(LanguageTest, LanguageZeroIsLanguageOne) {
  openWith(sample::buildRal({{0, "One"}}));
  closeLanguage(*rt);
  rt->session.exitInfo.setLanguage(0);
  openLanguage(*rt);
  EXPECT_EQ(rt->session.exitInfo.language(), 1);
  EXPECT_EQ(getText(*rt, 1), "One");
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(sim.simClock().elapsedMs(), 0u);
}

TEST_F(LanguageTest, UnusableRequestFallsBackToLanguageOne) {
  writeBytes(ralPath("ONE.RAL"), sample::buildRal({{0, "Eins"}}));
  // Language 2 names a missing file; there is no record 5 at all. The list
  // lies in the node directory, which is searched first.
  writeLanguageList(dir / "node" / "LANGUAGE.RA",
                    {{"First", ralPath("ONE.RAL")}, {"Second", ralPath("MISSING.RAL")}});
  for (uint8_t requested : {5, 2}) {
    captured.clear();
    rt->session.exitInfo.setLanguage(requested);
    openLanguage(*rt);
    EXPECT_EQ(rt->session.exitInfo.language(), requested);
    EXPECT_EQ(rt->language.languageName, "First");
    EXPECT_EQ(rt->language.languageFilePath, ralPath("ONE.RAL"));
    EXPECT_EQ(getText(*rt, 1), "Eins");
    EXPECT_EQ(captured.text(), "Unable to use requested .RAL file. Trying language 1.\r\n");
    closeLanguage(*rt);
  }
  EXPECT_EQ(sim.simClock().elapsedMs(), 2000u);
}

TEST_F(LanguageTest, LastFallbackIsEnglishRalInCurrentDirectory) {
  writeBytes(dir / "node" / "ENGLISH.RAL", sample::buildRal({{0, "From English"}}));
  rt->session.exitInfo.setLanguage(0);  // no LANGUAGE.RA anywhere
  openLanguage(*rt);
  EXPECT_EQ(rt->session.exitInfo.language(), 0);
  EXPECT_EQ(rt->language.languageName, "Default");
  EXPECT_EQ(rt->language.languageFilePath, "ENGLISH.RAL");
  EXPECT_EQ(getText(*rt, 1), "From English");
  EXPECT_EQ(getText(*rt, 2), "N No");
  EXPECT_EQ(captured.text(),
            "Unable to use requested .RAL file. Trying language 1.\r\n"
            "Unable to use language 1. Trying ENGLISH.RAL\r\n");
}

TEST_F(LanguageTest, NoFileAtAllRunsOnDefaults) {
  rt->session.exitInfo.setLanguage(3);
  openLanguage(*rt);
  EXPECT_EQ(rt->session.exitInfo.language(), 0);
  EXPECT_EQ(rt->language.textCount, 0);
  EXPECT_EQ(rt->language.file, nullptr);
  EXPECT_NE(captured.text().find(
                "WARNING: Unable to open any .RAL file. Some text may be suppressed!\r\n"),
            std::string::npos);
  EXPECT_EQ(sim.simClock().elapsedMs(), 2000u);
  EXPECT_EQ(getText(*rt, 66), "* User Inactivity Timeout, Disconnecting *");
  EXPECT_EQ(getText(*rt, 473), "");
}

// A host's drop file names no RemoteAccess system: the built-in texts are
// the expected ones, with neither a warning nor its pause.
TEST_F(LanguageTest, ADropFileSessionRunsOnDefaultsSilently) {
  rt->session.dropFileSession = true;
  rt->session.exitInfo.setLanguage(1);
  openLanguage(*rt);
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(sim.simClock().elapsedMs(), 0u);
  EXPECT_EQ(rt->language.file, nullptr);
  EXPECT_EQ(getText(*rt, 66), "* User Inactivity Timeout, Disconnecting *");
}

TEST_F(LanguageTest, WarningsOffAreSilent) {
  rt->language.languageWarnings = false;
  rt->session.exitInfo.setLanguage(1);
  openLanguage(*rt);
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(sim.simClock().elapsedMs(), 0u);
  EXPECT_EQ(rt->session.exitInfo.language(), 0);
}

TEST_F(LanguageTest, EmptyTextPathIsAcceptedWithNoFileOpen) {
  writeLanguageList(dir / "sys" / "LANGUAGE.RA", {{"Bare", ""}});
  rt->session.exitInfo.setLanguage(1);
  openLanguage(*rt);
  EXPECT_EQ(rt->session.exitInfo.language(), 1);
  EXPECT_EQ(rt->language.languageName, "Bare");
  EXPECT_EQ(rt->language.textCount, 0);
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(getText(*rt, 1), "Y Yes");
}

TEST_F(LanguageTest, FileTooShortForItsCountIsFatal) {
  writeBytes(ralPath("TEST.RAL"), std::string(1, '\x05'));
  writeLanguageList(dir / "sys" / "LANGUAGE.RA", {{"Test", ralPath("TEST.RAL")}});
  rt->session.exitInfo.setLanguage(1);
  try {
    openLanguage(*rt);
    FAIL() << "no fatal error";
  } catch (const DoorExit& e) {
    EXPECT_TRUE(e.fatal);
    EXPECT_EQ(e.code, platform::kErrReadPastEnd);
  }
  EXPECT_EQ(rt->language.file, nullptr);
}

TEST_F(LanguageTest, CloseReturnsToDefaults) {
  openWith(sample::buildRal({{0, "One"}}));
  EXPECT_EQ(getText(*rt, 1), "One");
  closeLanguage(*rt);
  EXPECT_EQ(rt->language.textCount, 0);
  EXPECT_EQ(rt->language.file, nullptr);
  EXPECT_EQ(getText(*rt, 1), "Y Yes");
  closeLanguage(*rt);  // a second close is harmless
}

TEST(RalFileTest, IndexValuesEncodeEveryPosition) {
  for (uint32_t p : {0u, 1u, 255u, 256u, 0x1222u, 65279u, 65280u}) {
    uint16_t v = sample::ralIndexValue(p);
    EXPECT_EQ(v - (v >> 8), p) << p;
  }
  EXPECT_THROW(sample::ralIndexValue(65281), std::length_error);
}

}  // namespace
}  // namespace vesk
