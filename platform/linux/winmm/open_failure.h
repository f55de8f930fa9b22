// The words of the last failed open: a wave-out code says little ("no such
// device"), ALSA says which PCM and why.
#pragma once

#include <mmsystem.h>

#include <string>

namespace winmm {

// Keeps ALSA's reason (a negative errno) for the failed open of pcm, which
// the caller reports as code.
void KeepOpenFailure(const std::string& pcm, int err, MMRESULT code);
// Forgets it: called at the start of every open.
void ForgetOpenFailure();
// The kept words, when the last open failed with code.
bool OpenFailureText(MMRESULT code, std::string& text);

// What an open failure says, from the PCM's name and ALSA's errno.
std::string OpenFailureWords(const std::string& pcm, int err);

}  // namespace winmm
