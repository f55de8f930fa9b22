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
    String Detail;            // the sink's or ALSA's description, or the Windows device's capabilities
    bool Preferred = false;   // the default output
    bool NeedsSlave = false;  // a plugin that plays only through another output
    bool Sink = false;        // a sound server's sink (on Linux, when a server answers)
};

// Every device, the mapper first, through the wave-out calls.
std::vector<TOutputDevice> ListOutputDevices();

// The number of the device called Name; on Windows names match without
// regard to case. False when no device has that name.
bool FindOutputDevice(const std::vector<TOutputDevice>& Devices, const String& Name, bool IgnoreCase, int& Id);

// The device a user names, asked of the wave-out layer: on Linux a server
// sink's name or description, or an ALSA PCM's name, listed or not (the
// layer gives it a number of its own, without listing every device); on
// Windows a listed device's name, without regard to case. False when no
// device answers to Name.
bool LookUpOutputDevice(const String& Name, int& Id);

// The list for a person: one line per device, number, name and detail in
// columns, the default marked with "*", filters marked, the server's sinks
// and ALSA's PCMs under headings of their own, then a legend.
String FormatOutputDevices(const std::vector<TOutputDevice>& Devices);

// A Windows device's capabilities in words: channels, sample formats, volume.
String CapsDetail(const WAVEOUTCAPSA& Caps);
