// Plays the audio data of a borrowed stream on one wave-out device through
// eleven recycled buffers, and reports completion through OnDone.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include "Classes.h"
#include "HeaderReaders.h"

const int BufferCount = 11;

enum TPlayerState : uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

class TWavePlayer : public TObject {
public:
    TWavePlayer();
    ~TWavePlayer() override;

    virtual bool Play();
    virtual bool Stop();
    virtual bool Reset();
    virtual bool Pause();

    int DeviceId;
    HWAVEOUT WaveOut;
    WAVEHDR Headers[BufferCount];
    int BufferSize;
    bool Looping;
    Int64 DataStart;  // 64-bit, so that files of 2 GiB and more play whole
    Int64 DataEnd;
    int Queued;
    TPlayerState State;
    TStream* Stream;
    int RepeatsLeft;
    int RepeatCount;
    bool BeepOnError;
    TNotifyEvent OnDone;
    HWND Window;

    // The last failure the player caught, kept for its owner to report:
    // LastError is the failure's message, LastResult the wave-out code behind
    // it (0 when the failure was not the device's).
    String LastError;
    MMRESULT LastResult;
    // Why a read of the stream failed during playback, in the system's words;
    // empty while every read succeeds. Such a playback ends through OnDone
    // once the buffers already read have been played.
    String ReadError;
    // The device gave every buffer back having played no sample of them (a
    // stream its decoder yields nothing from): the playback ended in silence.
    bool NothingPlayed;

protected:
    // The readers of HeaderReaders.h on Stream: each sets DataStart and
    // DataEnd only when the format is its own.
    WAVEFORMATEX* ReadWaveHeader();
    WAVEFORMATEX* ReadMpegHeader();
    WAVEFORMATEX* ReadOggFlacHeader();
    void FillBuffer(int Index);
    void WndProc(TMessage& Message);

private:
    // The completion: stop, reset and close the device, release the buffers,
    // then OnDone, which may destroy the player.
    void Finish();
    // Hands a buffer to the device; a refused one is no longer counted as queued.
    bool WriteBuffer(HWAVEOUT H, WAVEHDR* Header);
    // Keeps the first device failure of a playback in LastResult and LastError.
    void KeepFailure(MMRESULT Result);
    // Closes WaveOut, taking back at once what it still holds; releases the
    // buffers once it is closed. Returns the last close's result.
    MMRESULT CloseDevice();
    void ReleaseBuffers();
    // Whether the device says that it has played nothing yet.
    bool DevicePlayedNothing();
};
