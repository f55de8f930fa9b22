// What the words of the command line ask for: the path words and the
// device word, and before the path the options that ask for a volume.
#pragma once

#include "System.h"

#include <windows.h>

#include <functional>
#include <vector>

enum class TRequest { Nothing, Play, Help, Version, Devices, Refused };

struct TArguments {
    TRequest Request = TRequest::Nothing;
    String Path;             // the path words joined with single spaces, trimmed
    String Device;           // the last word, trimmed
    bool HasVolume = false;  // --volume was given: Volume is waveOutSetVolume's value
    DWORD Volume = 0;
    String Refusal;          // why the words were refused: one line
};

// Reads Words (arguments 1 to N). The last word is the device and the
// words before it, joined, the path. When that path names no file
// (FileExists), its leading --volume=V words are options and a "--" ends
// them: the rest is the path. A word alone is --help or -h, --version,
// --devices, or the device. No word at all asks for nothing.
TArguments ReadArguments(const std::vector<String>& Words, const std::function<bool(const String&)>& FileExists);

// The one line for a device word that names no device. When the file was
// meant to come with the device left out (the last word completes the path
// to a file), or the word alone is no file either, it says what to type.
String NoDeviceGiven(const std::vector<String>& Words, const TArguments& Arguments,
                     const std::function<bool(const String&)>& FileExists);
