// Screens drawn on Linux end their lines with a bare LF; a display file's
// LF that follows no CR reaches the caller and the local console as CR LF,
// and a DOS screen passes byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime.h"
#include "core/text_output.h"
#include "input/file_display.h"
#include "platform/sim_platform.h"
#include "support/files.h"
#include "support/sim_runtime.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

class DisplayLineEndsTest : public ::testing::Test {
 protected:
  DisplayLineEndsTest() {
    rt.session.homeDir = tmp.withSlash();
    rt.terminal.ansiOn = true;
    support::openRemoteDoor(rt);
    installTextDevice(rt);
    sim.line.sent.clear();
  }
  ~DisplayLineEndsTest() override { restoreStandardStreams(rt); }

  void put(const std::string& name, const std::string& bytes) {
    support::writeBytes(tmp.withSlash() + name, bytes);
  }
  std::string sent() { return std::exchange(sim.line.sent, std::string()); }
  std::string row(int y) {
    auto chars = sim.console().rowChars(y - 1);
    std::string s(chars.begin(), chars.end());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  support::TempDir tmp{"lineends"};
  platform::SimPlatform sim;
  Runtime rt{sim};
};

TEST_F(DisplayLineEndsTest, BareLineFeedsOfAScreenAreShownAsCrLf) {
  put("LINUX.ANS", "\x1b[1;33mTOP\n  indented\n\nlast\r\nend\n");
  EXPECT_EQ(displayFile(rt, "LINUX", "", false), 0);
  EXPECT_EQ(sent(), "\x1b[1;33mTOP\r\n  indented\r\n\r\nlast\r\nend\r\n");
  EXPECT_EQ(row(1), "TOP");
  EXPECT_EQ(row(2), "  indented");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(row(4), "last");
  EXPECT_EQ(row(5), "end");
  EXPECT_EQ(sim.console().whereX(), 1);
  EXPECT_EQ(sim.console().whereY(), 6);
}

TEST_F(DisplayLineEndsTest, DosScreensAndAvatarArgumentsPassByteForByte) {
  // A CR LF split where the file is read in two pieces (8 KiB); an AVATAR
  // colour of 10 and a repeat of ten characters, whose argument bytes are
  // LFs that end no line.
  std::string dos;
  while (dos.size() + 80 <= 8191) dos += std::string(78, 'd') + "\r\n";
  dos += std::string(8191 - dos.size(), 'd');
  dos += "\r\nnext\x16\x01\x0agreen\x19-\x0a\r\n";
  rt.terminal.avatarOn = true;
  put("DOS.AVT", dos);
  EXPECT_EQ(displayFile(rt, "DOS", "", false), 0);
  EXPECT_EQ(sent(), dos);
  EXPECT_EQ(row(sim.console().whereY() - 1), "nextgreen----------");
}

// The runtime's own text around the file is sent as written.
TEST_F(DisplayLineEndsTest, FilesNamedInsideTextAreShownAsDrawn) {
  put("INNER.ASC", "one\ntwo\n");
  rt.terminal.ansiOn = false;
  writeText(rt, "door\n\x0b!INNER|end");
  EXPECT_EQ(sent(), "door\none\r\ntwo\r\nend");
}

}  // namespace
}  // namespace vesk
