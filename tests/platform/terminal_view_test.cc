#include "platform/terminal_view.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vesk::platform {
namespace {

// A view writing into a pipe, and what came out of the other end.
class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    view_ = std::make_unique<TerminalView>(fds_[1]);
  }
  void TearDown() override {
    view_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  std::string sent() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  // Paints the whole screen once and forgets those bytes.
  void paintedOnce() {
    view_->refresh(console_);
    sent();
  }

  void write(const std::string& s, uint8_t attr) {
    for (char c : s) console_.writeChar(static_cast<uint8_t>(c), attr);
  }

  int fds_[2] = {-1, -1};
  Console console_;
  std::unique_ptr<TerminalView> view_;
};

TEST_F(TerminalViewTest, FirstRefreshClearsAndPaintsEveryCell) {
  console_.setCell(79, 24, Cell{'Z', 0x07});
  view_->refresh(console_);
  std::string out = sent();
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[?7l\x1b[H\x1b[2J", 0), 0u) << "starts by clearing, wrap off";
  // 1999 blanks and the Z, all in one attribute set once.
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 1999);
  EXPECT_NE(out.find('Z'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[0;37;40m"), out.rfind("\x1b[0;37;40m"));
  // Ends with the cursor at the console's cursor (top left).
  EXPECT_TRUE(out.ends_with("\x1b[1;1H")) << out.substr(out.size() - 10);
}

TEST_F(TerminalViewTest, SmallChangeSendsOnlyTheChangedCellsAndLeavesTheCursorThere) {
  paintedOnce();
  console_.gotoXY(10, 5);
  write("Hi", 0x1E);  // yellow on blue
  view_->refresh(console_);
  EXPECT_EQ(sent(), "\x1b[5;10H\x1b[0;1;33;44mHi");

  // Nothing changed: nothing is written.
  view_->refresh(console_);
  EXPECT_EQ(sent(), "");

  // A cell rewritten with what it already holds costs no output either.
  console_.setCell(9, 4, Cell{'H', 0x1E});
  view_->refresh(console_);
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalViewTest, ChangesOnTwoRowsAndTheCursorElsewhere) {
  paintedOnce();
  console_.setCell(0, 2, Cell{'a', 0x07});
  console_.setCell(5, 2, Cell{'b', 0x07});
  console_.setCell(3, 20, Cell{'c', 0x07});
  console_.gotoXY(40, 12);
  view_->refresh(console_);
  // The attribute is what the full paint left in force, so no SGR at all;
  // within a row the cursor skips forward.
  EXPECT_EQ(sent(), "\x1b[3;1Ha\x1b[4Cb\x1b[21;4Hc\x1b[12;40H");
}

TEST_F(TerminalViewTest, AttributesBecomeSixteenColourSgr) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // grey on black
      {0x0F, "\x1b[0;1;37;40m"},  // bright white
      {0x01, "\x1b[0;34;40m"},    // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},    // PC red is ANSI 1
      {0x06, "\x1b[0;33;40m"},    // brown
      {0x03, "\x1b[0;36;40m"},    // cyan
      {0x05, "\x1b[0;35;40m"},    // magenta
      {0x4E, "\x1b[0;1;33;41m"},  // yellow on red
      {0x21, "\x1b[0;34;42m"},    // blue on green
      {0x70, "\x1b[0;30;47m"},    // black on grey
      {0x8C, "\x1b[0;1;5;31;40m"},  // blinking bright red
      {0xF0, "\x1b[0;5;30;47m"},    // blinking black on grey
  };
  paintedOnce();
  for (const auto& c : cases) {
    console_.setCell(0, 0, Cell{'x', 0x02});  // the terminal's attribute is now 0x02
    view_->refresh(console_);
    sent();
    console_.setCell(0, 0, Cell{'x', c.attr});
    view_->refresh(console_);
    EXPECT_EQ(sent(), std::string(c.sgr) + "x\x1b[1;1H") << "attr " << int(c.attr);
  }
}

TEST_F(TerminalViewTest, CodePage437IsShownAsUtf8Glyphs) {
  paintedOnce();
  const uint8_t chars[] = {0xC9, 0xCD, 0xBB, 0xB0, 0xB1, 0xB2, 0xDB, 0xFE, 0xFA, 0x01, 0x10, 0x00};
  for (int i = 0; i < 12; ++i) console_.setCell(i, 0, Cell{chars[i], 0x07});
  view_->refresh(console_);
  EXPECT_EQ(sent(),
            "\u2554\u2550\u2557"  // box drawing
            "\u2591\u2592\u2593\u2588"  // shades and the full block
            "\u25A0\u00B7"        // small square, middle dot
            "\u263A\u25BA"        // control codes as the PC's pictures
            " "                   // NUL shows as a blank
            "\x1b[1;1H");
}

TEST_F(TerminalViewTest, InvalidateRepaintsEverything) {
  paintedOnce();
  write("door", 0x0A);
  view_->refresh(console_);
  sent();
  view_->invalidate();
  view_->refresh(console_);
  std::string out = sent();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;1;32;40mdoor"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 1996);
}

TEST_F(TerminalViewTest, AfterTheLastColumnTheCursorIsPlacedExplicitly) {
  paintedOnce();
  console_.setCell(79, 3, Cell{'e', 0x07});
  console_.setCell(0, 4, Cell{'n', 0x07});
  console_.gotoXY(2, 5);
  view_->refresh(console_);
  EXPECT_EQ(sent(), "\x1b[4;80He\x1b[5;1Hn");
}

TEST_F(TerminalViewTest, BellIsSoundedOnce) {
  paintedOnce();
  console_.writeChar(7, 0x07);
  console_.writeChar(7, 0x07);
  view_->refresh(console_);
  EXPECT_EQ(sent(), "\a");
  view_->refresh(console_);
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalViewTest, AClosedTerminalStopsTheViewWithoutFailing) {
  ::signal(SIGPIPE, SIG_IGN);  // as the platform has it: EPIPE, not death
  paintedOnce();
  ::close(fds_[0]);
  fds_[0] = ::open("/dev/null", O_RDONLY);  // keep TearDown's close harmless
  console_.setCell(0, 0, Cell{'q', 0x07});
  view_->refresh(console_);
  EXPECT_FALSE(view_->writable());
}

}  // namespace
}  // namespace vesk::platform
