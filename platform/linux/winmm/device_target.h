// What a device number stands for (a stand-in until the device list names
// the server's sinks itself; it then declares these).
#pragma once

#include <mmsystem.h>

#include <string>

namespace winmm {

// What a device number stands for: a server sink ("" = the server's default
// at the open), or an ALSA PCM by name.
struct DeviceTarget {
    bool sink = false;
    std::string name;
};
// False when there is no such device.
bool TargetForDevice(UINT_PTR device, DeviceTarget& target);

}  // namespace winmm
