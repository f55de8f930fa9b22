// The wave-out devices as chime --devices lists them, and choosing one by
// its name instead of its number (numbers move when outputs come and go).
#pragma once

#include "System.h"

#include <windows.h>
#include <mmsystem.h>

#include <vector>

struct TOutputDevice {
    int Id = 0;               // -1 the mapper, then 0, 1, ...
    String Name;              // what a user types to choose it
    String Detail;            // ALSA's description, or the Windows device's capabilities
    bool Preferred = false;   // the default output
    bool NeedsSlave = false;  // a plugin that plays only through another output
};

// Every device, the mapper first, through the wave-out calls.
std::vector<TOutputDevice> ListOutputDevices();

// The number of the device called Name; on Windows names match without
// regard to case. False when no device has that name.
bool FindOutputDevice(const std::vector<TOutputDevice>& Devices, const String& Name, bool IgnoreCase, int& Id);

// The list for a person: one line per device, number, name and detail in
// columns, the default marked with "*", filters marked, then a legend.
String FormatOutputDevices(const std::vector<TOutputDevice>& Devices);

// A Windows device's capabilities in words: channels, sample formats, volume.
String CapsDetail(const WAVEOUTCAPSA& Caps);
