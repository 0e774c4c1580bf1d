// hello: the smallest useful door. It greets the caller by name, tells the
// time left, waits for a key and goes back to the BBS.
//
// Run by the BBS like any door: RA set to the BBS's system directory, the
// node's directory as the current directory, and the caller's link given by
// --port (or VESK_COM<n>). The runtime takes care of the rest: drop files,
// the sysop's console and hotkeys, the time limit, writing the caller's
// record back at the end.
#include <string>

#include <vesk/vesk.h>

int main(int argc, char** argv) {
  return vesk::runDoor(argc, argv, [](vesk::Door& door) {
    const vesk::CallerInfo& caller = door.caller();

    door.clearScreen();
    door.setColor(vesk::Color::Yellow);
    door.writeLine("Hello, " + caller.name + "!");
    door.setColor(vesk::Color::LightGray);
    door.writeLine("You are on node " + std::to_string(caller.node) + " with " +
                   std::to_string(door.minutesLeft()) + " minutes left.");
    door.log("hello: greeted " + caller.name);

    door.write("Press any key to go back to the BBS... ");
    door.getKey();
    door.writeLine();
    // Returning ends the door with exit code 0; door.end(code) ends it
    // from anywhere with another code.
  });
}
