// Internal to the class library: what its common code offers the two back
// ends (platform/vcl/linux, platform/vcl/win32).
#pragma once

#include "System.h"

#include <vector>

// The list that ParamCount and ParamStr read: the program's path, then the
// arguments. Each back end's program entry fills it.
std::vector<String>& Arguments();

// Raises EFOpenError for a file that cannot be opened, with the system's reason.
[[noreturn]] void OpenFailed(const String& FileName, const String& Reason);

// Text for a person: every control character (an ESC could rewrite the
// user's terminal, a line break would split the one line) is written as a
// C escape (\n, \t, \x1b); everything else, backslashes and UTF-8
// included, stays as it is.
String EscapeControls(const String& Text);
