// processOutput hands runs of plain text to the caller and the local screen
// whole. Whatever the mix of text, ANSI sequences, AVATAR commands, backquote
// codes and ^F codes, and however it is cut into writes, the caller's bytes,
// the local screen and the interpreter's state must be exactly what the
// character-by-character path gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/door_exit.h"
#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "terminal/code_interpreter.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"
#include "terminal/text_device.h"

namespace vesk {
namespace {

// A remote ANSI caller on a simulated line, the door open.
struct Door {
  platform::SimPlatform sim;
  Runtime rt{sim};
  Door(bool backquoteCodes, bool controlCodes) {
    DoorSession& s = rt.session;
    TerminalState& t = rt.terminal;
    s.portNumber = 1;
    s.doorOpen = true;
    t.ansiOn = true;
    s.exitInfo.setStatusPage(10);
    s.exitInfo.setBaud(19200);
    s.exitInfo.setName("Jane Q Caller");
    s.exitInfo.setCredit(1500);
    s.exitInfo.setMinutesLeft(60);
    rt.codes.backquoteCodesOn = backquoteCodes;
    rt.codes.controlCodesOn = controlCodes;
    startLink(rt);
    sim.line.sent.clear();
  }
};

// The output path one character at a time: filter, interpreter, caller,
// local screen, and a repeat pattern written out the same way.
void characterByCharacter(Runtime& rt, std::string_view piece) {
  for (char c : piece) {
    std::string pattern;
    const std::string passed = avatarFilter(rt, static_cast<uint8_t>(c), pattern);
    std::string t;
    for (char p : passed) t += interpretCode(rt, static_cast<uint8_t>(p));
    sendString(rt, t);
    for (char x : t) renderLocal(rt, static_cast<uint8_t>(x));
    if (pattern.empty()) continue;
    ++rt.screen.patternDepth;
    characterByCharacter(rt, pattern);
    --rt.screen.patternDepth;
  }
}

void expectSameState(Door& a, Door& b) {
  EXPECT_EQ(a.sim.line.sent, b.sim.line.sent);
  for (int row = 0; row < platform::Console::kRows; ++row) {
    for (int col = 0; col < platform::Console::kColumns; ++col) {
      ASSERT_EQ(a.sim.console().cell(col, row), b.sim.console().cell(col, row))
          << "column " << col << " row " << row;
    }
  }
  EXPECT_EQ(a.sim.console().cursorColumn(), b.sim.console().cursorColumn());
  EXPECT_EQ(a.sim.console().cursorRow(), b.sim.console().cursorRow());
  EXPECT_EQ(a.rt.terminal.textAttr, b.rt.terminal.textAttr);
  EXPECT_EQ(a.rt.terminal.remoteAttr, b.rt.terminal.remoteAttr);
  EXPECT_EQ(a.rt.screen.avatarBuffer, b.rt.screen.avatarBuffer);
  EXPECT_EQ(a.rt.screen.ansiEscSeen, b.rt.screen.ansiEscSeen);
  EXPECT_EQ(a.rt.screen.avatarInsertMode, b.rt.screen.avatarInsertMode);
  EXPECT_EQ(a.rt.codes.codeBuffer, b.rt.codes.codeBuffer);
  EXPECT_EQ(a.rt.codes.ctrlFPending, b.rt.codes.ctrlFPending);
}

TEST(PlainRunsTest, RunsGiveWhatCharacterByCharacterGives) {
  // Pieces of output that start, end or interrupt codes and commands.
  const std::vector<std::string> tokens = {
      "Hello, caller ", "\r\n", "\xDB\xB0\xB1\xCD", "\x1b[1;33m", "\x1b[0;44m", "\x1b[2J",
      "\x1b[5;10H", "\x1b[K", "\x1b[", "\x1b", "``", "`", "`A30:", "`X12:", "`Y4:", "`Z",
      "\x16\x01\x1e", "\x16\x07", "\x16\x09", "\x0c", "\x19" "x\x05", "\x06" "A",
      "\x06" "L", "\x06", "\x07", "12;34", "m", ":", "\xFF", "ansi\x1b[?25lart"};
  for (const bool backquote : {true, false}) {
    for (const bool control : {true, false}) {
      SCOPED_TRACE(testing::Message() << "backquote codes " << backquote << ", control codes "
                                      << control);
      std::mt19937 random(backquote * 2 + control + 7);
      for (int round = 0; round < 40; ++round) {
        std::string text;
        while (text.size() < 600) text += tokens[random() % tokens.size()];
        Door runs(backquote, control), single(backquote, control);
        // Cut into writes of every size, so codes span writes.
        for (size_t at = 0; at < text.size();) {
          const size_t k = std::min<size_t>(1 + random() % 140, text.size() - at);
          try { processOutput(runs.rt, std::string_view(text).substr(at, k)); } catch (const DoorExit& e) { ADD_FAILURE() << "exit " << e.code << " in " << testing::PrintToString(text.substr(at, k)); return; }
          characterByCharacter(single.rt, std::string_view(text).substr(at, k));
          at += k;
        }
        ASSERT_FALSE(runs.sim.line.sent.empty());
        expectSameState(runs, single);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
      }
    }
  }
}

// For every byte, in a fresh state: the predicates say "passes" exactly when
// the filter or the interpreter gives the byte back and is left idle,
// having sent nothing to the caller.
TEST(PlainRunsTest, PredicatesAgreeWithTheFilterAndTheInterpreterForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const auto ch = static_cast<uint8_t>(b);
    {
      Door door(true, true);
      const bool passes = avatarFilterPasses(door.rt, ch);
      std::string pattern;
      const std::string out = avatarFilter(door.rt, ch, pattern);
      EXPECT_EQ(passes, out == std::string(1, static_cast<char>(ch)) && avatarFilterIdle(door.rt) &&
                            door.sim.line.sent.empty())
          << "AVATAR filter, byte " << b;
    }
    for (const bool backquote : {true, false}) {
      for (const bool control : {true, false}) {
        Door door(backquote, control);
        const bool passes = interpretsAsText(door.rt, ch);
        std::string out = "(ended)";
        try {
          out = interpretCode(door.rt, ch);
        } catch (const DoorExit&) {
          // ^A waits for a key that never comes: no text either way.
        }
        EXPECT_EQ(passes, out == std::string(1, static_cast<char>(ch)) &&
                              interpreterIdle(door.rt) && door.sim.line.sent.empty())
            << "interpreter, byte " << b << ", backquote codes " << backquote
            << ", control codes " << control;
      }
    }
  }
  // In the middle of a command or a code nothing passes as it is.
  Door door(true, true);
  Runtime& rt = door.rt;
  std::string pattern;
  avatarFilter(rt, 22, pattern);
  EXPECT_FALSE(avatarFilterPasses(rt, 'a'));
  avatarFilter(rt, 1, pattern);
  avatarFilter(rt, 0x1e, pattern);
  EXPECT_TRUE(avatarFilterPasses(rt, 'a'));
  interpretCode(rt, 6);
  EXPECT_FALSE(interpretsAsText(rt, 'a'));
  interpretCode(rt, 'A');
  EXPECT_TRUE(interpretsAsText(rt, 'a'));
  interpretCode(rt, '`');
  EXPECT_FALSE(interpretsAsText(rt, 'a'));
}

}  // namespace
}  // namespace vesk
