// The command-line splitter of the Windows build, kept here so that it is
// tested on every build.
#pragma once

#include "System.h"

#include <vector>

// Splits a whole command line into arguments: runs of characters with codes
// up to 32 separate them; a double quote opens or closes a quoted stretch in
// which such characters belong to the argument; quotes are dropped; a pair of
// quotes met between arguments is skipped; no escape character. The list
// ends at the first argument that comes out empty. Element 0 is the
// program's path as written on the line.
std::vector<String> SplitCommandLine(const char* CmdLine);
