// A scripted stand-in for the wave-out layer: defines every waveOut*
// function, records what the player asked of it, and returns buffers only
// when a test says they have been played.
#pragma once

#include "Fixtures.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

namespace fake {

using Bytes = fixtures::Bytes;

enum class Call { Open, Close, Prepare, Unprepare, Write, Pause, Restart, Reset, Volume };

struct CallRecord {
    Call What;
    WAVEHDR* Header;  // for the header calls, else nullptr
    MMRESULT Result;
};

struct OpenRecord {
    UINT DeviceId;
    Bytes Format;  // the record as passed: 18 + cbSize bytes
    DWORD_PTR Callback;
    DWORD_PTR Instance;
    DWORD Flags;
};

struct WriteRecord {
    WAVEHDR* Header;
    Bytes Data;  // lpData[0 .. dwBufferLength) at the time of the write
};

class FakeWaveOut {
public:
    // Forgets the device, the script and the records.
    void Reset();

    // "Plays" the oldest N queued buffers (none while paused): marks them done
    // and posts their MM_WOM_DONE. Returns how many it completed.
    int Complete(int N);

    bool IsOpen() const { return Open; }
    bool IsPaused() const { return Paused; }
    HWAVEOUT Handle() const { return Current; }
    size_t QueueSize() const { return Queue.size(); }
    const std::deque<WAVEHDR*>& Queued() const { return Queue; }
    int Count(Call What) const;
    // The bytes of every successful write, in order.
    Bytes Played() const;

    // --- script ---
    MMRESULT OpenResult = MMSYSERR_NOERROR;
    std::set<int> FailPrepareCalls;  // 1-based numbers of prepare calls that fail
    MMRESULT PrepareFailure = MMSYSERR_NOMEM;
    std::set<int> FailWriteCalls;  // 1-based numbers of write calls that fail
    MMRESULT WriteFailure = MMSYSERR_NODRIVER;
    std::deque<MMRESULT> CloseResults;  // forced failures of the next closes (0: as usual)
    MMRESULT PauseResult = MMSYSERR_NOERROR;
    MMRESULT RestartResult = MMSYSERR_NOERROR;
    MMRESULT ResetResult = MMSYSERR_NOERROR;  // returned after the buffers came back
    MMRESULT VolumeResult = MMSYSERR_NOERROR;
    bool SameHandleEveryOpen = false;         // as when the layer reuses its memory
    std::function<void()> OnOpen;             // runs inside every open, before its result
    bool Silent = false;  // the position stays 0, as when the decoder yields no sample

    // --- records ---
    std::vector<CallRecord> Log;
    std::vector<OpenRecord> Opens;
    std::vector<WriteRecord> Writes;
    std::vector<DWORD> Volumes;  // the volumes set, in order

    // --- the layer's side (used by the waveOut* functions) ---
    MMRESULT DoOpen(LPHWAVEOUT Phwo, UINT DeviceId, LPCWAVEFORMATEX Format, DWORD_PTR Callback,
                    DWORD_PTR Instance, DWORD Flags);
    MMRESULT DoClose(HWAVEOUT H);
    MMRESULT DoPrepare(HWAVEOUT H, LPWAVEHDR Header, UINT Size);
    MMRESULT DoUnprepare(HWAVEOUT H, LPWAVEHDR Header, UINT Size);
    MMRESULT DoWrite(HWAVEOUT H, LPWAVEHDR Header, UINT Size);
    MMRESULT DoPause(HWAVEOUT H);
    MMRESULT DoRestart(HWAVEOUT H);
    MMRESULT DoReset(HWAVEOUT H);
    MMRESULT DoSetVolume(HWAVEOUT H, DWORD Volume);
    // In bytes, whatever unit is asked for, as a device that keeps no other.
    MMRESULT DoGetPosition(HWAVEOUT H, LPMMTIME Time, UINT Size);

private:
    MMRESULT Logged(Call What, WAVEHDR* Header, MMRESULT Result);
    void Post(UINT Msg, LPARAM LParam);
    void Done(WAVEHDR* Header);

    bool Open = false;
    bool Paused = false;
    HWAVEOUT Current = nullptr;
    HWND Window = nullptr;
    int OpenCount = 0;
    int PrepareCount = 0;
    int WriteCount = 0;
    DWORD PlayedBytes = 0;  // of the buffers completed
    std::deque<WAVEHDR*> Queue;
};

// The one device double that the waveOut* functions talk to.
FakeWaveOut& Device();

}  // namespace fake
