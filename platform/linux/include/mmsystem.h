// Linux stand-in for the wave-out part of the multimedia library (winmm).
// Records are packed and little-endian with the Windows SDK's layout;
// constants and error codes have their Windows values.
#pragma once

#include <windows.h>

// Declares the playback interface that a caller and a device share: a WAVEFORMATEX describes the
// sound, waveOutOpen turns it into an HWAVEOUT, and the other stream calls take that handle. Audio
// travels in caller-owned WAVEHDR records, which are prepared, written, handed back with WHDR_DONE
// set and then unprepared. Completion is also reported in the way the CALLBACK_ bits given to
// waveOutOpen select. Calls return an MMRESULT, where zero is success.
typedef UINT MMRESULT;
typedef UINT MMVERSION;
typedef struct HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;

#define MAXPNAMELEN 32
#define MAXERRORLENGTH 256

#define MMSYSERR_BASE 0
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_BADERRNUM 9
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define MMSYSERR_HANDLEBUSY 12
#define MMSYSERR_INVALIDALIAS 13
#define MMSYSERR_BADDB 14
#define MMSYSERR_KEYNOTFOUND 15
#define MMSYSERR_READERROR 16
#define MMSYSERR_WRITEERROR 17
#define MMSYSERR_DELETEERROR 18
#define MMSYSERR_VALNOTFOUND 19
#define MMSYSERR_NODRIVERCB 20
#define MMSYSERR_MOREDATA 21
#define MMSYSERR_LASTERROR 21

#define WAVERR_BASE 32
#define WAVERR_BADFORMAT 32
#define WAVERR_STILLPLAYING 33
#define WAVERR_UNPREPARED 34
#define WAVERR_SYNC 35
#define WAVERR_LASTERROR 35

#define MM_WOM_OPEN 0x3BB
#define MM_WOM_CLOSE 0x3BC
#define MM_WOM_DONE 0x3BD

// As a 32-bit UINT this is 0xFFFFFFFF; widened to a 64-bit UINT_PTR it stays 0x00000000FFFFFFFF
// and does not equal (UINT_PTR)-1.
#define WAVE_MAPPER ((UINT)-1)

// Driver messages for waveOutMessage (on Windows the driver kit's header
// holds the mapper's). DRVM_MAPPER_PREFERRED_GET, sent to WAVE_MAPPER, writes
// the preferred device's number (or -1) and a DWORD of status flags.
#define DRV_USER 0x4000
#define DRVM_MAPPER 0x2000
#define DRVM_MAPPER_PREFERRED_GET (DRVM_MAPPER + 21)

#define WAVE_FORMAT_QUERY 0x0001
#define WAVE_ALLOWSYNC 0x0002
#define WAVE_MAPPED 0x0004
#define WAVE_FORMAT_DIRECT 0x0008

// The callback kind is a value within this mask, not a set of separate flags: CALLBACK_FUNCTION
// (0x30000) contains the bits of both CALLBACK_WINDOW and CALLBACK_TASK. Mask fdwOpen first, then
// compare for equality. The WAVE_ open flags sit in the low four bits, so both fit in one DWORD.
#define CALLBACK_TYPEMASK 0x00070000
#define CALLBACK_NULL 0x00000000
#define CALLBACK_WINDOW 0x00010000
#define CALLBACK_TASK 0x00020000
#define CALLBACK_FUNCTION 0x00030000
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_EVENT 0x00050000

#define WHDR_DONE 0x00000001
#define WHDR_PREPARED 0x00000002
#define WHDR_BEGINLOOP 0x00000004
#define WHDR_ENDLOOP 0x00000008
#define WHDR_INQUEUE 0x00000010

#define WAVE_FORMAT_PCM 1

#define WAVECAPS_PITCH 0x0001
#define WAVECAPS_PLAYBACKRATE 0x0002
#define WAVECAPS_VOLUME 0x0004
#define WAVECAPS_LRVOLUME 0x0008
#define WAVECAPS_SYNC 0x0010
#define WAVECAPS_SAMPLEACCURATE 0x0020

#pragma pack(push, 1)

typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // For 16-bit stereo PCM this is 2 * 2 = 4 bytes, one frame; for the block-coded formats it is
    // a whole coded block, the amount BlockSource gathers before decoding.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the extra format bytes that follow the record directly. MakeBlockSource copies them
    // from wfx + 1, so the record must stay 18 bytes: padded to 20, the copy would start two bytes
    // late.
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

typedef struct wavehdr_tag {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    struct wavehdr_tag* lpNext;
    DWORD_PTR reserved;
} WAVEHDR, *PWAVEHDR, *LPWAVEHDR;

typedef struct tagWAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
} WAVEOUTCAPSA, *LPWAVEOUTCAPSA;

// A position on a device, in the unit that wType names.
typedef struct mmtime_tag {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            // Fills the six time bytes up to eight, the size of the union; with wType that makes
            // 12.
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
} MMTIME, *PMMTIME, *LPMMTIME;

#pragma pack(pop)

#define TIME_MS 0x0001
#define TIME_SAMPLES 0x0002
#define TIME_BYTES 0x0004
#define TIME_SMPTE 0x0008
#define TIME_MIDI 0x0010
#define TIME_TICKS 0x0020

static_assert(sizeof(MMTIME) == 12, "MMTIME is 12 bytes");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
// Four pointer-sized fields and four DWORDs: 48 bytes on a 64-bit target, 32 on a 32-bit one.
static_assert(sizeof(WAVEHDR) == 4 * sizeof(void*) + 16, "WAVEHDR has the SDK layout");
static_assert(sizeof(WAVEOUTCAPSA) == 52, "WAVEOUTCAPSA is 52 bytes");

UINT waveOutGetNumDevs(void);
MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc);
#define waveOutGetDevCaps waveOutGetDevCapsA
MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText);
#define waveOutGetErrorText waveOutGetErrorTextA
MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2);
MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
// A header must be prepared before waveOutWrite, and it and its data must stay in place until the
// device is done with them. Unpreparing one still queued gives WAVERR_STILLPLAYING.
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt);
// The volume of an open device's stream: the left channel in the low word,
// the right in the high word, 0xFFFF full.
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume);
// Uses the same packing: 0x8000FFFF is left at full and right at about half.
MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume);
