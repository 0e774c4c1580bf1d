#include "terminal/fossil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "platform/host_link.h"
#include "platform/sim_platform.h"
#include "support/forwarding.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

using platform::Link;
using platform::SimPlatform;
using support::OutputCapture;

// Forwards to the simulated link and counts what the runtime asked of it.
class CountingLink : public support::ForwardingLink {
 public:
  CountingLink(std::unique_ptr<Link> inner, int& transmits, int& translationOff)
      : ForwardingLink(std::move(inner)), transmits_(transmits), translationOff_(translationOff) {}
  void transmit(const uint8_t* d, size_t n) override {
    ++transmits_;
    ForwardingLink::transmit(d, n);
  }
  void setCodePageTranslation(bool enabled) override {
    if (!enabled) ++translationOff_;
    ForwardingLink::setCodePageTranslation(enabled);
  }

 private:
  int& transmits_;
  int& translationOff_;
};

class CountingPlatform : public SimPlatform {
 public:
  std::unique_ptr<Link> openLink(uint16_t comPort) override {
    requestedPorts.push_back(comPort);
    auto inner = SimPlatform::openLink(comPort);
    if (!inner) return nullptr;
    return std::make_unique<CountingLink>(std::move(inner), transmits, translationOff);
  }
  std::vector<uint16_t> requestedPorts;
  int transmits = 0;
  int translationOff = 0;
};

class FossilTest : public ::testing::Test {
 protected:
  // A remote caller on COM2 whose port opens.
  void startRemote(uint8_t portNumber = 2) {
    rt.session.exitInfo.setName("Ann Caller");
    rt.session.portNumber = portNumber;
    startLink(rt);
  }

  CountingPlatform plat;
  platform::SimLine& line = plat.line;
  Runtime rt{plat};
};

TEST_F(FossilTest, WithoutAPortEveryOperationIsSilent) {
  EXPECT_EQ(rt.link.comPort, kNoPort);
  line.type("x");
  EXPECT_EQ(portStatus(rt), 0);
  EXPECT_FALSE(carrierPresent(rt));
  EXPECT_FALSE(charWaiting(rt));
  EXPECT_EQ(receiveChar(rt), 0);
  sendChar(rt, 'a');
  sendString(rt, "abc");
  drainOutput(rt);
  purgeOutput(rt);
  setDtr(rt, false);
  closePort(rt);
  openPort(rt);
  EXPECT_TRUE(plat.requestedPorts.empty());
  EXPECT_EQ(line.opens, 0);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(line.purges, 0);
  EXPECT_EQ(line.dtrLowered, 0);
}

TEST_F(FossilTest, LocalCallerOrCallerWithoutNameOpensNoPort) {
  rt.session.localLogin = true;
  rt.session.exitInfo.setName("Sysop");
  rt.session.portNumber = 1;
  startLink(rt);
  EXPECT_EQ(rt.link.comPort, kNoPort);

  rt.session.localLogin = false;
  rt.session.exitInfo.setName("");
  startLink(rt);
  EXPECT_EQ(rt.link.comPort, kNoPort);
  EXPECT_EQ(line.opens, 0);
}

TEST_F(FossilTest, RemoteCallerOpensTheZeroBasedPort) {
  startRemote(2);
  EXPECT_EQ(rt.link.comPort, 1);
  ASSERT_EQ(plat.requestedPorts, std::vector<uint16_t>{1});
  EXPECT_TRUE(line.open);
  EXPECT_TRUE(carrierPresent(rt));
  EXPECT_FALSE(charWaiting(rt));
  line.type("Hi");
  EXPECT_TRUE(charWaiting(rt));
  EXPECT_EQ(receiveChar(rt), 'H');
  EXPECT_EQ(receiveChar(rt), 'i');
  EXPECT_FALSE(charWaiting(rt));
  EXPECT_EQ(receiveChar(rt), 0);
}

TEST_F(FossilTest, FailedOpenPrintsTheMessageAndThreeBellsAndEndsWithCodeZero) {
  plat.linkPort = 0;  // only COM1 exists
  OutputCapture out(rt);
  try {
    startRemote(3);
    FAIL() << "the door went on without a link";
  } catch (const DoorExit& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_FALSE(e.fatal);
  }
  EXPECT_EQ(out.text(), "Unable to initialize fossil driver!!\r\n\a\a\a");
  // Nothing is left for the end-of-program handler to trip over.
  EXPECT_FALSE(carrierPresent(rt));
  EXPECT_NO_THROW(closePort(rt));
}

TEST_F(FossilTest, PortNumberZeroAsksForPort65535AndFails) {
  plat.linkPort = 0;
  OutputCapture out(rt);
  EXPECT_THROW(startRemote(0), DoorExit);
  EXPECT_EQ(rt.link.comPort, 65535);
  EXPECT_EQ(plat.requestedPorts, std::vector<uint16_t>{65535});
}

TEST_F(FossilTest, SendStringHandsTheWholeStringOverAtOnce) {
  startRemote();
  sendString(rt, "Hello, caller");
  sendString(rt, "");
  EXPECT_EQ(line.sent, "Hello, caller");
  EXPECT_EQ(plat.transmits, 1);
  sendChar(rt, '!');
  EXPECT_EQ(line.sent, "Hello, caller!");
  EXPECT_EQ(plat.transmits, 2);
}

TEST_F(FossilTest, LocalLoginSendsNothingEvenWithAnOpenPort) {
  startRemote();
  rt.session.localLogin = true;
  sendChar(rt, 'a');
  sendString(rt, "bc");
  EXPECT_EQ(line.sent, "");
}

TEST_F(FossilTest, OutputAfterCarrierLossVanishesWithoutError) {
  startRemote();
  sendString(rt, "first half ");
  line.carrier = false;
  EXPECT_NO_THROW(sendString(rt, "second half"));
  EXPECT_NO_THROW(sendChar(rt, 'x'));
  EXPECT_EQ(line.sent, "first half ");
  EXPECT_FALSE(carrierPresent(rt));
}

TEST_F(FossilTest, LoweringDtrHangsUpAndLaterOutputIsDropped) {
  startRemote();
  setDtr(rt, false);
  EXPECT_EQ(line.dtrLowered, 1);
  EXPECT_FALSE(carrierPresent(rt));
  sendString(rt, "gone");
  EXPECT_EQ(line.sent, "");
}

TEST_F(FossilTest, PurgeWithoutBreakIsOneCallAndNoPause) {
  startRemote();
  purgeOutput(rt);
  EXPECT_EQ(line.purges, 1);
  EXPECT_EQ(line.breaksStarted, 0);
  EXPECT_EQ(plat.simClock().elapsedMs(), 0u);
}

TEST_F(FossilTest, PurgeWithBreakSendsABreakOfAboutHalfASecond) {
  rt.session.modemInfo.setSendBreak(true);
  startRemote();
  purgeOutput(rt);
  EXPECT_EQ(line.purges, 1);
  EXPECT_EQ(line.breaksStarted, 1);
  EXPECT_EQ(plat.simClock().elapsedMs(), 500u);
}

TEST_F(FossilTest, DrainReturnsAtOnceWhenOutputIsEmptyOrCarrierGone) {
  startRemote();
  sendString(rt, "done");
  drainOutput(rt);
  EXPECT_EQ(plat.timeSlices, 0);

  line.outputEmpty = false;
  line.carrier = false;
  drainOutput(rt);
  EXPECT_EQ(plat.timeSlices, 0);
  EXPECT_EQ(plat.simClock().elapsedMs(), 0u);
}

TEST_F(FossilTest, DrainWaitsByReleasingTimeSlicesUntilTheOutputHasLeft) {
  startRemote();
  line.outputEmpty = false;
  sendString(rt, "queued");
  plat.at(3000, [this] { line.outputEmpty = true; });
  drainOutput(rt);
  EXPECT_GE(plat.simClock().elapsedMs(), 3000u);
  EXPECT_LT(plat.simClock().elapsedMs(), 3200u);
  EXPECT_GT(plat.timeSlices, 0);
  EXPECT_TRUE(carrierPresent(rt));
  EXPECT_EQ(line.purges, 0);
}

TEST_F(FossilTest, StalledDrainGivesTheLineUpAfterItsBoundAndHangsItUp) {
  startRemote();
  line.outputEmpty = false;  // the peer never takes the output
  line.dropCarrierOnDtr = false;  // a line where the hang-up shows nowhere
  sendString(rt, "stuck");
  EXPECT_FALSE(lineGivenUp(rt));
  drainOutput(rt);
  uint64_t waited = plat.simClock().elapsedMs();
  EXPECT_GE(waited, 10'000u);
  EXPECT_LT(waited, 11'000u);
  EXPECT_EQ(line.purges, 1);
  EXPECT_EQ(line.dtrLowered, 1);
  EXPECT_FALSE(carrierPresent(rt));
  EXPECT_TRUE(lineGivenUp(rt));
  sendString(rt, "after");
  EXPECT_EQ(line.sent, "stuck");
  EXPECT_NO_THROW(closePort(rt));
  EXPECT_TRUE(lineGivenUp(rt));
}

TEST_F(FossilTest, LinkThatGaveTheCallerUpIsALineGivenUp) {
  startRemote();
  line.carrier = false;
  EXPECT_FALSE(lineGivenUp(rt));  // a caller who left
  line.gaveUp = true;
  EXPECT_TRUE(lineGivenUp(rt));
}

TEST_F(FossilTest, DrainEndsOnATerminationRequest) {
  startRemote();
  line.outputEmpty = false;
  sendString(rt, "stuck");
  plat.at(2000, [this] { plat.proc().terminate = true; });
  drainOutput(rt);
  EXPECT_LT(plat.simClock().elapsedMs(), 2100u);
  EXPECT_FALSE(lineGivenUp(rt));
  EXPECT_EQ(line.dtrLowered, 0);
}

TEST_F(FossilTest, DrainBoundGrowsWithTheQueuedBytesAtLineSpeed) {
  line.speed = 2400;
  startRemote();
  line.outputEmpty = false;
  sendString(rt, std::string(10'000, 'x'));  // about 42 s at 2400 bit/s
  drainOutput(rt);
  uint64_t waited = plat.simClock().elapsedMs();
  EXPECT_GE(waited, 83'000u);
  EXPECT_LT(waited, 85'000u);
  EXPECT_FALSE(carrierPresent(rt));
}

TEST_F(FossilTest, StalledDrainEndsEvenWhileKeysAreWaiting) {
  startRemote();
  line.outputEmpty = false;
  plat.keys().press('k');  // the time-slice release returns at once now
  line.type("c");
  drainOutput(rt);
  EXPECT_GE(plat.simClock().elapsedMs(), 10'000u);
  EXPECT_FALSE(carrierPresent(rt));
}

TEST_F(FossilTest, ClosePortReleasesTheLinkAndStartLinkReopensIt) {
  startRemote();
  closePort(rt);
  EXPECT_EQ(line.closes, 1);
  EXPECT_FALSE(line.open);
  EXPECT_EQ(portStatus(rt), 0);
  sendString(rt, "lost");
  EXPECT_EQ(line.sent, "");
  startLink(rt);
  EXPECT_TRUE(line.open);
  sendString(rt, "back");
  EXPECT_EQ(line.sent, "back");
}

TEST_F(FossilTest, AvatarCallerGetsNoCodePageTranslation) {
  rt.session.exitInfo.setAttribute2(0x02);
  startRemote();
  EXPECT_EQ(plat.translationOff, 1);
}

TEST_F(FossilTest, AnsiCallerKeepsThePortsCodePageSetting) {
  rt.session.exitInfo.setAttribute(0x08);
  startRemote();
  EXPECT_EQ(plat.translationOff, 0);
}

// ------------------------------------------- over a real socket ----

// The simulated platform, but the caller's link is one end of a socket pair
// opened as an inherited descriptor; the test plays the caller on the other.
class SocketPlatform : public SimPlatform {
 public:
  SocketPlatform() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  ~SocketPlatform() override {
    if (door >= 0) ::close(door);
    if (caller >= 0) ::close(caller);
  }
  std::unique_ptr<Link> openLink(uint16_t) override {
    return platform::openHostLink("fd:" + std::to_string(door));
  }
  // What the caller has received so far (without waiting); empty at the end.
  std::string received() {
    std::string got;
    char buf[256];
    ssize_t r;
    while ((r = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(r));
    return got;
  }
  bool callerSeesEnd() {
    char b;
    return ::recv(caller, &b, 1, MSG_DONTWAIT) == 0;
  }
  int door = -1, caller = -1;
};

class FossilSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(plat.door, 0);
    rt.session.exitInfo.setName("Ann Caller");
    rt.session.portNumber = 1;
    startLink(rt);
    ASSERT_TRUE(carrierPresent(rt));
  }
  // Drains while the caller reads (a unix socket counts bytes as queued
  // until the peer has read them); returns what the caller got.
  std::string drainWhileCallerReads() {
    auto got = std::make_shared<std::string>();
    plat.at(plat.simClock().elapsedMs() + 200, [this, got] { *got += plat.received(); });
    drainOutput(rt);
    *got += plat.received();
    return *got;
  }
  SocketPlatform plat;
  Runtime rt{plat};
};

TEST_F(FossilSocketTest, SentBytesArriveInOrderAfterADrain) {
  sendString(rt, "Hello, ");
  sendChar(rt, 'A');
  sendString(rt, "nn");
  EXPECT_EQ(drainWhileCallerReads(), "Hello, Ann");
  EXPECT_LT(plat.simClock().elapsedMs(), 1000u);
  EXPECT_TRUE(carrierPresent(rt));
}

TEST_F(FossilSocketTest, CallerKeysAreReceived) {
  ASSERT_EQ(::send(plat.caller, "yes", 3, 0), 3);
  EXPECT_TRUE(charWaiting(rt));
  EXPECT_EQ(receiveChar(rt), 'y');
  EXPECT_EQ(receiveChar(rt), 'e');
  EXPECT_EQ(receiveChar(rt), 's');
  EXPECT_FALSE(charWaiting(rt));
}

TEST_F(FossilSocketTest, PurgeThrowsAwayWhatWasNotSentYet) {
  sendString(rt, "never seen");
  purgeOutput(rt);
  sendString(rt, "seen");
  EXPECT_EQ(drainWhileCallerReads(), "seen");
  EXPECT_TRUE(carrierPresent(rt));
}

TEST_F(FossilSocketTest, CallerHangingUpMidScreenDropsTheRestSilently) {
  sendString(rt, "top of the screen");
  EXPECT_EQ(drainWhileCallerReads(), "top of the screen");
  ::close(plat.caller);
  plat.caller = -1;
  EXPECT_FALSE(carrierPresent(rt));
  EXPECT_NO_THROW(sendString(rt, "rest of the screen"));
  EXPECT_NO_THROW(drainOutput(rt));
}

TEST_F(FossilSocketTest, DrainToACallerWhoNeverReadsGivesUp) {
  sendString(rt, "unread");
  drainOutput(rt);
  EXPECT_GE(plat.simClock().elapsedMs(), 10'000u);
  EXPECT_FALSE(carrierPresent(rt));
}

TEST_F(FossilSocketTest, LoweringDtrEndsTheConnection) {
  sendString(rt, "bye");
  setDtr(rt, false);
  EXPECT_FALSE(carrierPresent(rt));
  EXPECT_EQ(plat.received(), "bye");
  EXPECT_TRUE(plat.callerSeesEnd());
}

}  // namespace
}  // namespace vesk
