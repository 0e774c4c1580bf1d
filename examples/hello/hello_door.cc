#include "hello_door.h"

#include <string>

void helloDoor(vesk::Door& door) {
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
}
