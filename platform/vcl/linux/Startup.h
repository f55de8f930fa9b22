// Internal to the Linux build of the class library: how the program entry
// hands argv over (the shell has already split the command line).
#pragma once

#include "../Backend.h"

#include <vector>

// Arguments 0 to argc - 1; the list ends at the first empty argument.
void SetArguments(int argc, const char* const* argv);

