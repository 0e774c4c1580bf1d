// The number game's work, apart from its main() so that its test runs it
// too.
#pragma once

#include <functional>

#include <vesk/vesk.h>

// Runs the game: the menu until the caller quits. `pickNumber` gives the
// number of each game (1 to 100).
void guessDoor(vesk::Door& door, const std::function<int()>& pickNumber);
