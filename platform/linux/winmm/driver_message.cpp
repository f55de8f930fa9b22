// waveOutMessage: the driver messages the ALSA layer answers, the mapper's
// preferred device and what WAVEOUTCAPSA cannot hold about a PCM.
#include "device_list.h"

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

MMRESULT PcmInfo(UINT_PTR device, DWORD_PTR dw1, DWORD_PTR dw2) {
    if (dw1 == 0 || dw2 != sizeof(ALSAPCMINFOA)) return MMSYSERR_INVALPARAM;
    winmm::PcmHint hint;
    if (!winmm::HintForDevice(device, hint)) return MMSYSERR_BADDEVICEID;
    ALSAPCMINFOA info{};
    bool whole = CopyField(info.szName, sizeof info.szName, hint.name);
    whole = CopyField(info.szDescription, sizeof info.szDescription, hint.description) && whole;
    info.fNeedsSlave = hint.needsSlave ? TRUE : FALSE;
    std::memcpy(reinterpret_cast<void*>(dw1), &info, sizeof info);
    return whole ? MMSYSERR_NOERROR : MMSYSERR_MOREDATA;
}

}  // namespace

// Device messages take the device's number in place of a handle, as on Windows.
MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) {
    UINT_PTR device = reinterpret_cast<UINT_PTR>(hwo);
    switch (uMsg) {
    case DRVM_MAPPER_PREFERRED_GET:
        if (device != WAVE_MAPPER && device != static_cast<UINT_PTR>(-1)) return MMSYSERR_NOTSUPPORTED;
        if (dw1 == 0 || dw2 == 0) return MMSYSERR_INVALPARAM;
        *reinterpret_cast<DWORD*>(dw1) = static_cast<DWORD>(winmm::PreferredDevice());
        *reinterpret_cast<DWORD*>(dw2) = 0;
        return MMSYSERR_NOERROR;
    case WODM_ALSA_GETPCMINFO: return PcmInfo(device, dw1, dw2);
    default: return MMSYSERR_NOTSUPPORTED;
    }
}
