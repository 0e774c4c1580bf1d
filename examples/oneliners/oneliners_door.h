// The one-liners wall's work, apart from its main() so that its test runs it
// too.
#pragma once

#include <vesk/vesk.h>

// Shows the wall and lets the caller add a line.
void oneLinersDoor(vesk::Door& door);
