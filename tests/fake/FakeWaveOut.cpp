/*
 * Simulates a wave-out device behind the waveOut functions, so that a test can force failures and
 * decide when buffers finish. Those functions forward to one shared object, whose Do methods check
 * the handle, apply forced results, change the state and mostly log the outcome. Nothing finishes
 * with time: a written header stays queued until Complete or a device reset takes it off, marks it
 * done and posts MM_WOM_DONE. The object outlives a single test, so Reset has to run before counts
 * and queues can be relied on again.
 */
#include "FakeWaveOut.h"

#include <cstring>

namespace fake {

FakeWaveOut& Device() {
    static FakeWaveOut TheDevice;
    return TheDevice;
}

// Assigns in place, so references from Device() stay valid. Headers still queued are dropped
// without WHDR_DONE or a message.
void FakeWaveOut::Reset() { *this = FakeWaveOut(); }

// Refused calls count too, because failures are logged like successes. Position queries leave no
// record.
int FakeWaveOut::Count(Call What) const {
    int N = 0;
    for (const CallRecord& R : Log) N += R.What == What;
    return N;
}

// Joins the copies taken at write time, so it includes buffers still queued or cut off by a reset.
Bytes FakeWaveOut::Played() const {
    Bytes All;
    for (const WriteRecord& W : Writes) All.insert(All.end(), W.Data.begin(), W.Data.end());
    return All;
}

// Finishes up to N buffers, oldest first, and returns how many it managed: Complete(5) with three
// queued gives 3, and 0 while paused.
int FakeWaveOut::Complete(int N) {
    int Completed = 0;
    while (!Paused && Completed < N && !Queue.empty()) {
        WAVEHDR* Header = Queue.front();
        Queue.pop_front();
        PlayedBytes += Header->dwBufferLength;
        Done(Header);
        Completed++;
    }
    return Completed;
}

MMRESULT FakeWaveOut::Logged(Call What, WAVEHDR* Header, MMRESULT Result) {
    Log.push_back({What, Header, Result});
    return Result;
}

void FakeWaveOut::Post(UINT Msg, LPARAM LParam) {
    PostMessageA(Window, Msg, reinterpret_cast<WPARAM>(Current), LParam);
}

// The flags change before the message goes out, so whoever handles it can unprepare or rewrite the
// header. WHDR_PREPARED is kept, which allows a rewrite without preparing again.
void FakeWaveOut::Done(WAVEHDR* Header) {
    Header->dwFlags = (Header->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    Post(MM_WOM_DONE, reinterpret_cast<LPARAM>(Header));
}

MMRESULT FakeWaveOut::DoOpen(LPHWAVEOUT Phwo, UINT DeviceId, LPCWAVEFORMATEX Format,
                             DWORD_PTR Callback, DWORD_PTR Instance, DWORD Flags) {
    OpenRecord R{DeviceId, {}, Callback, Instance, Flags};
    if (Format) {
        const uint8_t* P = reinterpret_cast<const uint8_t*>(Format);
        // cbSize is read for plain PCM too, so the caller must set it. An extensible format with
        // cbSize 22 is stored as 18 + 22 = 40 bytes.
        R.Format.assign(P, P + sizeof(WAVEFORMATEX) + Format->cbSize);
    }
    Opens.push_back(R);
    // Runs before OpenResult and Open are looked at, so the hook can still change how this very
    // open ends.
    if (OnOpen) OnOpen();
    if (OpenResult != MMSYSERR_NOERROR) return Logged(Call::Open, nullptr, OpenResult);
    if (Open) return Logged(Call::Open, nullptr, MMSYSERR_ALLOCATED);  // one device only
    OpenCount++;
    Open = true;
    PlayedBytes = 0;
    Paused = false;
    // Successive opens give 0x1000, 0x2000, 0x3000, so a handle kept from an earlier open fails
    // the H != Current checks. With SameHandleEveryOpen it is 0x1000 each time and a stale handle
    // passes.
    Current = reinterpret_cast<HWAVEOUT>(
        static_cast<uintptr_t>(0x1000 * (SameHandleEveryOpen ? 1 : OpenCount)));
    // Callback is a window handle only under CALLBACK_WINDOW; with other types it must not be used
    // as one.
    Window = (Flags & CALLBACK_TYPEMASK) == CALLBACK_WINDOW ? reinterpret_cast<HWND>(Callback)
                                                             : nullptr;
    *Phwo = Current;
    if (Window) Post(MM_WOM_OPEN, 0);
    return Logged(Call::Open, nullptr, MMSYSERR_NOERROR);
}

MMRESULT FakeWaveOut::DoClose(HWAVEOUT H) {
    if (!Open || H != Current) return Logged(Call::Close, nullptr, MMSYSERR_INVALHANDLE);
    // Each close with a valid handle uses up one entry. MMSYSERR_NOERROR as an entry forces
    // nothing: the close goes on to the queue check below.
    if (!CloseResults.empty()) {
        MMRESULT Forced = CloseResults.front();
        CloseResults.pop_front();
        if (Forced != MMSYSERR_NOERROR) return Logged(Call::Close, nullptr, Forced);
    }
    if (!Queue.empty()) return Logged(Call::Close, nullptr, WAVERR_STILLPLAYING);
    if (Window) Post(MM_WOM_CLOSE, 0);
    Open = false;
    Paused = false;
    return Logged(Call::Close, nullptr, MMSYSERR_NOERROR);
}

MMRESULT FakeWaveOut::DoPrepare(HWAVEOUT H, LPWAVEHDR Header, UINT Size) {
    if (!Open || H != Current) return Logged(Call::Prepare, Header, MMSYSERR_INVALHANDLE);
    if (!Header || !Header->lpData || Size != sizeof(WAVEHDR))
        return Logged(Call::Prepare, Header, MMSYSERR_INVALPARAM);
    // Counts from 1, and only calls that passed the checks above: a 2 in FailPrepareCalls fails
    // the second valid prepare.
    if (FailPrepareCalls.count(++PrepareCount)) return Logged(Call::Prepare, Header, PrepareFailure);
    Header->dwFlags |= WHDR_PREPARED;
    return Logged(Call::Prepare, Header, MMSYSERR_NOERROR);
}

MMRESULT FakeWaveOut::DoUnprepare(HWAVEOUT H, LPWAVEHDR Header, UINT Size) {
    if (!Open || H != Current) return Logged(Call::Unprepare, Header, MMSYSERR_INVALHANDLE);
    if (!Header || Size != sizeof(WAVEHDR)) return Logged(Call::Unprepare, Header, MMSYSERR_INVALPARAM);
    if (Header->dwFlags & WHDR_INQUEUE) return Logged(Call::Unprepare, Header, WAVERR_STILLPLAYING);
    Header->dwFlags &= ~WHDR_PREPARED;
    return Logged(Call::Unprepare, Header, MMSYSERR_NOERROR);
}

MMRESULT FakeWaveOut::DoWrite(HWAVEOUT H, LPWAVEHDR Header, UINT Size) {
    if (!Open || H != Current) return Logged(Call::Write, Header, MMSYSERR_INVALHANDLE);
    if (!Header || Size != sizeof(WAVEHDR)) return Logged(Call::Write, Header, MMSYSERR_INVALPARAM);
    if (!(Header->dwFlags & WHDR_PREPARED)) return Logged(Call::Write, Header, WAVERR_UNPREPARED);
    if (Header->dwFlags & WHDR_INQUEUE) return Logged(Call::Write, Header, WAVERR_STILLPLAYING);
    // Numbered like the prepares. A forced failure leaves the header's flags and the queue as they
    // were.
    if (FailWriteCalls.count(++WriteCount)) return Logged(Call::Write, Header, WriteFailure);
    const uint8_t* P = reinterpret_cast<const uint8_t*>(Header->lpData);
    // The bytes are copied because the caller may refill the buffer later. The queue holds just
    // the pointer, so the header must live until it is done.
    Writes.push_back({Header, Bytes(P, P + Header->dwBufferLength)});
    Header->dwFlags = (Header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    Queue.push_back(Header);
    return Logged(Call::Write, Header, MMSYSERR_NOERROR);
}

MMRESULT FakeWaveOut::DoPause(HWAVEOUT H) {
    if (!Open || H != Current) return Logged(Call::Pause, nullptr, MMSYSERR_INVALHANDLE);
    // A forced failure leaves the state alone. Pausing holds back Complete, while writes are still
    // accepted.
    if (PauseResult == MMSYSERR_NOERROR) Paused = true;
    return Logged(Call::Pause, nullptr, PauseResult);
}

MMRESULT FakeWaveOut::DoRestart(HWAVEOUT H) {
    if (!Open || H != Current) return Logged(Call::Restart, nullptr, MMSYSERR_INVALHANDLE);
    if (RestartResult == MMSYSERR_NOERROR) Paused = false;
    return Logged(Call::Restart, nullptr, RestartResult);
}

// Hands back the queued headers in write order, even while paused. ResetResult only sets the
// return value: the queue is emptied even when a failure is forced.
MMRESULT FakeWaveOut::DoReset(HWAVEOUT H) {
    if (!Open || H != Current) return Logged(Call::Reset, nullptr, MMSYSERR_INVALHANDLE);
    while (!Queue.empty()) {
        WAVEHDR* Header = Queue.front();
        Queue.pop_front();
        Done(Header);
    }
    PlayedBytes = 0;  // a reset moves the position back to the start
    return Logged(Call::Reset, nullptr, ResetResult);
}

MMRESULT FakeWaveOut::DoSetVolume(HWAVEOUT H, DWORD Volume) {
    if (!Open || H != Current) return Logged(Call::Volume, nullptr, MMSYSERR_INVALHANDLE);
    if (VolumeResult == MMSYSERR_NOERROR) Volumes.push_back(Volume);
    return Logged(Call::Volume, nullptr, VolumeResult);
}

MMRESULT FakeWaveOut::DoGetPosition(HWAVEOUT H, LPMMTIME Time, UINT Size) {
    if (!Open || H != Current) return MMSYSERR_INVALHANDLE;
    if (Time == nullptr || Size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    // The answer is in bytes whatever unit the caller asked for, so wType must be read back. The
    // position moves by whole buffers, and Silent holds it at 0.
    Time->wType = TIME_BYTES;
    Time->u.cb = Silent ? 0 : PlayedBytes;
    return MMSYSERR_NOERROR;
}

}  // namespace fake

// --- the wave-out functions, linked in place of the real layer ---

UINT waveOutGetNumDevs(void) { return 1; }

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
    // In a 64-bit build, -1 as UINT_PTR and the 32-bit WAVE_MAPPER are different values, so both
    // are accepted.
    if (uDeviceID != 0 && uDeviceID != static_cast<UINT_PTR>(-1) && uDeviceID != WAVE_MAPPER)
        return MMSYSERR_BADDEVICEID;
    if (!pwoc || cbwoc < sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
    std::memset(pwoc, 0, sizeof(WAVEOUTCAPSA));
    std::strcpy(pwoc->szPname, "fake");
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    if (!pszText || cchText == 0) return MMSYSERR_INVALPARAM;
    std::strncpy(pszText, mmrError == MMSYSERR_NOERROR ? "no error" : "fake error", cchText - 1);
    // strncpy adds no terminator when it cuts the text. With cchText 5, "fake error" becomes
    // "fake" and this zero.
    pszText[cchText - 1] = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
    return fake::Device().DoOpen(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}
MMRESULT waveOutClose(HWAVEOUT hwo) { return fake::Device().DoClose(hwo); }
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return fake::Device().DoPrepare(hwo, pwh, cbwh);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return fake::Device().DoUnprepare(hwo, pwh, cbwh);
}
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return fake::Device().DoWrite(hwo, pwh, cbwh);
}
MMRESULT waveOutPause(HWAVEOUT hwo) { return fake::Device().DoPause(hwo); }
MMRESULT waveOutRestart(HWAVEOUT hwo) { return fake::Device().DoRestart(hwo); }
MMRESULT waveOutReset(HWAVEOUT hwo) { return fake::Device().DoReset(hwo); }
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) { return fake::Device().DoSetVolume(hwo, dwVolume); }
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
    return fake::Device().DoGetPosition(hwo, pmmt, cbmmt);
}
