// The line editor seen from the caller's side: for each kind of terminal,
// what the caller's screen shows of a field edited in the middle and
// scrolled sideways is what the sysop's console shows, and what the door
// got back.
#include <gtest/gtest.h>

#include <string>

#include "vesk/testing.h"

namespace vesk::testing {
namespace {

TEST(LineFieldTest, TheCallersScreenShowsTheFieldAsEditedOnEveryTerminal) {
  for (Terminal terminal : {Terminal::Ansi, Terminal::Avatar, Terminal::Plain}) {
    SCOPED_TRACE(static_cast<int>(terminal));
    CallerSetup caller;
    caller.terminal = terminal;
    TestCall call(caller);
    // Typed past the field's width (it scrolls), then back to the start,
    // an insert, a delete and a backspace inside, and to the end again.
    call.whenShown("Name:").type("abcdefghijkl").type("\x1b[H\x1b[C\x1b[CXY\x7f\x7f\b")
        .type("\x1b[K!\r");
    EditedLine got;
    const CallResult result = call.run([&](Door& door) {
      door.clearScreen();
      door.moveCursor(5, 4);
      door.write("Name:");
      door.moveCursor(12, 4);
      LineField field;
      field.width = 8;
      field.maxLength = 40;
      got = door.editLine(field);
      door.moveCursor(1, 6);
      door.write("done");
    });
    EXPECT_TRUE(result.scriptDone);
    EXPECT_EQ(got.text, "abXefghijkl!");
    // The field's eight columns show the end of the text and the cursor
    // place after it.
    EXPECT_EQ(result.screen.row(4).substr(11, 8), "ghijkl! ") << result.screen.text();
    EXPECT_EQ(result.screen.row(4), result.console.row(4));
    EXPECT_TRUE(result.screen.contains("done"));
  }
}

}  // namespace
}  // namespace vesk::testing
