// The header readers, in the order the player tries them: RIFX (whose
// "WAVE" at offset 8 the RIFF reader would take), RIFF WAVE; then the
// formats known by their own headers, before the MPEG scan (which would read
// a whole such file for a frame and could take a sync inside its audio for
// one): Ogg Vorbis, Opus and FLAC, AIFF and AIFF-C, Sun AU, CAF, Sony
// Wave64; MPEG audio last. Each looks at the stream from its start and,
// when the format is its own, returns the format record (from GetMem; the
// caller frees it) and sets Data to where the audio lies; otherwise it
// returns nullptr and leaves Data as it was. A reader that knows the format
// but not this kind of it (a codec the layer lacks) says so in Refusal.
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

// Containers that the Linux layer hands to libsndfile whole: no registry
// names them, so their tags are chime's own (the layer's mmreg.h names them
// too), below the registry's development tag (0xFFFF) and its extensible
// one (0xFFFE). The system's layer refuses them, as it refuses Ogg and FLAC.
#ifndef WAVE_FORMAT_CHIME_AIFF
#define WAVE_FORMAT_CHIME_AIFF 0xFFF0  // AIFF and AIFF-C
#define WAVE_FORMAT_CHIME_AU 0xFFF1    // Sun/NeXT AU
#define WAVE_FORMAT_CHIME_CAF 0xFFF2   // Apple's CAF
#define WAVE_FORMAT_CHIME_RIFX 0xFFF3  // big-endian RIFF WAVE
#endif

// The audio's bytes: from Start up to End (past the file's end when a
// header says more than the file holds yet).
struct TDataRange {
    Int64 Start = 0;
    Int64 End = 0;
};

WAVEFORMATEX* ReadRifx(TStream* Stream, TDataRange& Data, String& Refusal);
WAVEFORMATEX* ReadRiffWave(TStream* Stream, TDataRange& Data);
// An Ogg stream whose first packet is Vorbis's or Opus's identification
// header, or a native FLAC stream: a record of its own tag, the whole
// stream as the data range.
WAVEFORMATEX* ReadOggFlac(TStream* Stream, TDataRange& Data);
WAVEFORMATEX* ReadAiff(TStream* Stream, TDataRange& Data, String& Refusal);
WAVEFORMATEX* ReadAu(TStream* Stream, TDataRange& Data, String& Refusal);
WAVEFORMATEX* ReadCaf(TStream* Stream, TDataRange& Data, String& Refusal);
// Wave64 holds a WAVE format record: it plays as WAVE does, on every platform.
WAVEFORMATEX* ReadWave64(TStream* Stream, TDataRange& Data, String& Refusal);
WAVEFORMATEX* ReadMpeg(TStream* Stream, TDataRange& Data);
