// The AIFF and AIFF-C reader: the "COMM" chunk's channels, rate and sample
// size; the whole file goes to the layer, whose decoder (libsndfile) reads
// the chunks again.
//
// Where its rules come from:
// - Apple's Audio Interchange File Format 1.3 and its AIFF-C draft: an IFF
//   "FORM" of big-endian chunks padded to even lengths; the rate as an
//   80-bit extended float; AIFF-C's compression type after the rate.
// - What sox writes (-t aiff, -t aifc, -e floating-point, -e mu-law):
//   "NONE", "twos", "sowt", "fl32", "fl64", "ulaw", "alaw" in AIFF-C.
#include "HeaderReaders.h"

#include <cmath>
#include <cstring>

#include "BlockReader.h"

namespace {

// The compressions whose samples libsndfile gives as PCM, by their type.
bool IsPlayable(const BYTE* Type) {
    for (const char* Known : {"NONE", "twos", "sowt", "raw ", "in24", "in32", "fl32", "FL32", "fl64", "FL64",
                              "ulaw", "ULAW", "alaw", "ALAW"})
        if (std::memcmp(Type, Known, 4) == 0) return true;
    return false;
}

// An 80-bit extended float (sign, 15-bit exponent, 64-bit mantissa with its
// integer bit) as a rate in Hz; 0 for what is no rate.
DWORD ExtendedRate(const BYTE* P) {
    const int Exponent = (P[0] & 0x7F) << 8 | P[1];
    const uint64_t Mantissa = GetBigQWord(P + 2);
    if ((P[0] & 0x80) || Mantissa == 0) return 0;
    const long double Rate = std::ldexp(static_cast<long double>(Mantissa), Exponent - 16383 - 63);
    return Rate >= 1 && Rate < 4e9 ? static_cast<DWORD>(Rate + 0.5L) : 0;
}

}  // namespace

WAVEFORMATEX* ReadAiff(TStream* Stream, TDataRange& Data, String& Refusal) {
    try {
        TBlockReader File(Stream);
        const BYTE* Form = File.Peek(0, 12);
        if (!Form || std::memcmp(Form, "FORM", 4) != 0) return nullptr;
        const bool Compressed = std::memcmp(Form + 8, "AIFC", 4) == 0;
        if (!Compressed && std::memcmp(Form + 8, "AIFF", 4) != 0) return nullptr;
        const char* Name = Compressed ? "AIFF-C" : "AIFF";
        DWORD Channels = 0, Rate = 0, Bits = 0;
        bool Common = false;
        for (Int64 Pos = 12;;) {
            const BYTE* Chunk = File.Peek(Pos, 8);
            if (!Chunk) break;
            const DWORD Size = GetBigDWord(Chunk + 4);
            if (std::memcmp(Chunk, "COMM", 4) == 0 && !Common) {
                const BYTE* Comm = File.Peek(Pos + 8, Compressed ? 22 : 18);
                if (!Comm || Size < (Compressed ? 22u : 18u)) break;
                Channels = GetBigWord(Comm);
                Bits = GetBigWord(Comm + 6);
                Rate = ExtendedRate(Comm + 8);
                if (Compressed && !IsPlayable(Comm + 18)) {
                    Refusal = std::string("an AIFF-C file compressed as '") +
                              std::string(reinterpret_cast<const char*>(Comm + 18), 4) + "', which chime does not play";
                    return nullptr;
                }
                Common = true;
            }
            if (std::memcmp(Chunk, "SSND", 4) == 0) {
                // The samples' chunk may come before the "COMM" chunk; it is
                // the last one a writer to a pipe knows the size of.
                if (!Common) break;
                if (Channels == 0 || Rate == 0 || Bits == 0 || Bits > 64) {
                    Refusal = std::string("an ") + Name + " file whose header states no channels, rate or sample size";
                    return nullptr;
                }
                if (RefusedOnPipe(File, Compressed ? "an AIFF-C file" : "an AIFF file", Refusal)) return nullptr;
                Data.Start = 0;
                Data.End = File.Size;
                return WholeStreamRecord(WAVE_FORMAT_CHIME_AIFF, Channels, Rate, static_cast<WORD>(Bits), File);
            }
            Pos += 8 + Int64(Size) + (Size & 1);
        }
        Refusal = std::string("an ") + Name + " file without the chunks that describe its sound";
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}
