#include "input/file_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "input/keys.h"
#include "input/session_clock.h"
#include "platform/host_files.h"
#include "platform/sim_platform.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"
#include "terminal/fossil.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using platform::SimPlatform;
using support::OutputCapture;

// The host file system, calling `onRead` whenever a file is read.
class ReadHookFile : public support::ForwardingFile {
 public:
  ReadHookFile(std::unique_ptr<platform::File> inner, std::function<void()>& onRead)
      : ForwardingFile(std::move(inner)), onRead_(onRead) {}
  int read(void* buf, size_t n, size_t& got) override {
    onRead_();
    return ForwardingFile::read(buf, n, got);
  }

 private:
  std::function<void()>& onRead_;
};

class ReadHookFiles : public support::ForwardingFileSystem {
 public:
  ReadHookFiles(std::unique_ptr<platform::FileSystem> inner, std::function<void()> onRead)
      : ForwardingFileSystem(std::move(inner)), onRead_(std::move(onRead)) {}
  int open(const std::string& p, uint8_t mode, std::unique_ptr<platform::File>& out,
           platform::Links links) override {
    int err = ForwardingFileSystem::open(p, mode, out, links);
    if (err == 0) out = std::make_unique<ReadHookFile>(std::move(out), onRead_);
    return err;
  }

 private:
  std::function<void()> onRead_;
};

// The simulated line, where throwing the caller's output away also empties
// the output queue, as a real driver's purge does.
class PurgingLink : public support::ForwardingLink {
 public:
  PurgingLink(std::unique_ptr<platform::Link> inner, platform::SimLine& line)
      : ForwardingLink(std::move(inner)), line_(line) {}
  void purgeOutput() override {
    ForwardingLink::purgeOutput();
    line_.outputEmpty = true;
  }

 private:
  platform::SimLine& line_;
};

class DisplayPlatform : public SimPlatform {
 public:
  std::unique_ptr<platform::Link> openLink(uint16_t comPort) override {
    auto inner = SimPlatform::openLink(comPort);
    if (!inner) return nullptr;
    return std::make_unique<PurgingLink>(std::move(inner), line);
  }
};

const std::string kPrompt = "`A7:Continue? [Yes/no/=]";
std::string erasePrompt(int attr = 7) {
  std::string s = "`A" + std::to_string(attr) + ":";
  for (int i = 0; i < 20; ++i) s += "\b \b";
  return s;
}

std::string numberedLines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

// A remote caller with the door open; the language text directory, the
// program directory, the BBS text directory and the current directory are
// four fresh directories.
class FileDisplayTest : public ::testing::Test {
 protected:
  FileDisplayTest() {
    for (const char* d : {"lang", "home", "text", "cwd"}) fs::create_directory(root_ / d);
    cwd_.emplace(root_ / "cwd");

    DoorSession& s = rt.session;
    rt.language.record.setLanguageTextPath((root_ / "lang").string());
    s.homeDir = (root_ / "home").string() + "/";
    s.raConfig.setTextPath((root_ / "text").string());
    s.exitInfo.setMinutesLeft(60);
    s.exitInfo.setScreenLength(24);
    support::openRemoteDoor(rt);
  }

  void put(const std::string& dir, const std::string& name, const std::string& content) {
    support::writeBytes(root_ / dir / name, content);
  }
  std::string path(const std::string& dir, const std::string& name) const {
    return (root_ / dir / name).string();
  }

  // From the first read of a display file on, the caller's output is not
  // empty, as if the text device had queued it; it empties `ms` later (never
  // when 0).
  void busyAfterRead(uint64_t ms) {
    plat.setFiles(std::make_unique<ReadHookFiles>(
        support::hostFilesOf(plat), [this, ms] {
          if (!line.outputEmpty) return;
          line.outputEmpty = false;
          if (ms != 0) {
            plat.at(plat.simClock().elapsedMs() + ms, [this] { line.outputEmpty = true; });
          }
        }));
  }

  DisplayPlatform plat;
  platform::SimLine& line = plat.line;
  platform::SimKeyboard& kb = plat.keys();
  Runtime rt{plat};
  OutputCapture out{rt};

 private:
  support::TempDir root_{"display"};
  std::optional<support::CurrentDir> cwd_;
};

struct Choice {
  const char* what;
  bool ansi, avatar, rip;
  std::vector<std::pair<std::string, std::string>> files;  // directory, file name
  std::string chosen;                                       // "" = none opens
};

TEST_F(FileDisplayTest, FileIsChosenByTerminalAndDirectory) {
  const Choice table[] = {
      {"plain caller: .ASC beats .VSK in the language directory", false, false, false,
       {{"lang", "NEWS.VSK"}, {"lang", "NEWS.ASC"}}, "lang/NEWS.ASC"},
      {"plain caller: a lone .VSK there is not used", false, false, false,
       {{"lang", "NEWS.VSK"}, {"home", "NEWS.VSK"}}, "home/NEWS.VSK"},
      {"ANSI caller: .VSK first", true, false, false,
       {{"lang", "NEWS.VSK"}, {"lang", "NEWS.ANS"}}, "lang/NEWS.VSK"},
      {"ANSI caller: .ANS, names matched without case", true, false, false,
       {{"lang", "news.ans"}, {"lang", "NEWS.ASC"}}, "lang/news.ans"},
      {"AVATAR caller: .AVT before .ANS", true, true, false,
       {{"lang", "NEWS.ANS"}, {"lang", "NEWS.AVT"}}, "lang/NEWS.AVT"},
      {"RIP caller: .RIP replaces .VSK", true, false, true,
       {{"lang", "NEWS.VSK"}, {"lang", "NEWS.RIP"}}, "lang/NEWS.RIP"},
      {"RIP caller without .RIP loses the .VSK there", true, false, true,
       {{"lang", "NEWS.VSK"}, {"home", "NEWS.ANS"}}, "home/NEWS.ANS"},
      {"ANSI caller: program directory before the others", true, false, false,
       {{"home", "NEWS.ASC"}, {"cwd", "NEWS.ANS"}, {"text", "NEWS.ANS"}}, "home/NEWS.ASC"},
      {"current directory before the BBS text directory", true, false, false,
       {{"cwd", "NEWS.ANS"}, {"text", "NEWS.VSK"}}, "cwd/NEWS.ANS"},
      {"BBS text directory", false, false, false, {{"text", "NEWS.ASC"}}, "text/NEWS.ASC"},
      {"plain caller is never given .ANS; the bare name is last", false, false, false,
       {{"home", "NEWS.ANS"}, {"cwd", "NEWS"}}, "cwd/NEWS"},
      {"nothing opens", true, true, false, {{"home", "OTHER.ANS"}}, ""},
  };
  for (const Choice& c : table) {
    SCOPED_TRACE(c.what);
    for (const auto& [dir, name] : c.files) put(dir, name, dir + "/" + name);
    rt.terminal.ansiOn = c.ansi;
    rt.terminal.avatarOn = c.avatar;
    rt.session.exitInfo.setRipOn(c.rip);
    out.clear();
    const uint8_t result = displayFile(rt, "NEWS", "", false);
    EXPECT_EQ(result, c.chosen.empty() ? 1 : 0);
    EXPECT_EQ(out.text(), c.chosen);
    for (const auto& [dir, name] : c.files) fs::remove(path(dir, name));
  }
}

TEST_F(FileDisplayTest, NameWithPathOrDotIsOpenedUnchanged) {
  put("home", "tolvarin.ans", "the screen");
  put("home", "NEWS.ANS", "ansi");
  rt.terminal.ansiOn = true;
  EXPECT_EQ(displayFile(rt, path("home", "tolvarin.ans"), "", false), 0);
  EXPECT_EQ(out.text(), "the screen");
  out.clear();
  EXPECT_EQ(displayFile(rt, path("home", "NEWS.asc"), "", false), 1);
  EXPECT_EQ(out.text(), "");
}

TEST_F(FileDisplayTest, MissingFileConsumesNoKeyAndLeavesTheStateAlone) {
  kb.type("k");
  rt.display.displayActive = false;
  EXPECT_EQ(displayFile(rt, "NOSUCH", "sS", true), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(rt.display.displayActive);
  EXPECT_TRUE(rt.keys.abortKeys.empty());
  EXPECT_EQ(getKey(rt), 'k');
}

TEST_F(FileDisplayTest, LargeFileIsShownWholeAndTypeAheadIsDiscarded) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
  put("home", "BIG.ASC", body);
  EXPECT_EQ(displayFile(rt, "BIG", "sS", false), 0);
  EXPECT_EQ(out.text(), body);
  EXPECT_FALSE(rt.display.displayActive);
  EXPECT_TRUE(rt.keys.abortKeys.empty());
}

TEST_F(FileDisplayTest, AbortKeyStopsTheOutputAndIsTheResult) {
  put("home", "BIG.ASC", std::string(2000, 'x'));
  // One key is looked at before each 128-byte block: the two other keys are
  // lost, the "s" stops the display before the third block.
  line.type("ays");
  EXPECT_EQ(displayFile(rt, "BIG", "sS", false), 's');
  EXPECT_EQ(out.text(), std::string(256, 'x'));
  EXPECT_EQ(line.purges, 1);
  EXPECT_TRUE(rt.keys.abortKeys.empty());
  EXPECT_TRUE(rt.keys.remoteKeys.empty());
  EXPECT_FALSE(rt.display.displayActive);
}

TEST_F(FileDisplayTest, UnabortableScreenReturnsTheFirstKeyTyped) {
  put("home", "GATE.ASC", std::string(500, 'g'));
  kb.type("qr");
  EXPECT_EQ(displayFile(rt, "GATE", "", false), 'q');
  EXPECT_EQ(out.text(), std::string(500, 'g'));
  EXPECT_FALSE(pollKeys(rt));  // the rest was discarded
  out.clear();
  EXPECT_EQ(displayFile(rt, "GATE", "", false), 0);
}

TEST_F(FileDisplayTest, EndWaitsForOutputToLeave) {
  put("home", "GATE.ASC", "hello");
  busyAfterRead(3'000);
  EXPECT_EQ(displayFile(rt, "GATE", "", false), 0);
  EXPECT_GE(plat.simClock().elapsedMs(), 3'000u);
  EXPECT_LT(plat.simClock().elapsedMs(), 3'200u);
  EXPECT_EQ(line.closes, 0);
}

TEST_F(FileDisplayTest, AbortKeyEndsTheWaitForOutputEarly) {
  put("home", "MENU.ASC", "menu");
  busyAfterRead(60'000);
  plat.at(1'000, [&] { line.type("S"); });
  EXPECT_EQ(displayFile(rt, "MENU", "sS", false), 'S');
  EXPECT_LT(plat.simClock().elapsedMs(), 1'200u);
}

TEST_F(FileDisplayTest, StalledOutputAtTheEndDoesNotHoldTheDoor) {
  // A caller whose output never leaves is given up as a lost line.
  put("home", "GATE.ASC", "hello");
  busyAfterRead(0);
  EXPECT_EQ(support::endCode([&] { displayFile(rt, "GATE", "", false); }), 0);
  EXPECT_LT(plat.simClock().elapsedMs(), 30'000u);
}

// An ANSI screen as editors save it: the art, ^Z, then a metadata record
// whose bytes include ^A (wait for Enter) and other control codes. Nothing
// from the ^Z on is written, in whichever read-ahead block it falls.
TEST_F(FileDisplayTest, FileEndsAtTheFirstEndOfFileMark) {
  const std::string record = std::string("\x1A") + "SAUCE00Title\x01\x0B!X|\x06T" +
                             std::string(90, '\0') + "\x1A more";
  for (size_t artSize : {size_t{0}, size_t{5}, size_t{8191}, size_t{8192}, size_t{20000}}) {
    SCOPED_TRACE(artSize);
    out.clear();
    const std::string art(artSize, 'a');
    put("home", "ART.ANS", art + record);
    EXPECT_EQ(displayFile(rt, path("home", "ART.ANS"), "", false), 0);
    const std::string shown = out.text();
    EXPECT_TRUE(shown == art) << shown.size() << " bytes shown, ends "
                              << shown.substr(shown.size() - std::min<size_t>(shown.size(), 40));
  }
}

TEST_F(FileDisplayTest, TerminationRequestEndsTheWaitForOutput) {
  put("home", "GATE.ASC", "hello");
  busyAfterRead(0);
  plat.at(2000, [this] { plat.proc().terminate = true; });
  EXPECT_EQ(support::endCode([&] { displayFile(rt, "GATE", "", false); }), 0);
  EXPECT_LT(plat.simClock().elapsedMs(), 2'500u);
}

TEST_F(FileDisplayTest, NestedDisplayLeavesSetUpAndCleanUpToTheOuterOne) {
  put("home", "INNER.ASC", "inner");
  rt.display.displayActive = true;
  rt.keys.abortKeys = "sS";
  kb.type("k");
  EXPECT_EQ(displayFile(rt, "INNER", "", false), 0);
  EXPECT_EQ(out.text(), "inner");
  EXPECT_TRUE(rt.display.displayActive);
  EXPECT_EQ(rt.keys.abortKeys, "sS");
  EXPECT_EQ(kb.pending(), 1u);  // no key was taken or flushed
}

// --- paging (the More prompt text comes from the language texts) ---------

TEST_F(FileDisplayTest, PagedDisplayPromptsAfterEveryScreenful) {
  put("home", "LIST.ASC", numberedLines(1, 50));
  kb.type("\ry");  // Enter, then the continue key in lower case
  EXPECT_EQ(displayFile(rt, "LIST", "", true), 0);
  EXPECT_EQ(out.text(), numberedLines(1, 23) + kPrompt + erasePrompt() + numberedLines(24, 46) +
                            kPrompt + erasePrompt() + numberedLines(47, 50));
}

TEST_F(FileDisplayTest, ZeroScreenLengthPagesAt24Lines) {
  rt.session.exitInfo.setScreenLength(0);
  put("home", "LIST.ASC", numberedLines(1, 30));
  kb.type("\r");
  EXPECT_EQ(displayFile(rt, "LIST", "", true), 0);
  EXPECT_EQ(out.text(),
            numberedLines(1, 23) + kPrompt + erasePrompt() + numberedLines(24, 30));
}

TEST_F(FileDisplayTest, OtherKeysAtThePromptAreIgnored) {
  put("home", "LIST.ASC", numberedLines(1, 25));
  kb.type("x");
  kb.pressExtended(72);
  kb.type("Y");
  EXPECT_EQ(displayFile(rt, "LIST", "", true), 0);
  EXPECT_EQ(out.text(), numberedLines(1, 23) + kPrompt + erasePrompt() + numberedLines(24, 25));
}

TEST_F(FileDisplayTest, StopKeyEndsWithResult2AndNextDisplayIsFresh) {
  put("home", "LIST.ASC", numberedLines(1, 50));
  // Typed while the prompt waits (keys typed earlier would be lost to the
  // armed abort set).
  plat.at(1'000, [&] { kb.type("nz"); });
  EXPECT_EQ(displayFile(rt, "LIST", "sS", true), 2);
  EXPECT_EQ(out.text(), numberedLines(1, 23) + kPrompt + erasePrompt());
  EXPECT_FALSE(rt.display.displayActive);
  EXPECT_TRUE(rt.keys.abortKeys.empty());
  EXPECT_EQ(kb.pending(), 0u);  // type-ahead discarded
  EXPECT_TRUE(rt.keys.localKeys.empty());

  put("home", "SHORT.ASC", "short\r\n");
  out.clear();
  EXPECT_EQ(displayFile(rt, "SHORT", "sS", true), 0);
  EXPECT_EQ(out.text(), "short\r\n");
}

TEST_F(FileDisplayTest, NonStopKeyShowsTheRestWithoutPrompts) {
  put("home", "LIST.ASC", numberedLines(1, 80));
  kb.type("=");
  EXPECT_EQ(displayFile(rt, "LIST", "", true), 0);
  EXPECT_EQ(out.text(), numberedLines(1, 23) + kPrompt + erasePrompt() + numberedLines(24, 80));
}

TEST_F(FileDisplayTest, PromptRestoresTheColourInUse) {
  rt.terminal.textAttr = 0x1E;
  put("home", "LIST.ASC", numberedLines(1, 24));
  kb.type("\r");
  displayFile(rt, "LIST", "", true);
  EXPECT_NE(out.text().find(kPrompt + erasePrompt(0x1E)), std::string::npos);
}

struct PageCase {
  const char* what;
  std::string body;
  std::string beforePrompt;  // everything written before the first prompt
};

TEST_F(FileDisplayTest, PageCountingOfLongLinesFormFeedsAndPageEnds) {
  rt.session.exitInfo.setScreenLength(3);
  const std::string full(80, 'w');
  const std::string shorter(78, 'w');
  const PageCase table[] = {
      {"an 80-character line counts twice", full + "\r\nb\r\nc\r\n", full + "\r\n"},
      {"a 78-character line counts once", shorter + "\r\nb\r\nc\r\n", shorter + "\r\nb\r\n"},
      {"a form feed starts the count from 0", "\fa\r\nb\r\nc\r\nd\r\n", "\fa\r\nb\r\nc\r\n"},
      {"bells and backspaces do not move the line", "a\a\b\b\r\nb\r\nc\r\n", "a\a\b\b\r\nb\r\n"},
      {"a file ending at a page end still prompts", "a\r\nb\r\n", "a\r\nb\r\n"},
  };
  for (const PageCase& c : table) {
    SCOPED_TRACE(c.what);
    put("home", "PAGE.ASC", c.body);
    out.clear();
    kb.type("=");
    EXPECT_EQ(displayFile(rt, "PAGE", "", true), 0);
    const std::string text = out.text();
    ASSERT_NE(text.find(kPrompt), std::string::npos);
    EXPECT_EQ(text.substr(0, text.find(kPrompt)), c.beforePrompt);
    EXPECT_EQ(kb.pending(), 0u);
  }
}

}  // namespace
}  // namespace vesk
