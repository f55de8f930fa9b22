// What the words of the command line ask for: options first, then the path
// words and the device, which may be left out.
#pragma once

#include "System.h"

#include <windows.h>

#include <functional>
#include <vector>

enum class TRequest { Nothing, Play, Help, Version, Devices, Refused };

struct TArguments {
    TRequest Request = TRequest::Nothing;
    String Path;             // the path words joined with single spaces, trimmed
    String Device;           // the device word, trimmed; "-1" when left out
    bool HasVolume = false;  // --volume was given: Volume is waveOutSetVolume's value
    DWORD Volume = 0;
    String Refusal;          // why the words were refused: one line
};

// Reads Words (arguments 1 to N). Options come first and end at the first
// other word or at "--": --help or -h, --version, --devices (each acts at
// once), --volume=V or --volume V. The words left are the path words and
// the device word, as ever, except that the device may be left out: a
// single word is the path, and so are all the words joined when they name
// a file that exists (FileExists) and the last one names no device
// (NamesDevice); either plays on -1. No word at all asks for nothing.
TArguments ReadArguments(const std::vector<String>& Words, const std::function<bool(const String&)>& FileExists,
                         const std::function<bool(const String&)>& NamesDevice);
