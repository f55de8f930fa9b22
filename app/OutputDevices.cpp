/*
 * Builds the list of wave-out devices, finds one by name and lays the list out as text.
 * ListOutputDevices and LookUpOutputDevice exist once for Windows and once for Linux, and both
 * versions of the list produce the same TOutputDevice records, so FindOutputDevice and
 * FormatOutputDevices need no platform code. Nothing is kept between calls: each listing asks the
 * wave-out layer afresh. Throughout, id -1 stands for the mapper and needs its own treatment in
 * names, headings and details.
 */
#include "OutputDevices.h"

#include "SysUtils.h"

#ifndef _WIN32
#include <alsawave.h>
#endif

#include <algorithm>
#include <cstring>
#include <cctype>

// The mapper's preferred device; on Windows the driver kit's header holds it.
#ifndef DRVM_MAPPER_PREFERRED_GET
#define DRVM_MAPPER_PREFERRED_GET 0x2015
#endif

namespace {

// The step through UINT matters on 64-bit builds: -1 becomes 0xFFFFFFFF, the value of WAVE_MAPPER,
// where a direct widening would sign-extend it to 64 one bits.
HWAVEOUT DeviceHandle(int Id) { return reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(static_cast<UINT>(Id))); }

#ifdef _WIN32
int PreferredDevice() {
    // The message writes two DWORDs, so Flags must be supplied although its value is not used.
    DWORD Id = WAVE_MAPPER, Flags = 0;
    if (waveOutMessage(DeviceHandle(-1), DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&Id),
                       reinterpret_cast<DWORD_PTR>(&Flags)) != MMSYSERR_NOERROR)
        return -1;
    // An answer of WAVE_MAPPER turns back into -1 here, the same value as a failed query, so the
    // caller then marks only the mapper as preferred.
    return static_cast<int>(Id);
}

String MapperDetail() { return "the system's preferred output"; }
#endif

bool SameName(const String& A, const String& B, bool IgnoreCase) {
    if (!IgnoreCase) return A == B;
    // The sizes are compared first because std::equal reads as many characters from B as A has.
    // The casts keep bytes above 127 from reaching tolower as negative values, for which it is
    // undefined.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

}  // namespace

#ifdef _WIN32
std::vector<TOutputDevice> ListOutputDevices() {
    std::vector<TOutputDevice> Devices;
    const int Preferred = PreferredDevice();
    const int Count = static_cast<int>(waveOutGetNumDevs());
    // Starts at -1 so that the mapper comes first. A device whose capabilities cannot be read is
    // skipped, so the ids in the result may have gaps and an index into the vector is not a device
    // number.
    for (int Id = -1; Id < Count; Id++) {
        WAVEOUTCAPSA Caps{};
        if (waveOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(Id)), &Caps, sizeof Caps) != MMSYSERR_NOERROR)
            continue;
        TOutputDevice Device;
        Device.Id = Id;
        // strnlen bounds the read to the array even if the driver left no terminator.
        Device.Name = String(Caps.szPname, strnlen(Caps.szPname, sizeof Caps.szPname));
        // Two entries can be marked: the mapper, and the real device it currently prefers.
        Device.Preferred = Id == -1 || Id == Preferred;
        Device.Detail = Id == -1 ? MapperDetail() : CapsDetail(Caps);
        Devices.push_back(Device);
    }
    return Devices;
}

bool LookUpOutputDevice(const String& Name, int& Id) {
    return FindOutputDevice(ListOutputDevices(), Name, true, Id);
}
#else
// The Linux layer gives the whole list in one message, from one look at the
// server and at ALSA: asked device by device, it would look again for each.
std::vector<TOutputDevice> ListOutputDevices() {
    std::vector<ALSAPCMINFOA> Infos(64);
    for (;;) {
        // Count goes in as the room available and comes back as the number of devices, so it is
        // set again on each pass.
        DWORD Count = static_cast<DWORD>(Infos.size());
        MMRESULT R = waveOutMessage(DeviceHandle(-1), WODM_ALSA_GETDEVICES, reinterpret_cast<DWORD_PTR>(Infos.data()),
                                    reinterpret_cast<DWORD_PTR>(&Count));
        // With 70 devices the first call reports MMSYSERR_MOREDATA and 70, and the second has room
        // for them. The list can grow between calls, hence a loop. Requiring a larger Count means
        // each repeat enlarges the buffer, so the loop cannot spin on an unchanged size.
        if (R == MMSYSERR_MOREDATA && Count > Infos.size()) {
            Infos.resize(Count);
            continue;
        }
        // A failure gives an empty list rather than an error, dropping the blank records the
        // vector was created with.
        if (R != MMSYSERR_NOERROR) Count = 0;
        Infos.resize(Count);
        break;
    }
    std::vector<TOutputDevice> Devices;
    for (const ALSAPCMINFOA& Info : Infos) {
        TOutputDevice Device;
        Device.Id = static_cast<int>(Info.uDeviceID);
        Device.Name = Info.szName;
        Device.Detail = Info.szDescription;
        Device.Preferred = Info.fDefault != FALSE;
        Device.NeedsSlave = Info.fNeedsSlave != FALSE;
        // The layer also sets fSink for -1 when a server answers. Clearing it here keeps the
        // mapper out of the sinks' group, which FormatOutputDevices uses to place its headings.
        Device.Sink = Info.fSink != FALSE && Device.Id != -1;
        Devices.push_back(Device);
    }
    return Devices;
}

bool LookUpOutputDevice(const String& Name, int& Id) {
    UINT Device = 0;
    if (waveOutMessage(DeviceHandle(-1), WODM_ALSA_FINDDEVICE, reinterpret_cast<DWORD_PTR>(Name.c_str()),
                       reinterpret_cast<DWORD_PTR>(&Device)) != MMSYSERR_NOERROR)
        return false;
    // Id is written only on success, so a caller's value survives a failed lookup.
    Id = static_cast<int>(Device);
    return true;
}
#endif

bool FindOutputDevice(const std::vector<TOutputDevice>& Devices, const String& Name, bool IgnoreCase, int& Id) {
    // An exact match first: on Windows two names may differ only in case.
    for (bool Loose : {false, true}) {
        if (Loose && !IgnoreCase) break;
        for (const TOutputDevice& Device : Devices) {
            if (SameName(Device.Name, Name, Loose)) {
                Id = Device.Id;
                return true;
            }
        }
    }
    return false;
}

String FormatOutputDevices(const std::vector<TOutputDevice>& Devices) {
    // A first pass measures the columns, since padding needs the widest number and name. These
    // maxima also keep the unsigned subtractions below from wrapping.
    size_t NumberWidth = 0, NameWidth = 0;
    bool AnyFilter = false, AnySink = false;
    for (const TOutputDevice& Device : Devices) {
        NumberWidth = std::max(NumberWidth, IntToStr(Device.Id).size());
        NameWidth = std::max(NameWidth, Device.Name.size());
        AnyFilter = AnyFilter || Device.NeedsSlave;
        AnySink = AnySink || Device.Sink;
    }
    String List;
    const TOutputDevice* Previous = nullptr;
    for (const TOutputDevice& Device : Devices) {
        // With a server, its sinks and then ALSA's PCMs each under a heading
        // (the mapper stands above both).
        if (AnySink && Device.Id != -1 && (Previous == nullptr || Previous->Id == -1 || Previous->Sink != Device.Sink))
            List += Device.Sink ? "the sound server's sinks:\n" : "ALSA's PCMs:\n";
        Previous = &Device;
        String Number = IntToStr(Device.Id);
        // Numbers are right-aligned: if the widest is "-1", device 0 is written as " 0".
        String Line = String(NumberWidth - Number.size(), ' ') + Number + "  " + Device.Name;
        String Detail = Device.Detail;
        if (Device.NeedsSlave) Detail = "(filter) " + Detail;
        if (!Detail.empty() || Device.Preferred) {
            Line += String(NameWidth - Device.Name.size(), ' ');
            Line += Device.Preferred ? "  * " : "    ";
            Line += Detail;
        }
        while (!Line.empty() && Line.back() == ' ') Line.pop_back();
        List += Line + "\n";
    }
    List += "* the default output";
    if (AnyFilter) List += "; (filter) plays only through another output, not by itself";
    return List;
}

String CapsDetail(const WAVEOUTCAPSA& Caps) {
    // dwFormats: four bits (mono 8-bit, stereo 8-bit, mono 16-bit, stereo
    // 16-bit) for each of these rates in turn.
    static const char* const Rates[] = {"11.025", "22.05", "44.1", "48", "96"};
    String Detail = Caps.wChannels == 1   ? String("mono")
                    : Caps.wChannels == 2 ? String("stereo")
                                          : IntToStr(Caps.wChannels) + " channels";
    // The rates ascend, so the last one with a bit set is the highest. For example, 0xC00 has only
    // bits 10 and 11 set, which falls in the third group and gives "16-bit up to 44.1 kHz".
    const char* Highest = nullptr;
    bool Eight = false, Sixteen = false;
    for (int Rate = 0; Rate < 5; Rate++) {
        DWORD Bits = (Caps.dwFormats >> (4 * Rate)) & 0xF;
        if (Bits != 0) Highest = Rates[Rate];
        Eight = Eight || (Bits & 0x3) != 0;
        Sixteen = Sixteen || (Bits & 0xC) != 0;
    }
    // With no format bits set, the rates and sample sizes are left out and the channels stand
    // alone.
    if (Highest != nullptr) {
        Detail += String(", ") + (Eight && Sixteen ? "8/16" : Sixteen ? "16" : "8") + "-bit";
        Detail += String(" up to ") + Highest + " kHz";
    }
    if (Caps.dwSupport & WAVECAPS_VOLUME) Detail += ", volume control";
    return Detail;
}
