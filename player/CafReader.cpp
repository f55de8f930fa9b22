// The CAF reader: the "desc" chunk's rate, format, channels and bits; the
// whole file goes to the layer, whose decoder (libsndfile) reads it again.
//
// Where its rules come from:
// - Apple's Core Audio Format reference, version 1.0: "caff", a 16-bit version
//   (1) and flags, then chunks of a type and a signed 64-bit big-endian size
//   (-1 for a "data" chunk that runs to the end, as a writer to a pipe
//   leaves it); "desc" first, with the rate as a 64-bit float.
// - What sox writes (-t caf, -e mu-law, -e a-law, -e floating-point):
//   'lpcm' in either byte order, 'ulaw' and 'alaw'.
#include "HeaderReaders.h"

#include <cstring>

#include "BlockReader.h"

WAVEFORMATEX* ReadCaf(TStream* Stream, TDataRange& Data, String& Refusal) {
    try {
        TBlockReader File(Stream);
        const BYTE* P = File.Peek(0, 8 + 12 + 32);
        if (!P || std::memcmp(P, "caff", 4) != 0 || GetBigWord(P + 4) != 1) return nullptr;
        if (std::memcmp(P + 8, "desc", 4) != 0 || GetBigQWord(P + 12) < 32) {
            Refusal = "a CAF file that does not begin with its description";
            return nullptr;
        }
        const BYTE* Desc = P + 20;
        const uint64_t RateBits = GetBigQWord(Desc);
        double Rate = 0;
        std::memcpy(&Rate, &RateBits, sizeof Rate);
        const DWORD Channels = GetBigDWord(Desc + 24), Bits = GetBigDWord(Desc + 28);
        const bool Pcm = std::memcmp(Desc + 8, "lpcm", 4) == 0;
        if (!Pcm && std::memcmp(Desc + 8, "ulaw", 4) != 0 && std::memcmp(Desc + 8, "alaw", 4) != 0) {
            Refusal = std::string("a CAF file of format '") + std::string(reinterpret_cast<const char*>(Desc + 8), 4) +
                      "', which chime does not play";
            return nullptr;
        }
        if (!(Rate >= 1 && Rate < 4e9) || (Pcm && (Bits == 0 || Bits > 64))) {
            Refusal = "a CAF file whose description states no rate or sample size";
            return nullptr;
        }
        if (RefusedOnPipe(File, "a CAF file", Refusal)) return nullptr;
        Data.Start = 0;
        Data.End = File.Size;
        return WholeStreamRecord(WAVE_FORMAT_CHIME_CAF, Channels, static_cast<DWORD>(Rate + 0.5),
                                 static_cast<WORD>(Pcm ? Bits : 8), File);
    } catch (...) {
        return nullptr;
    }
}
