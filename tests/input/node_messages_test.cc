#include "input/node_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_access.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "support/node_files_fixture.h"
#include "support/sim_runtime.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using support::NodeFilesTest;

// The runtime's output for the test: every character with whether it was
// handed over as untrusted text.
class OutputRecorder : public TextOutput {
 public:
  explicit OutputRecorder(Runtime& rt) : rt_(rt) {}
  std::string text, untrusted;

  void write(std::string_view written) override {
    for (char ch : written) {
      text.push_back(ch);
      untrusted.push_back(rt_.codes.untrustedText ? 'u' : '-');
    }
  }

 private:
  Runtime& rt_;
};

class NodeMessagesTest : public NodeFilesTest {
 protected:
  NodeMessagesTest() : out(*rt) {
    rt->session.doorOpen = true;
    rt->session.localLogin = true;
  }

  OutputRecorder out;

 private:
  support::OutputRedirect redirect_{*rt, &out};
};

TEST_F(NodeMessagesTest, ShownAsUntrustedTextThenDeleted) {
  put("RA/NODE3.RA", "Hello\r\nfrom node 2\r\n");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("Hello\r\nfrom node 2\r\n"), std::string::npos) << out.text;
  // Every character of the message went out with the flag set, and the flag
  // is off again afterwards.
  size_t at = out.text.find("Hello");
  EXPECT_EQ(out.untrusted.substr(at, 20), std::string(20, 'u'));
  EXPECT_FALSE(rt->codes.untrustedText);
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
  EXPECT_EQ(files->opens.front().second, kModeReadDenyNone);
}

TEST_F(NodeMessagesTest, ControlCodeOneWaitsForEnter) {
  put("RA/NODE3.RA", std::string("Hello\x01World\r\n"));
  sim.keys().type("x\r");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("HelloWorld\r\n"), std::string::npos) << out.text;
  EXPECT_EQ(sim.keys().pending(), 0u);
}

// Another caller's text cannot hold this one up: however many waits for
// Enter a message holds, a showing waits once.
TEST_F(NodeMessagesTest, OneWaitForEnterAShowingAtMost) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += "line\x01\r\n";
  put("RA/NODE3.RA", content);
  sim.keys().type("\r\r");
  showNodeMessages(*rt);
  EXPECT_EQ(sim.keys().pending(), 1u);
  EXPECT_EQ(std::count(out.text.begin(), out.text.end(), 'l'), 300);
}

TEST_F(NodeMessagesTest, AFileThatCannotBeDeletedIsShownOnce) {
  put("RA/NODE3.RA", "stuck\r\n");
  files->failRemove = true;
  showNodeMessages(*rt);
  auto count = [&] {
    size_t n = 0;
    for (size_t p = out.text.find("stuck"); p != std::string::npos; p = out.text.find("stuck", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1u);
  EXPECT_FALSE(rt->session.nodeMessagesShowing);
  // It was taken over before it was shown: the next clear screen does not
  // find it under the node's name again.
  showNodeMessages(*rt);
  EXPECT_EQ(count(), 1u);
}

// Another account's link at the node's message file: what it points at is
// never shown, nor changed, nor removed.
TEST_F(NodeMessagesTest, ALinkIsNeverFollowed) {
  put("door/tolvarin.cfg", "OFF\r\n*\r\nsecret-password\r\n");
  fs::create_symlink(host("door/tolvarin.cfg"), host("RA/NODE3.RA"));
  showNodeMessages(*rt);
  EXPECT_EQ(out.text.find("secret-password"), std::string::npos) << out.text;
  EXPECT_EQ(get("door/tolvarin.cfg"), "OFF\r\n*\r\nsecret-password\r\n");
  ASSERT_FALSE(files->openLinks.empty());
  EXPECT_EQ(files->openLinks.back(), platform::Links::kRefuse);
  // Nothing of it is left in the node directory.
  EXPECT_TRUE(fs::is_empty(host("RA")));
}

// A message another node appends while this one waits for Enter goes to a
// fresh file and is shown at the next clear screen, not deleted unseen.
TEST_F(NodeMessagesTest, MessagesArrivingMeanwhileAreKept) {
  put("RA/NODE3.RA", std::string("first\x01\r\n"));
  sim.at(sim.simClock().elapsedMs() + 500, [&] {
    std::ofstream(host("RA/NODE3.RA"), std::ios::binary | std::ios::app) << "second\r\n";
    sim.keys().type("\r");
  });
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("first"), std::string::npos);
  EXPECT_EQ(out.text.find("second"), std::string::npos);
  EXPECT_EQ(get("RA/NODE3.RA"), "second\r\n");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find("second\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
}

// A huge message file (or one that never ends) is read to 64 KiB; the rest
// is dropped and the log says so.
TEST_F(NodeMessagesTest, AHugeFileIsCutAt64KiB) {
  rt->session.raConfig.setLogPath("D:\\RA\\SYS.LOG");
  const std::string line = std::string(98, 'm') + "\r\n";
  std::string content;
  while (content.size() < 200000) content += line;
  put("RA/NODE3.RA", content);
  showNodeMessages(*rt);
  const size_t shown = static_cast<size_t>(std::count(out.text.begin(), out.text.end(), 'm'));
  EXPECT_GT(shown, 60000u);
  EXPECT_LE(shown, 65536u);
  EXPECT_NE(get("RA/SYS.LOG").find("the rest was dropped"), std::string::npos) << get("RA/SYS.LOG");
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
}

TEST_F(NodeMessagesTest, NothingWithoutMultiLineOrWithoutAFile) {
  put("RA/NODE3.RA", "Hello\r\n");
  rt->session.raConfig.setMultiLine(false);
  showNodeMessages(*rt);
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(fs::exists(host("RA/NODE3.RA")));
  rt->session.raConfig.setMultiLine(true);
  fs::remove(host("RA/NODE3.RA"));
  showNodeMessages(*rt);
  EXPECT_EQ(out.text, "");
}

TEST_F(NodeMessagesTest, LongLinesAreCutAndTheSemaphoreDirectoryIsUsed) {
  rt->session.raConfig.setSemaphorePath("D:\\SEM\\");
  put("SEM/NODE3.RA", std::string(300, 'a') + "\r\nend");
  showNodeMessages(*rt);
  EXPECT_NE(out.text.find(std::string(255, 'a') + "\r\nend\r\n"), std::string::npos);
  EXPECT_EQ(out.text.find(std::string(256, 'a')), std::string::npos);
  EXPECT_FALSE(fs::exists(host("SEM/NODE3.RA")));
}

TEST_F(NodeMessagesTest, AnUnfinishedCodeDoesNotOutliveTheMessage) {
  put("RA/NODE3.RA", "x\r\n");
  rt->codes.ctrlKPending = true;  // as a message ending in ^K leaves it
  rt->codes.shellCommandBuffer = "rm";
  showNodeMessages(*rt);
  EXPECT_FALSE(rt->codes.ctrlKPending);
  EXPECT_EQ(rt->codes.shellCommandBuffer, "");
}


// Through the real text device: a node message is another caller's text, and
// its codes for running a command or showing a file are not carried out.
class NodeMessagesThroughTheTextDeviceTest : public NodeFilesTest {
 protected:
  NodeMessagesThroughTheTextDeviceTest() {
    rt->session.doorOpen = true;
    rt->session.localLogin = true;
    rt->session.raConfig.setAllowShellCodes(true);
    sim.proc().onRun = [](const platform::RunRequest&) { return 0; };
    installTextDevice(*rt);
  }
  ~NodeMessagesThroughTheTextDeviceTest() override { restoreStandardStreams(*rt); }
};

TEST_F(NodeMessagesThroughTheTextDeviceTest, CommandAndFileCodesAreRefused) {
  put("RA/SECRET.ASC", "top secret\r\n");
  put("RA/NODE3.RA", std::string("before\x18/bin/echo pwned|\x0b!D:\\RA\\SECRET|after\r\n"));
  showNodeMessages(*rt);
  EXPECT_TRUE(sim.proc().runs.empty());
  for (const auto& [path, mode] : files->opens) {
    EXPECT_EQ(path.find("SECRET"), std::string::npos) << path;
  }
  for (const std::string& path : files->probes) {
    EXPECT_EQ(path.find("SECRET"), std::string::npos) << path;
  }
  EXPECT_FALSE(rt->codes.untrustedText);
  EXPECT_FALSE(fs::exists(host("RA/NODE3.RA")));
  // The door's own text afterwards has its codes again: ^X starts collecting.
  writeText(*rt, "\x18");
  EXPECT_EQ(rt->codes.shellCommandBuffer, "x");
  rt->codes.shellCommandBuffer.clear();
}

}  // namespace
}  // namespace vesk
