// The wave-out functions: argument and handle checks, flags, and the
// registry of open handles. Which output and which source an open gets is
// open_choice.h's; what an open device does with its buffers is the device
// worker's (device.h).
#include "waveout.h"

#include "device.h"
#include "device_list.h"
#include "open_choice.h"
#include "open_failure.h"
#include "source.h"
#include "stream_names.h"
#include "wave_format.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace winmm {

namespace {

// The live handles. Handles are never reused, so a stale one finds nothing.
class Registry {
public:
    HWAVEOUT Add(std::shared_ptr<Device> device) {
        std::lock_guard<std::mutex> lock(mutex_);
        HWAVEOUT handle = reinterpret_cast<HWAVEOUT>(++last_);
        devices_.emplace(handle, std::move(device));
        return handle;
    }

    std::shared_ptr<Device> Find(HWAVEOUT handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(handle);
        return it == devices_.end() ? nullptr : it->second;
    }

    void Remove(HWAVEOUT handle) {
        std::shared_ptr<Device> doomed;  // destroyed after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end()) return;
        doomed = std::move(it->second);
        devices_.erase(it);
    }

    std::map<HWAVEOUT, std::shared_ptr<Device>> TakeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(devices_);
    }

private:
    std::mutex mutex_;
    std::map<HWAVEOUT, std::shared_ptr<Device>> devices_;
    uintptr_t last_ = 0;
};

Registry& Devices() {
    static Registry registry;
    return registry;
}

MMRESULT HeaderArgs(LPWAVEHDR pwh, UINT cbwh) {
    return pwh == nullptr || cbwh != sizeof(WAVEHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

struct ErrorText {
    MMRESULT code;
    const char* text;
};

const ErrorText kErrorTexts[] = {
    {MMSYSERR_NOERROR, "no error"},
    {MMSYSERR_ERROR, "unspecified error"},
    {MMSYSERR_BADDEVICEID, "no such device"},
    {MMSYSERR_NOTENABLED, "the driver is not enabled"},
    {MMSYSERR_ALLOCATED, "the device is busy"},
    {MMSYSERR_INVALHANDLE, "invalid device handle"},
    {MMSYSERR_NODRIVER, "the output device failed"},
    {MMSYSERR_NOMEM, "out of memory"},
    {MMSYSERR_NOTSUPPORTED, "not supported"},
    {MMSYSERR_BADERRNUM, "unknown error number"},
    {MMSYSERR_INVALFLAG, "invalid flag"},
    {MMSYSERR_INVALPARAM, "invalid parameter"},
    {MMSYSERR_HANDLEBUSY, "the handle is in use"},
    {WAVERR_BADFORMAT, "the device cannot play this format"},
    {WAVERR_STILLPLAYING, "buffers are still playing"},
    {WAVERR_UNPREPARED, "the buffer is not prepared"},
    {WAVERR_SYNC, "the device is synchronous"},
};

}  // namespace

void ResetForTests() {
    Devices().TakeAll();
    SetMediaNames({});
}

}  // namespace winmm

using winmm::Devices;

UINT waveOutGetNumDevs(void) try {
    return static_cast<UINT>(winmm::ListDevices(false).size() - 1);  // the mapper is no numbered device
} catch (...) {
    return 0;
}

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) try {
    if (pwoc == nullptr) return MMSYSERR_INVALPARAM;
    winmm::DeviceTarget target;
    if (!winmm::TargetForDevice(uDeviceID, target)) return MMSYSERR_BADDEVICEID;
    WAVEOUTCAPSA caps{};
    caps.vDriverVersion = 0x0100;
    // The server's default sink is whichever it is at the open.
    std::strncpy(caps.szPname, target.name.empty() ? "default" : target.name.c_str(), MAXPNAMELEN - 1);
    caps.wChannels = 2;
    std::memcpy(pwoc, &caps, std::min<size_t>(cbwoc, sizeof caps));
    return MMSYSERR_NOERROR;
} catch (...) {
    return MMSYSERR_NOMEM;
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    if (pszText == nullptr || cchText == 0) return MMSYSERR_INVALPARAM;
    // The last open's failure in ALSA's words, when that is what is asked about.
    if (std::string words; winmm::OpenFailureText(mmrError, words)) {
        std::strncpy(pszText, words.c_str(), cchText - 1);
        pszText[cchText - 1] = '\0';
        return MMSYSERR_NOERROR;
    }
    for (const auto& e : winmm::kErrorTexts) {
        if (e.code != mmrError) continue;
        std::strncpy(pszText, e.text, cchText - 1);
        pszText[cchText - 1] = '\0';
        return MMSYSERR_NOERROR;
    }
    pszText[0] = '\0';
    return MMSYSERR_BADERRNUM;
}

// A C interface: nothing may escape it. What can throw here (the device's
// thread, its queues, the handle table) fails for want of memory or threads.
MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR,
                     DWORD fdwOpen) try {
    DWORD callback = fdwOpen & CALLBACK_TYPEMASK;
    const DWORD known = CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;
    if ((callback != CALLBACK_NULL && callback != CALLBACK_WINDOW) || (fdwOpen & ~known)) return MMSYSERR_INVALFLAG;
    bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if (pwfx == nullptr || (!query && phwo == nullptr)) return MMSYSERR_INVALPARAM;

    winmm::ForgetOpenFailure();
    winmm::StreamFormat format;
    if (MMRESULT r = winmm::ParseFormat(pwfx, format)) return r;
    std::unique_ptr<winmm::Output> output;
    if (MMRESULT r = winmm::OpenOutput(uDeviceID, format, query, output)) return r;
    if (query) return MMSYSERR_NOERROR;

    std::unique_ptr<winmm::Source> source = winmm::MakeSource(pwfx, format);
    // Without its decoder a compressed format is one the device cannot play.
    if (!source) return format.blocks || format.stream ? WAVERR_BADFORMAT : MMSYSERR_NOMEM;
    HWND window = callback == CALLBACK_WINDOW ? reinterpret_cast<HWND>(dwCallback) : nullptr;
    auto device = std::make_shared<winmm::Device>(window, std::move(output), std::move(source));
    HWAVEOUT handle = Devices().Add(device);
    if (!device->Start(handle)) {
        Devices().Remove(handle);
        return MMSYSERR_NOMEM;
    }
    *phwo = handle;
    device->Post(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
} catch (...) {
    return MMSYSERR_NOMEM;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    MMRESULT r = device->Close();
    if (r == MMSYSERR_NOERROR) Devices().Remove(hwo);
    return r;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (winmm::HeaderArgs(pwh, cbwh) || pwh->lpData == nullptr) return MMSYSERR_INVALPARAM;
    return device->Prepare(pwh);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = winmm::HeaderArgs(pwh, cbwh)) return r;
    return device->Unprepare(pwh);
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (winmm::HeaderArgs(pwh, cbwh) || (pwh->lpData == nullptr && pwh->dwBufferLength > 0))
        return MMSYSERR_INVALPARAM;
    return device->Write(pwh);
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    return device ? device->Request(winmm::Device::Command::Pause) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    return device ? device->Request(winmm::Device::Command::Restart) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    return device ? device->Request(winmm::Device::Command::Reset) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
    auto device = Devices().Find(hwo);
    return device ? device->SetVolume(winmm::Volume::FromWord(dwVolume)) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (pdwVolume == nullptr) return MMSYSERR_INVALPARAM;
    *pdwVolume = device->GetVolume().Word();
    return MMSYSERR_NOERROR;
}

// The position is where the last buffer given back ends: what has been
// heard of the buffers played so far, in the output's frames (the decoded
// ones, for a compressed format) or their bytes. A unit the device does not
// keep is answered in bytes, wType saying so, as the interface allows.
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    winmm::Device::Position heard = device->Heard();
    if (pmmt->wType == TIME_SAMPLES) {
        pmmt->u.sample = static_cast<DWORD>(heard.frames);
    } else {
        pmmt->wType = TIME_BYTES;
        pmmt->u.cb = static_cast<DWORD>(heard.bytes);
    }
    return MMSYSERR_NOERROR;
}
