// waveOutMessage: the driver messages the Linux layer answers, the mapper's
// preferred device, what WAVEOUTCAPSA cannot hold about a device, the whole
// list at once and a device chosen by name.
#include "device_list.h"
#include "stream_names.h"

#include <alsawave.h>
#include <mmsystem.h>

#include <cstring>

namespace {

// Copies text into a fixed field; false when it had to be cut short.
bool CopyField(char* field, size_t size, const std::string& text) {
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = '\0';
    return text.size() < size;
}

// False when the name or the description was cut short.
bool FillInfo(const winmm::DeviceEntry& entry, ALSAPCMINFOA& info) {
    info = ALSAPCMINFOA{};
    bool whole = CopyField(info.szName, sizeof info.szName, entry.target.name);
    whole = CopyField(info.szDescription, sizeof info.szDescription, entry.description) && whole;
    info.fNeedsSlave = entry.needsSlave ? TRUE : FALSE;
    info.uDeviceID = static_cast<UINT>(entry.device);
    info.fSink = entry.target.sink ? TRUE : FALSE;
    info.fDefault = entry.isDefault ? TRUE : FALSE;
    return whole;
}

MMRESULT PcmInfo(UINT_PTR device, DWORD_PTR dw1, DWORD_PTR dw2) {
    if (dw1 == 0 || dw2 != sizeof(ALSAPCMINFOA)) return MMSYSERR_INVALPARAM;
    winmm::DeviceEntry entry;
    if (!winmm::EntryForDevice(device, entry)) return MMSYSERR_BADDEVICEID;
    ALSAPCMINFOA info;
    bool whole = FillInfo(entry, info);
    std::memcpy(reinterpret_cast<void*>(dw1), &info, sizeof info);
    return whole ? MMSYSERR_NOERROR : MMSYSERR_MOREDATA;
}

MMRESULT AllDevices(DWORD_PTR dw1, DWORD_PTR dw2) {
    if (dw2 == 0) return MMSYSERR_INVALPARAM;
    DWORD& count = *reinterpret_cast<DWORD*>(dw2);
    if (dw1 == 0 && count != 0) return MMSYSERR_INVALPARAM;
    std::vector<winmm::DeviceEntry> list = winmm::ListDevices(true);
    auto* out = reinterpret_cast<ALSAPCMINFOA*>(dw1);
    // A name cut short is still worth a line; the whole list is what counts here.
    for (size_t i = 0; i < list.size() && i < count; i++) {
        ALSAPCMINFOA info;
        FillInfo(list[i], info);
        std::memcpy(out + i, &info, sizeof info);
    }
    bool all = list.size() <= count;
    count = static_cast<DWORD>(list.size());
    return all ? MMSYSERR_NOERROR : MMSYSERR_MOREDATA;
}

MMRESULT FindDevice(DWORD_PTR dw1, DWORD_PTR dw2) {
    if (dw1 == 0 || dw2 == 0) return MMSYSERR_INVALPARAM;
    UINT_PTR device = 0;
    if (!winmm::DeviceForName(reinterpret_cast<const char*>(dw1), device)) return MMSYSERR_BADDEVICEID;
    *reinterpret_cast<UINT*>(dw2) = static_cast<UINT>(device);
    return MMSYSERR_NOERROR;
}

std::string Text(DWORD_PTR dw) { return dw == 0 ? std::string() : std::string(reinterpret_cast<const char*>(dw)); }

bool IsMapper(UINT_PTR device) { return device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1); }

}  // namespace

// Device messages take the device's number in place of a handle, as on
// Windows. A C interface: nothing may escape it (a list or a name that finds
// no memory).
MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) try {
    UINT_PTR device = reinterpret_cast<UINT_PTR>(hwo);
    switch (uMsg) {
    case DRVM_MAPPER_PREFERRED_GET:
        if (!IsMapper(device)) return MMSYSERR_NOTSUPPORTED;
        if (dw1 == 0 || dw2 == 0) return MMSYSERR_INVALPARAM;
        *reinterpret_cast<DWORD*>(dw1) = static_cast<DWORD>(winmm::PreferredDevice());
        *reinterpret_cast<DWORD*>(dw2) = 0;
        return MMSYSERR_NOERROR;
    case WODM_ALSA_GETPCMINFO: return PcmInfo(device, dw1, dw2);
    case WODM_ALSA_GETDEVICES: return IsMapper(device) ? AllDevices(dw1, dw2) : MMSYSERR_NOTSUPPORTED;
    case WODM_ALSA_FINDDEVICE: return IsMapper(device) ? FindDevice(dw1, dw2) : MMSYSERR_NOTSUPPORTED;
    case WODM_ALSA_SETMEDIA:
        if (!IsMapper(device)) return MMSYSERR_NOTSUPPORTED;
        winmm::SetMediaNames({Text(dw1), Text(dw2)});
        return MMSYSERR_NOERROR;
    default: return MMSYSERR_NOTSUPPORTED;
    }
} catch (...) {
    return MMSYSERR_NOMEM;
}
