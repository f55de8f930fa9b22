// The RIFF WAVE reader: the "fmt " chunk's record and the "data" chunk's range.
//
// Where its rules come from:
// - RIFF and its WAVE form: chunks of a four-character id, a 32-bit
//   little-endian size and a body padded to an even length; WAVEFORMATEX
//   and the registered format tags (mmreg.h).
// - Broadcast WAVE (EBU Tech 3285) and editors' files: "JUNK", "bext" and
//   "LIST" chunks around "fmt " (REAPER's, Audacity's and a field
//   recorder's files in ../shared/testdata/wave-writers).
// - IEEE float and A-law written with a 16-byte "fmt " and no cbSize
//   (REAPER's float files and the A-law file among the same writers').
// - A data size written before the length was known: espeak-ng's 0x7ffff000
//   on a pipe, and the 0 that writers leave when they cannot go back.
#include "HeaderReaders.h"

#include <algorithm>
#include <cstring>

#include "BlockReader.h"

namespace {

// A chunk id is four printable characters; anything else means the walk has
// left the chunks (a zero-filled tail, a size that lies).
bool IsChunkId(const BYTE* P) {
    for (int i = 0; i < 4; i++)
        if (P[i] < 0x20 || P[i] > 0x7E) return false;
    return true;
}

// Whether a chunk header stands at Pos: "data" may claim more than the file
// holds (a stream still being written), any other chunk must fit.
bool HoldsChunk(TBlockReader& File, Int64 Pos) {
    const BYTE* P = File.Peek(Pos, 8);
    if (!P || !IsChunkId(P)) return false;
    return std::memcmp(P, "data", 4) == 0 || Pos + 8 + GetDWord(P + 4) <= File.Size;
}

// Where the chunk after the one whose body is at Body goes on.
Int64 NextChunk(TBlockReader& File, Int64 Body, DWORD Size) {
    Int64 End = Body + Size;
    if (Size % 2 == 0) return End;
    // RIFF pads an odd-sized chunk with a zero byte, but some writers leave
    // it out. A chunk id never begins with that zero: where the byte after
    // the chunk is not zero and a chunk stands there, it is the next chunk.
    const BYTE* Pad = File.Peek(End, 1);
    return Pad && *Pad != 0 && HoldsChunk(File, End) ? End : End + 1;
}

// The format record of a "fmt " chunk of Size bytes whose body is at Body.
// cbSize comes only from a chunk long enough to hold it (floats and A-law are
// often written with a 16-byte chunk), and the record never reaches past the
// chunk's end. PCM records carry no extra bytes, whatever the chunk holds.
WAVEFORMATEX* ReadFormatChunk(TBlockReader& File, Int64 Body, DWORD Size) {
    const size_t Base = sizeof(WAVEFORMATEX) - sizeof(WORD);  // the fields before cbSize
    if (Size < Base) Abort();
    const bool HasCbSize = Size >= sizeof(WAVEFORMATEX);
    const BYTE* Fields = File.Peek(Body, HasCbSize ? sizeof(WAVEFORMATEX) : Base);
    if (!Fields) Abort();
    WORD CbSize = 0;
    if (HasCbSize && GetWord(Fields) != WAVE_FORMAT_PCM)
        CbSize = static_cast<WORD>(std::min<DWORD>(GetWord(Fields + Base), Size - sizeof(WAVEFORMATEX)));
    const BYTE* Chunk = File.Peek(Body, (HasCbSize ? sizeof(WAVEFORMATEX) : Base) + CbSize);
    if (!Chunk) Abort();
    WAVEFORMATEX* Format = static_cast<WAVEFORMATEX*>(GetMem(sizeof(WAVEFORMATEX) + CbSize));
    std::memcpy(Format, Chunk, Base);
    Format->cbSize = CbSize;
    if (CbSize > 0)
        std::memcpy(reinterpret_cast<BYTE*>(Format) + sizeof(WAVEFORMATEX), Chunk + sizeof(WAVEFORMATEX), CbSize);
    return Format;
}

}  // namespace

WAVEFORMATEX* ReadRiffWave(TStream* Stream, TDataRange& Data) {
    WAVEFORMATEX* Format = nullptr;
    try {
        TBlockReader File(Stream);
        const BYTE* Riff = File.Peek(0, 12);
        if (!Riff || std::memcmp(Riff + 8, "WAVE", 4) != 0) Abort();
        // The chunks stand one after another from offset 12: "fmt " first in
        // most files, but broadcast WAVE and many editors put "JUNK", "bext"
        // or "LIST" before it.
        Int64 Pos = 12;
        for (;;) {
            const BYTE* Chunk = File.Peek(Pos, 8);
            if (!Chunk || !IsChunkId(Chunk)) Abort();  // past the end, or not a chunk: a broken header
            DWORD Size = GetDWord(Chunk + 4);
            Int64 Body = Pos + 8;
            if (std::memcmp(Chunk, "data", 4) == 0) {
                if (!Format) Abort();  // audio of no known format
                Data.Start = Body;
                Data.End = Body + Size;
                // Written to a pipe, the size is a guess (espeak-ng's 0x7ffff000)
                // or 0, as some writers leave it when they cannot go back to it:
                // such audio runs to the pipe's end.
                if (Size == 0 && File.Streamed) Data.End = File.Size;
                return Format;
            }
            if (std::memcmp(Chunk, "fmt ", 4) == 0 && !Format) Format = ReadFormatChunk(File, Body, Size);
            Pos = NextChunk(File, Body, Size);
        }
    } catch (...) {
        FreeMem(Format);
        return nullptr;
    }
}
