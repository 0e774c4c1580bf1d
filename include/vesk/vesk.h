// The vesk door runtime: everything a BBS door program needs, in one
// include. Link with vesk::vesk (CMake: find_package(vesk)) or with the
// flags of `pkg-config --cflags --libs vesk`.
#pragma once

#include "vesk/caller.h"
#include "vesk/door.h"
#include "vesk/keys.h"
#include "vesk/text_reader.h"
#include "vesk/version.h"
