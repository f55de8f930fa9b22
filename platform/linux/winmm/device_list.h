// The wave-out devices: -1 (the mapper) is ALSA's "default" PCM; 0 and up
// are the playback PCMs ALSA lists, in its order.
#pragma once

#include <mmsystem.h>

#include <string>
#include <vector>

namespace winmm {

struct PcmHint {
    std::string name;
    std::string description;  // its lines joined with ", "
    bool needsSlave = false;  // a plugin that plays only through another PCM
};

// The playback PCMs with their descriptions (needsSlave is left false).
std::vector<PcmHint> PlaybackHints();
std::vector<std::string> PlaybackPcms();
// The PCM name of a device number; false when there is no such device.
bool PcmForDevice(UINT_PTR device, std::string& name);
// The PCM of a device number, with all that is known of it.
bool HintForDevice(UINT_PTR device, PcmHint& hint);
// The number of the listed "default" PCM, or -1 when ALSA does not list it.
int PreferredDevice();

}  // namespace winmm
