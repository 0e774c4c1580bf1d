// hello: the smallest useful door. It greets the caller by name, tells the
// time left, waits for a key and goes back to the BBS (hello_door.cc; its
// test, hello_test.cc, runs it on the test kit).
//
// Run by the BBS like any door: RA set to the BBS's system directory, the
// node's directory as the current directory, and the caller's link given by
// --port (or VESK_COM<n>). The runtime takes care of the rest: drop files,
// the sysop's console and hotkeys, the time limit, writing the caller's
// record back at the end.
#include "hello_door.h"

int main(int argc, char** argv) { return vesk::runDoor(argc, argv, helloDoor); }
