// The player: the header readers tried in turn, the eleven recycled buffers,
// the device's notifications and the completion.
#include "WavePlayer.h"

#include <algorithm>
#include <cstring>

#include "SysUtils.h"

namespace {

// Posted to the player's own window by a start that gave the device nothing,
// so that such a playback ends through the normal completion.
const UINT WM_PLAYER_FINISH = WM_USER + 1;

String ErrorText(MMRESULT Code) { return "MM System Error: " + IntToStr(Code); }

// The formats that some output plays: a header may claim anything, and the
// buffers are sized from what it claims.
const DWORD MaxSampleRate = 768000;
const WORD MaxChannels = 8;                    // 7.1, the widest layout the wave-out layer places
const Int64 MaxBufferBytes = 16 * 1024 * 1024;  // the eleven buffers together

// Formats whose block is one sample frame, or (MPEG) one byte: for these
// the block alignment times the rate is the data rate.
bool FramesAreBlocks(WORD Tag) {
    switch (Tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_EXTENSIBLE:
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3:
        return true;
    default:
        return false;
    }
}

// The bytes of a buffer: 1/64 s of audio in whole blocks, and at least one
// block, for a device takes every buffer as starting on a block boundary
// (1/64 s of 16-bit stereo at 22050 Hz is 344.5 frames). 0 when no output
// plays the format.
int PlayableBufferSize(const WAVEFORMATEX* Format) {
    const Int64 Align = Format->nBlockAlign, Rate = Format->nSamplesPerSec;
    if (Align == 0 || Rate == 0 || Rate > MaxSampleRate || Format->nChannels == 0 ||
        Format->nChannels > MaxChannels)
        return 0;
    // A compressed block holds many frames (a 2048-byte MS ADPCM block is
    // 2036 of them), so alignment times rate would make each buffer seconds
    // long: 1.5 MB a buffer for sox's 48 kHz stereo MS ADPCM, over the bound
    // below. Its 1/64 s comes from the data rate the format states.
    Int64 Size = FramesAreBlocks(Format->wFormatTag) || Format->nAvgBytesPerSec == 0
                     ? (Align * Rate) >> 6
                     : Int64(Format->nAvgBytesPerSec) >> 6;
    Size = std::max(Size - Size % Align, Align);
    if (Size * BufferCount > MaxBufferBytes) return 0;
    return static_cast<int>(Size);
}

// Reads the header with Reader; the data range becomes the one it found
// only when it recognised its format.
WAVEFORMATEX* ReadHeader(WAVEFORMATEX* (*Reader)(TStream*, TDataRange&), TStream* Stream, Int64& DataStart,
                         Int64& DataEnd) {
    TDataRange Data;
    WAVEFORMATEX* Format = Reader(Stream, Data);
    if (Format) {
        DataStart = Data.Start;
        DataEnd = Data.End;
    }
    return Format;
}

}  // namespace

TWavePlayer::TWavePlayer() {
    DeviceId = -1;  // WAVE_MAPPER
    WaveOut = nullptr;
    std::memset(Headers, 0, sizeof Headers);
    BufferSize = 0;
    Looping = false;
    DataStart = 0;
    DataEnd = 0;
    Queued = 0;
    State = Stopped;
    Stream = nullptr;
    RepeatsLeft = 0;
    RepeatCount = 0;
    BeepOnError = false;
    OnDone = nullptr;
    LastResult = MMSYSERR_NOERROR;
    NothingPlayed = false;
    Window = AllocateHWnd([this](TMessage& M) { WndProc(M); });
}

TWavePlayer::~TWavePlayer() {
    Stop();
    // After a Reset, or a Stop whose closes failed, the device may still be open.
    if (WaveOut) CloseDevice();
    // The device has returned every buffer by now (its reset), so they can go.
    ReleaseBuffers();
    DeallocateHWnd(Window);
}

WAVEFORMATEX* TWavePlayer::ReadWaveHeader() { return ReadHeader(ReadRiffWave, Stream, DataStart, DataEnd); }

WAVEFORMATEX* TWavePlayer::ReadMpegHeader() { return ReadHeader(ReadMpeg, Stream, DataStart, DataEnd); }

WAVEFORMATEX* TWavePlayer::ReadOggFlacHeader() { return ReadHeader(ReadOggFlac, Stream, DataStart, DataEnd); }

bool TWavePlayer::Play() {
    if (State == Playing) return false;
    if (State == Paused) return Pause();  // resumes
    WAVEFORMATEX* Format = nullptr;
    LastError = "";
    LastResult = MMSYSERR_NOERROR;
    ReadError = "";
    NothingPlayed = false;
    try {
        // A device left open by Reset goes first, with the buffers it held.
        if (WaveOut) {
            MMRESULT Result = CloseDevice();
            if (Result != MMSYSERR_NOERROR) {
                LastResult = Result;
                throw Exception(ErrorText(Result));
            }
        }
        ReleaseBuffers();
        if (!Stream) throw Exception("no stream to play");
        Format = ReadWaveHeader();
        // Ogg and FLAC before the MPEG scan, which would read a whole such
        // file for a frame and could take a sync inside its audio for one.
        if (!Format) Format = ReadOggFlacHeader();
        if (!Format) Format = ReadMpegHeader();
        if (!Format && !Stream->ReadError().empty()) throw Exception("cannot read the file: " + Stream->ReadError());
        if (!Format) throw Exception("not a WAVE or MPEG file");
        RepeatsLeft = RepeatCount - 1;
        Queued = 0;
        // A header can claim any rate and any channel count: what no output
        // plays is refused as the device would refuse it, before anything is
        // allocated or opened for it.
        int Size = PlayableBufferSize(Format);
        if (Size == 0) {
            LastResult = WAVERR_BADFORMAT;
            throw Exception(ErrorText(WAVERR_BADFORMAT));
        }
        BufferSize = Size;
        // Less than one block is nothing a device can play: said here, for
        // the device would take it and give it back in silence.
        if (DataEnd - DataStart < Format->nBlockAlign)
            throw Exception("nothing to play: the audio data is shorter than one block");
        // The device comes before the buffers, so that a format it refuses
        // costs no memory.
        MMRESULT Result = waveOutOpen(&WaveOut, static_cast<UINT>(DeviceId), Format,
                                      reinterpret_cast<DWORD_PTR>(Window),
                                      reinterpret_cast<DWORD_PTR>(this),
                                      CALLBACK_WINDOW | WAVE_ALLOWSYNC);
        if (Result != MMSYSERR_NOERROR) {
            WaveOut = nullptr;
            LastResult = Result;
            throw Exception(ErrorText(Result));
        }
        for (int i = 0; i < BufferCount; i++) {
            Headers[i].lpData = static_cast<LPSTR>(GetMem(BufferSize));
            Headers[i].dwLoops = 1;
            Headers[i].dwUser = i;
        }
        // The device has its copy of the format.
        FreeMem(Format);
        Format = nullptr;
        Stream->SetPosition(DataStart);
        for (int i = 0; i < BufferCount; i++) FillBuffer(i);
        State = Playing;
        for (int i = 0; i < BufferCount; i++)
            if (Headers[i].dwBufferLength != 0) WriteBuffer(WaveOut, &Headers[i]);
        // Nothing reached the device, so no notification will end the playback.
        if (Queued < 1) PostMessageA(Window, WM_PLAYER_FINISH, 0, 0);
        return true;
    } catch (const Exception& E) {
        LastError = E.Message;
    } catch (...) {
        LastError = "playback could not start";
    }
    // The start failed: give back whatever it took; the reason stays in LastError.
    State = Stopped;
    FreeMem(Format);
    if (WaveOut) CloseDevice();
    if (!WaveOut) ReleaseBuffers();
    if (BeepOnError) MessageBeep(MB_ICONQUESTION);
    return false;
}

bool TWavePlayer::Stop() {
    if (State == Stopped) return false;
    // Stopped first, so that the state holds even when the device refuses.
    State = Stopped;
    // A close that fails takes the buffers back at once rather than wait for
    // the device to play them out.
    return CloseDevice() == MMSYSERR_NOERROR;
}

bool TWavePlayer::Reset() {
    // The buffers that the device returns are then neither refilled nor
    // finished with; the device stays open.
    State = Stopped;
    return waveOutReset(WaveOut) == MMSYSERR_NOERROR;
}

bool TWavePlayer::Pause() {
    switch (State) {
        case Playing:
            State = Paused;
            return waveOutPause(WaveOut) == MMSYSERR_NOERROR;
        case Paused:
            State = Playing;
            return waveOutRestart(WaveOut) == MMSYSERR_NOERROR;
        case Stopped:
            break;
    }
    return false;
}

void TWavePlayer::FillBuffer(int Index) {
    WAVEHDR& Header = Headers[Index];
    Header.dwFlags = 0;
    Int64 Remaining = DataEnd - Stream->GetPosition();
    int Count = 0;
    if (Remaining > 0) Count = Remaining < BufferSize ? static_cast<int>(Remaining) : BufferSize;
    // Once a read has failed nothing more is read: the playback ends as if the
    // data had, and ReadError says that it did not.
    if (!ReadError.empty()) Count = 0;
    int Read = Stream->Read(Header.lpData, Count);
    if (Read < Count && !Stream->ReadError().empty()) ReadError = Stream->ReadError();
    Header.dwBufferLength = static_cast<DWORD>(Read);
    // Only a prepared buffer counts as queued; a failed prepare is kept for the owner.
    if (Header.dwBufferLength != 0) {
        MMRESULT Result = waveOutPrepareHeader(WaveOut, &Header, sizeof(WAVEHDR));
        if (Result == MMSYSERR_NOERROR)
            Queued++;
        else
            KeepFailure(Result);
    }
}

void TWavePlayer::WndProc(TMessage& Message) {
    if (Message.Msg == WM_PLAYER_FINISH) {
        Message.Result = 0;
        if (State != Stopped && Queued < 1) Finish();
        return;
    }
    if (Message.Msg != MM_WOM_DONE) {
        Message.Result = DefWindowProcA(Window, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    Message.Result = 0;
    HWAVEOUT H = reinterpret_cast<HWAVEOUT>(Message.WParam);
    WAVEHDR* Header = reinterpret_cast<WAVEHDR*>(Message.LParam);
    // A notification from a device closed since, or for a header that is not
    // one of ours returned by the device, belongs to no playback of ours.
    if (!WaveOut || H != WaveOut) return;
    bool Ours = false;
    for (const WAVEHDR& Own : Headers) Ours = Ours || Header == &Own;
    if (!Ours) return;
    const DWORD Returned = WHDR_PREPARED | WHDR_DONE;
    if ((Header->dwFlags & (Returned | WHDR_INQUEUE)) != Returned) return;
    waveOutUnprepareHeader(H, Header, sizeof(WAVEHDR));
    Queued--;
    if (State == Stopped) return;  // after a Reset: the buffer just comes home
    FillBuffer(static_cast<int>(Header->dwUser));
    if (Header->dwBufferLength != 0) {
        if (!WriteBuffer(H, Header) && Queued < 1) Finish();
        return;
    }
    // The data is exhausted: rewind while looping or repeating, unless a read
    // failed, or the stream cannot go back (a pipe past the head it keeps):
    // then the data has played once, and the playback ends as it would.
    if ((Looping || RepeatsLeft > 0) && ReadError.empty() && Stream->Seek(DataStart, soBeginning) == DataStart) {
        FillBuffer(static_cast<int>(Header->dwUser));
        bool Written = WriteBuffer(H, Header);
        RepeatsLeft--;
        if (RepeatsLeft < 0) RepeatsLeft = 0;
        if (!Written && Queued < 1) Finish();
        return;
    }
    // Otherwise the last buffer to come back finishes.
    if (Queued < 1) Finish();
}

void TWavePlayer::Finish() {
    State = Stopped;
    // Asked before the reset, which moves the position back to the start.
    if (LastResult == MMSYSERR_NOERROR && ReadError.empty()) NothingPlayed = DevicePlayedNothing();
    MMRESULT Result = waveOutReset(WaveOut);
    if (Result != MMSYSERR_NOERROR) KeepFailure(Result);
    CloseDevice();
    ReleaseBuffers();
    // The callee may destroy the player: nothing of it is touched afterwards.
    if (OnDone) {
        TNotifyEvent Done = OnDone;
        Done(this);
    }
}

bool TWavePlayer::WriteBuffer(HWAVEOUT H, WAVEHDR* Header) {
    MMRESULT Result = waveOutWrite(H, Header, sizeof(WAVEHDR));
    if (Result == MMSYSERR_NOERROR) return true;
    // The buffer drops out of the ring; it must not be counted as with the device.
    if (Header->dwFlags & WHDR_PREPARED) {
        waveOutUnprepareHeader(H, Header, sizeof(WAVEHDR));
        Queued--;
    }
    // An unprepared buffer's refusal follows a failed prepare, already kept.
    if (Result != WAVERR_UNPREPARED) KeepFailure(Result);
    return false;
}

void TWavePlayer::KeepFailure(MMRESULT Result) {
    if (LastResult != MMSYSERR_NOERROR) return;
    LastResult = Result;
    LastError = ErrorText(Result);
}

MMRESULT TWavePlayer::CloseDevice() {
    if (!WaveOut) return MMSYSERR_NOERROR;
    // Buffers returned but not yet handled (after a Reset) are unprepared
    // here: their notifications will find the device closed.
    for (int i = 0; i < BufferCount; i++)
        if ((Headers[i].dwFlags & (WHDR_PREPARED | WHDR_INQUEUE)) == WHDR_PREPARED)
            waveOutUnprepareHeader(WaveOut, &Headers[i], sizeof(WAVEHDR));
    MMRESULT Result = waveOutClose(WaveOut);
    if (Result != MMSYSERR_NOERROR) {
        // The device still holds buffers: take them back at once rather than
        // wait for it to play them out.
        waveOutReset(WaveOut);
        for (int i = 0; i < BufferCount; i++) {
            Headers[i].dwBufferLength = 0;
            if (Headers[i].dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(WaveOut, &Headers[i], sizeof(WAVEHDR));
        }
        Queued = 0;
        Result = waveOutClose(WaveOut);
    }
    if (Result == MMSYSERR_NOERROR) {
        WaveOut = nullptr;
        Queued = 0;
        ReleaseBuffers();
    }
    return Result;
}

bool TWavePlayer::DevicePlayedNothing() {
    MMTIME Time{};
    Time.wType = TIME_SAMPLES;
    // A device may answer in another unit than the one asked for.
    if (waveOutGetPosition(WaveOut, &Time, sizeof Time) != MMSYSERR_NOERROR) return false;
    if (Time.wType == TIME_SAMPLES) return Time.u.sample == 0;
    if (Time.wType == TIME_BYTES) return Time.u.cb == 0;
    return false;
}

void TWavePlayer::ReleaseBuffers() {
    for (int i = 0; i < BufferCount; i++) {
        FreeMem(Headers[i].lpData);
        Headers[i].lpData = nullptr;
    }
}
