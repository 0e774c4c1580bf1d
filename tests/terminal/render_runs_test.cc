// renderLocalText hands the stretches between ANSI sequences to the console
// whole. Whatever the mix of text, controls and ANSI sequences, however it is
// cut into pieces, in whatever window and with insert mode on or off, the
// local screen and the renderer's state must be exactly what renderLocal for
// each byte gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "terminal/local_screen.h"

namespace vesk {
namespace {

using platform::Console;

struct Screen {
  platform::SimPlatform sim;
  Runtime rt{sim};
  Console& con() { return sim.console(); }
};

void expectSameScreen(Screen& a, Screen& b) {
  for (int row = 0; row < Console::kRows; ++row) {
    for (int col = 0; col < Console::kColumns; ++col) {
      if (a.con().cell(col, row) == b.con().cell(col, row)) continue;
      ADD_FAILURE() << "first difference at column " << col << " row " << row;
      return;
    }
  }
  EXPECT_EQ(a.con().cursorColumn(), b.con().cursorColumn());
  EXPECT_EQ(a.con().cursorRow(), b.con().cursorRow());
  EXPECT_EQ(a.con().bellCount(), b.con().bellCount());
  EXPECT_EQ(a.con().dirtyRows(), b.con().dirtyRows());
  EXPECT_EQ(a.rt.terminal.textAttr, b.rt.terminal.textAttr);
  EXPECT_EQ(a.rt.terminal.remoteAttr, b.rt.terminal.remoteAttr);
  const LocalScreenState& sa = a.rt.screen;
  const LocalScreenState& sb = b.rt.screen;
  EXPECT_EQ(sa.ansiEscSeen, sb.ansiEscSeen);
  EXPECT_EQ(sa.ansiBracketSeen, sb.ansiBracketSeen);
  EXPECT_EQ(sa.ansiPrivateSeq, sb.ansiPrivateSeq);
  EXPECT_EQ(sa.ansiParamIndex, sb.ansiParamIndex);
  EXPECT_EQ(sa.ansiParams, sb.ansiParams);
  EXPECT_EQ(sa.ansiSavedColumn, sb.ansiSavedColumn);
  EXPECT_EQ(sa.ansiSavedRow, sb.ansiSavedRow);
}

TEST(RenderRunsTest, RunsGiveWhatByteByByteGives) {
  // More parameters than the emulation keeps.
  std::string manyParams = "\x1b[";
  for (int i = 0; i < 105; ++i) manyParams += std::to_string(30 + i % 8) + ";";
  manyParams += "44m";
  // Text of every length (several rows, so runs wrap and scroll), every
  // control the console acts on, complete and broken ANSI sequences.
  const std::vector<std::string> tokens = {
      "Hello, caller ", std::string(79, '\xDB'), std::string(80, '\xB1'),
      std::string(170, 'w'), "\r\n", "\r", "\n", "\b", "\a", "\t", std::string(1, '\0'),
      "\xFF\xFE", "\x1b[1;33;44m", "\x1b[0m", "\x1b[7m", "\x1b[2J", "\x1b[5;10H", "\x1b[H",
      "\x1b[25;80H", "\x1b[K", "\x1b[3A", "\x1b[2B", "\x1b[10C", "\x1b[4D", "\x1b[2L",
      "\x1b[M", "\x1b[s", "\x1b[u", "\x1b[?25l", "\x1b[", "\x1b", "\x1b" "x", "\x1b[999m",
      "\x1b[255;256H", "\x1b[0025m", "\x1b[26", "\x1b[2;25",
      "12;34", "m", ";", manyParams};
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    Screen runs, single;
    // The door's window: whole screen, above a status line, or a small
    // one such as an area operation sets.
    const int kind = static_cast<int>(random() % 3);
    for (Screen* s : {&runs, &single}) {
      if (kind == 1) s->con().setWindow(1, 1, 80, 23);
      if (kind == 2) s->con().setWindow(20, 5, 34, 8);
    }
    std::string text;
    while (text.size() < 1500) text += tokens[random() % tokens.size()];
    for (size_t at = 0; at < text.size();) {
      const size_t k = std::min<size_t>(1 + random() % 200, text.size() - at);
      // Insert mode (an AVATAR command) comes and goes between pieces.
      if (random() % 8 == 0) {
        const bool insert = !runs.rt.screen.avatarInsertMode;
        runs.rt.screen.avatarInsertMode = insert;
        single.rt.screen.avatarInsertMode = insert;
      }
      const std::string_view piece = std::string_view(text).substr(at, k);
      renderLocalText(runs.rt, piece);
      for (char c : piece) renderLocal(single.rt, static_cast<uint8_t>(c));
      at += k;
    }
    expectSameScreen(runs, single);
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round << ", window kind " << kind;
      return;
    }
  }
}

// Both ways from the same start: the attribute the door wrote in, and the
// one the caller's terminal was last told (they differ for ESC[25m).
void renderBothWays(Screen& runs, Screen& single, uint8_t textAttr, uint8_t remoteAttr,
                    const std::vector<std::string_view>& pieces) {
  for (Screen* s : {&runs, &single}) {
    s->rt.terminal.textAttr = textAttr;
    s->rt.terminal.remoteAttr = remoteAttr;
  }
  for (std::string_view piece : pieces) {
    renderLocalText(runs.rt, piece);
    for (char c : piece) renderLocal(single.rt, static_cast<uint8_t>(c));
  }
}

// An ESC[ sequence that comes whole in one text is carried out at once;
// it must leave what the byte-by-byte emulation leaves, whatever its shape,
// and give the shapes it does not take to the emulation untouched.
TEST(RenderRunsTest, WholeSequencesGiveWhatByteByByteGives) {
  std::string hundred = "\x1b[";
  for (int i = 0; i < 99; ++i) hundred += "1;";
  std::string hundredAndOne = hundred + "1;";
  hundred += "44m";
  hundredAndOne += "44m";
  const std::vector<std::string> shapes = {
      "\x1b[m", "\x1b[;m", "\x1b[;;5m", "\x1b[0;1;5;33;44m", "\x1b[255m", "\x1b[256m",
      "\x1b[1;2550m", "\x1b[007m", "\x1b[H", "\x1b[7H", "\x1b[;9H", "\x1b[3;9;1H", "\x1b[2J",
      "\x1b[5A", "\x1b[C", "\x1b[s", "\x1b[?5m", "\x1b[1;?m", "\x1b[1 m", "\x1b[1:2m",
      "\x1b[1[33m", "\x1b[1\x1b[33m", "\x1b[3\r1m", "\x1b[1\xDB", "\x1b[12", "\x1b[", hundred,
      hundredAndOne};
  for (const std::string& shape : shapes) {
    const std::string text = "ab" + shape + "xy";
    // Whole, and cut at every place.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      Screen runs, single;
      const std::string_view all(text);
      renderBothWays(runs, single, 0x1E, 0x9C, {all.substr(0, cut), all.substr(cut)});
      expectSameScreen(runs, single);
      if (HasFailure()) {
        ADD_FAILURE() << "sequence " << testing::PrintToString(shape) << " cut at " << cut;
        return;
      }
    }
  }
  // Every parameter of ESC[...m, alone and after others, from attributes
  // with and without bold and blink.
  for (int p = 0; p < 256; ++p) {
    for (const uint8_t start : {0x00, 0x07, 0x1E, 0x8F, 0xF1}) {
      for (const std::string& before : {std::string(), std::string("5;1;")}) {
        const std::string text = "\x1b[" + before + std::to_string(p) + "mx";
        Screen runs, single;
        renderBothWays(runs, single, start, static_cast<uint8_t>(start ^ 0x2B), {text});
        expectSameScreen(runs, single);
        if (HasFailure()) {
          ADD_FAILURE() << "parameter " << p << " from " << int{start} << " after '" << before << "'";
          return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk
