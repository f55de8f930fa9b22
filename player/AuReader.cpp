// The Sun/NeXT AU reader: the header's encoding, rate and channels; the
// whole file goes to the layer, whose decoder (libsndfile) reads it again.
//
// Where its rules come from:
// - Sun's audio file header (audio_filehdr, <multimedia/audio_filehdr.h>,
//   as NeXT's .snd): ".snd", then big-endian 32-bit fields: the header's
//   size, the data's size (all ones when unknown, as a writer to a pipe
//   leaves it), the encoding, the rate, the channels.
// - What sox writes (-t au, -e mu-law, -e a-law, -e floating-point):
//   encodings 1 (mu-law), 2 to 5 (linear PCM of 8 to 32 bits), 6 and 7
//   (float and double), 27 (A-law).
#include "HeaderReaders.h"

#include <cstring>

#include "BlockReader.h"

namespace {

// The bits of a sample of each encoding that libsndfile decodes; 0 for the
// others (G.72x ADPCM and the rest).
WORD EncodingBits(DWORD Encoding) {
    switch (Encoding) {
    case 1: return 8;   // mu-law
    case 2: return 8;   // linear PCM
    case 3: return 16;
    case 4: return 24;
    case 5: return 32;
    case 6: return 32;  // IEEE float
    case 7: return 64;  // IEEE double
    case 27: return 8;  // A-law
    default: return 0;
    }
}

}  // namespace

WAVEFORMATEX* ReadAu(TStream* Stream, TDataRange& Data, String& Refusal) {
    try {
        TBlockReader File(Stream);
        const BYTE* P = File.Peek(0, 24);
        if (!P || std::memcmp(P, ".snd", 4) != 0) return nullptr;
        const DWORD HeaderSize = GetBigDWord(P + 4), Encoding = GetBigDWord(P + 12);
        const DWORD Rate = GetBigDWord(P + 16), Channels = GetBigDWord(P + 20);
        const WORD Bits = EncodingBits(Encoding);
        if (HeaderSize < 24 || Int64(HeaderSize) > File.Size) {
            Refusal = "a Sun AU file whose header claims " + IntToStr(static_cast<int>(HeaderSize & 0x7FFFFFFF)) + " bytes";
            return nullptr;
        }
        if (Bits == 0) {
            Refusal = "a Sun AU file of encoding " + IntToStr(static_cast<int>(Encoding & 0x7FFFFFFF)) +
                      ", which chime does not play";
            return nullptr;
        }
        if (RefusedOnPipe(File, "a Sun AU file", Refusal)) return nullptr;
        Data.Start = 0;
        Data.End = File.Size;
        return WholeStreamRecord(WAVE_FORMAT_CHIME_AU, Channels, Rate, Bits, File);
    } catch (...) {
        return nullptr;
    }
}
