// oneliners: a wall of one-line messages shared by every node of the BBS.
// The caller sees the latest lines on a coloured screen and may add one.
//
// The wall is the file oneliners.dat in the door's own directory, one entry
// per line: the caller's name, a tab, the text. All nodes use it at once, so
//   - a new entry is appended in one write (the runtime's appendToFile), and
//     lines of two nodes never mix;
//   - the file is read from its end, at most kTailBytes of it, however
//     large it has grown;
//   - what other callers wrote is shown with writeLiteral, so text codes
//     typed into the wall do nothing but show.
// The file grows by one line per post; the sysop trims it when it has grown
// large (the door never reads more than its end). A sysop's screen
// ONELINER.ANS (or .ASC) in the door's directory, when there is one,
// replaces the built-in title.
//
// The door's work is in oneliners_door.cc; its test, oneliners_test.cc,
// runs it on the test kit.
#include "oneliners_door.h"

int main(int argc, char** argv) { return vesk::runDoor(argc, argv, oneLinersDoor); }
