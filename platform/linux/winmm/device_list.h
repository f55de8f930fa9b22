// The wave-out devices: -1 (the mapper) is ALSA's "default" PCM; 0 and up
// are the playback PCMs ALSA lists, in its order.
#pragma once

#include <mmsystem.h>

#include <string>
#include <vector>

namespace winmm {

std::vector<std::string> PlaybackPcms();
// The PCM name of a device number; false when there is no such device.
bool PcmForDevice(UINT_PTR device, std::string& name);

}  // namespace winmm
