// guess: a full-screen number game with a high-score table shared by every
// node of the BBS.
//
// The caller picks from a hotkey menu (the sysop's screen GUESSMNU.ANS or
// .ASC in the door's directory when there is one, else the door's own),
// then guesses a number from 1 to 100 in a field with a time limit per
// guess. A win goes into the table scores.dat in the door's directory,
// read, changed and written back under the table's lock so that two nodes
// never lose each other's scores. The time warnings are drawn in the
// screen's top right corner instead of over the board.
//
// The door's work is in guess_door.cc; its test, guess_test.cc, runs it on
// the test kit.
#include <random>

#include "guess_door.h"

int main(int argc, char** argv) {
  std::random_device seed;
  std::mt19937 numbers(seed());
  return vesk::runDoor(argc, argv, [&](vesk::Door& door) {
    guessDoor(door, [&] { return std::uniform_int_distribution<int>(1, 100)(numbers); });
  });
}
