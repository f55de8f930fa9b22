// Internal to the Windows build of the class library: the program entry
// hands over the raw command line, which the class library splits itself.
#pragma once

#include "../Backend.h"

#include <vector>

// Splits CmdLine (the whole line, the program's path first) into the list
// that ParamCount and ParamStr read.
void SetArgumentsFromCommandLine(const char* CmdLine);

