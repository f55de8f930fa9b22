// The header readers' view of the file: one block at a time, and the ID3v2
// tags in front of a stream (ID3v2.3 and 2.4: a 10-byte header whose size
// is written 7 bits a byte, a footer of 10 more when its flag says so).
#include "BlockReader.h"

#include <algorithm>
#include <cstring>

namespace {

// A file of known size is read 64 KiB at a time.
const size_t ReadBlockSize = 64 * 1024;

// An input whose size is unknown (a pipe) is read in smaller blocks, so that
// a writer slower than real time is waited for no longer than it takes to
// write one, and only as far as the head that its stream keeps, where the
// player can still go back to the first audio byte.
const size_t StreamedBlockSize = 4 * 1024;

}  // namespace

TBlockReader::TBlockReader(TStream* AStream) : Stream(AStream), Size(AStream->GetSize()), Streamed(Size < 0) {
    if (Streamed) Size = Unbounded;
}

const BYTE* TBlockReader::Peek(Int64 Pos, size_t Count) {
    if (Pos < 0 || Pos > Size || Count > static_cast<uint64_t>(Size - Pos)) return nullptr;
    if (Streamed && Pos + static_cast<Int64>(Count) > PipeHeadBytes) return nullptr;
    if (Pos >= Start && Pos - Start + Count <= Length) return Block.data() + (Pos - Start);
    // Keep what the block holds from Pos on and read on from its end, so
    // that moving forward reads each byte once.
    size_t Kept = 0;
    if (Pos >= Start && Pos - Start < static_cast<Int64>(Length)) {
        Kept = Length - static_cast<size_t>(Pos - Start);
        std::memmove(Block.data(), Block.data() + (Pos - Start), Kept);
    }
    Int64 Reach = Streamed ? std::min<Int64>(Size, PipeHeadBytes) : Size;
    size_t Want = static_cast<size_t>(
        std::min<uint64_t>(std::max(Count, Streamed ? StreamedBlockSize : ReadBlockSize), Reach - Pos));
    if (Block.size() < Want) Block.resize(Want);
    const Int64 From = Pos + static_cast<Int64>(Kept);
    int N = -1;
    if (Stream->Seek(From, soBeginning) == From) N = Stream->Read(Block.data() + Kept, static_cast<int>(Want - Kept));
    // A pipe that gives less than asked has ended there.
    if (Streamed && N >= 0 && static_cast<size_t>(N) < Want - Kept && Stream->ReadError().empty())
        Size = From + N;
    Start = Pos;
    Length = Kept + static_cast<size_t>(std::max(N, 0));
    return Length >= Count ? Block.data() : nullptr;
}

Int64 PastId3v2Tags(TBlockReader& File) {
    Int64 Pos = 0;
    for (;;) {
        const BYTE* P = File.Peek(Pos, 10);
        if (!P || std::memcmp(P, "ID3", 3) != 0 || P[3] == 0xFF || P[4] == 0xFF) return Pos;
        if ((P[6] | P[7] | P[8] | P[9]) & 0x80) return Pos;
        Int64 Size = Int64(P[6]) << 21 | Int64(P[7]) << 14 | Int64(P[8]) << 7 | P[9];
        Int64 End = Pos + 10 + Size + (P[5] & 0x10 ? 10 : 0);  // with its footer
        if (End > File.Size) return Pos;
        Pos = End;
    }
}
