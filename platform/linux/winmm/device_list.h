// The wave-out devices. When a sound server answers, -1 (the mapper) is its
// default sink at the time of the open and 0 and up are its sinks in its
// order, then the playback PCMs ALSA lists; without one, -1 is ALSA's
// "default" PCM and 0 and up are ALSA's PCMs alone. A device looked up by
// name gets a number of its own for the rest of the process, so that what
// was chosen is what opens, whatever the lists do meanwhile.
#pragma once

#include <mmsystem.h>

#include <string>
#include <vector>

namespace winmm {

class PulseServer;

// What a device number stands for: a server sink ("" = the server's default
// at the open), or an ALSA PCM by name.
struct DeviceTarget {
    bool sink = false;
    std::string name;
};

// False when there is no such device. With `server`, its sinks are listed
// on that connection instead of a new one; null: a server is looked for.
bool TargetForDevice(UINT_PTR device, DeviceTarget& target, PulseServer* server);
bool TargetForDevice(UINT_PTR device, DeviceTarget& target);

// One line of the device list.
struct DeviceEntry {
    UINT_PTR device = 0;      // WAVE_MAPPER first, then 0, 1, ...
    DeviceTarget target;      // the mapper's: an empty sink name, or ALSA's "default"
    std::string description;  // the sink's, or ALSA's with its lines joined with ", "
    bool isDefault = false;   // the mapper, and the device it plays on where listed
    bool needsSlave = false;  // an ALSA plugin that plays only through another PCM
};

// Every device, the mapper first, from one listing of the sinks and one walk
// of ALSA's hints; `details` also asks ALSA which PCMs are filters.
std::vector<DeviceEntry> ListDevices(bool details);
// The entry of one device; false when there is no such device.
bool EntryForDevice(UINT_PTR device, DeviceEntry& entry);
// The number of the device the mapper plays on, or -1 when it is not listed.
int PreferredDevice();

// The device a user names: a sink by its name exactly, or by its
// description without regard to case; else an ALSA PCM that ALSA's
// configuration defines, listed or not (hw:0, plug:null, pulse:SINK), as
// ALSA would open it. Gives it a number for this process; false when
// neither the server nor ALSA knows the name. Lists neither ALSA's hints
// nor anything else but the sinks.
bool DeviceForName(const std::string& name, UINT_PTR& device);
// Forgets the numbers given to names (tests).
void ForgetNamedDevices();
// Whether a number is one DeviceForName gave (whatever it stands for now),
// not a place in the list.
bool IsNamedDevice(UINT_PTR device);

// Whether ALSA's configuration defines the PCM that name opens: its part
// before any ':' arguments, as "pcm.NAME".
bool AlsaDefinesPcm(const std::string& name);
// The type its definition gives ("pulse", "hw", ...); empty when it gives
// none directly (an alias, a function) or there is no such definition.
std::string AlsaPcmType(const std::string& name);

}  // namespace winmm
