// The volume of one run, as --volume gives it: a percent on the scale that
// the desktop's volume controls show, or a level in decibels.
#pragma once

#include "System.h"

#include <windows.h>

// The value that waveOutSetVolume takes for Text, both channels alike:
// "N" or "N%", 0 to 100, on the sound servers' cubic scale (50 is an
// amplitude of 0.125, as pactl set-sink-input-volume 50% sets it); or "NdB"
// up to 0 (-6dB is an amplitude of 0.501). False for any other text: a
// device's volume cannot go above full.
bool ReadVolume(const String& Text, DWORD& Volume);
