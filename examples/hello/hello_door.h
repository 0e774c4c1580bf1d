// The hello door's work, apart from its main() so that its test runs it too.
#pragma once

#include <vesk/vesk.h>

// Greets the caller, tells the time left, waits for a key.
void helloDoor(vesk::Door& door);
