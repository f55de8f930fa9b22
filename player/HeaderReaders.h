// The header readers, in the order the player tries them: RIFF WAVE; Ogg
// Vorbis, Opus and FLAC, whose own headers are found before the MPEG scan
// (which would read a whole such file for a frame and could take a sync
// inside its audio for one); MPEG audio last. Each looks at the stream from
// its start and, when the format is its own, returns the format record
// (from GetMem; the caller frees it) and sets Data to where the audio lies;
// otherwise it returns nullptr and leaves Data as it was.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include "Classes.h"

// The registered tags of the formats that the Ogg and FLAC reader describes;
// a system's headers may not name them.
#ifndef WAVE_FORMAT_FLAC
#define WAVE_FORMAT_FLAC 0xF1AC
#endif
#ifndef WAVE_FORMAT_VORBIS
#define WAVE_FORMAT_VORBIS 0x674F
#endif
#ifndef WAVE_FORMAT_OPUS
#define WAVE_FORMAT_OPUS 0x704F
#endif

// The audio's bytes: from Start up to End (past the file's end when a
// header says more than the file holds yet).
struct TDataRange {
    Int64 Start = 0;
    Int64 End = 0;
};

WAVEFORMATEX* ReadRiffWave(TStream* Stream, TDataRange& Data);
// An Ogg stream whose first packet is Vorbis's or Opus's identification
// header, or a native FLAC stream: a record of its own tag, the whole
// stream as the data range.
WAVEFORMATEX* ReadOggFlac(TStream* Stream, TDataRange& Data);
WAVEFORMATEX* ReadMpeg(TStream* Stream, TDataRange& Data);
