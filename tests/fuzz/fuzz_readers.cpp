// The header readers on any file: none may fault, walk in circles or
// read the file more than about once, and what they return must describe a
// data range inside the file with a record of the size it claims. Moving the
// input across the end of the readers' first block, behind a legal JUNK
// chunk or behind zeros, must change nothing but the offsets.
#include <cstdint>

#include "fuzz_support.h"
#include "player_support.h"

namespace {

// The record must be as long as its cbSize says: reading all of it lets the
// address sanitizer catch a short block.
unsigned Touch(const WAVEFORMATEX* Format) {
    const uint8_t* P = reinterpret_cast<const uint8_t*>(Format);
    unsigned Sum = 0;
    for (size_t i = 0; i < sizeof(WAVEFORMATEX) + Format->cbSize; i++) Sum += P[i];
    return Sum;
}

// What a reader made of a file: the record's bytes and the data range.
struct TResult {
    Bytes Record;
    Int64 DataStart = 0, DataEnd = 0;
    bool operator==(const TResult& R) const {
        return Record == R.Record && DataStart == R.DataStart && DataEnd == R.DataEnd;
    }
};

enum TReader { WaveReader, OggFlacReader, ContainerReaders, MpegReader };

TResult Read(TTestPlayer& Player, TReader Reader, const Bytes& File) {
    const Int64 Size = static_cast<Int64>(File.size());
    TMemoryStream Stream(File);
    Player.Stream = &Stream;
    Player.Refusal = "";
    WAVEFORMATEX* Format = Reader == WaveReader         ? Player.ReadWaveHeader()
                           : Reader == OggFlacReader    ? Player.ReadOggFlacHeader()
                           : Reader == ContainerReaders ? Player.ReadContainers()
                                                        : Player.ReadMpegHeader();
    Player.Stream = nullptr;
    TResult R;
    if (Format) {
        volatile unsigned Sink = Touch(Format);
        (void)Sink;
        const char* P = reinterpret_cast<const char*>(Format);
        R = {Bytes(P, P + sizeof(WAVEFORMATEX) + Format->cbSize), Player.DataStart, Player.DataEnd};
        const DWORD PerSecond = Format->nAvgBytesPerSec;
        FreeMem(Format);
        FUZZ_CHECK(R.DataStart >= 0 && R.DataStart <= Size, "data starts outside the file");
        // An Ogg or FLAC stream runs to the file's end, in buffers that hold something.
        FUZZ_CHECK(Reader != OggFlacReader || (R.DataEnd == Size && PerSecond >= 64),
                   "an Ogg or FLAC stream ends before the file, or has no data rate");
        FUZZ_CHECK(Player.Refusal.empty(), "a reader both took the file and refused it");
    }
    // A reader may look at a few places more than once (a frame header
    // confirmed by the next ones), but its cost grows with the file, never
    // faster: no walk in circles, no rereading from the start.
    FUZZ_CHECK(Stream.BytesRead <= 4 * Size + 65536, "the reader read the file over and over");
    FUZZ_CHECK(Stream.Calls <= 4 * Size + 4096, "the reader made more calls than the file has bytes");
    return R;
}

TResult Shifted(TResult R, Int64 By) {
    if (!R.Record.empty()) {
        R.DataStart += By;
        R.DataEnd += By;
    }
    return R;
}

// The readers take a file in blocks of 64 KiB: these put what follows the
// first bytes of the input just before the end of the first block, a few
// bytes on for each input.
const Int64 Block = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TTestPlayer Player;
    const Bytes File(Data, Data + Size);
    const TResult Wave = Read(Player, WaveReader, File);
    const TResult Mpeg = Read(Player, MpegReader, File);
    Read(Player, OggFlacReader, File);
    Read(Player, ContainerReaders, File);
    if (Size < 12) return 0;
    const size_t Shift = 2 * (Data[Size - 1] % 16);

    // A legal chunk before the others changes nothing but the offsets (an
    // even-sized one, which needs no pad byte).
    if (File.compare(8, 4, "WAVE") == 0) {
        const Bytes Junk = Chunk("JUNK", Bytes(Block - 12 - 8 - Shift, '\0'));
        const Bytes Moved = File.substr(0, 12) + Junk + File.substr(12);
        FUZZ_CHECK(Read(Player, WaveReader, Moved) == Shifted(Wave, static_cast<Int64>(Junk.size())),
                   "a JUNK chunk in front changed what the RIFF reader found");
    }
    // Zeros in front of a stream move its frames, nothing more; tags are
    // found from the ends of the file, so a file with one is left out, and
    // free format, which is looked for only near the start.
    const bool Free = !Mpeg.Record.empty() && (static_cast<uint8_t>(File[static_cast<size_t>(Mpeg.DataStart) + 2]) >> 4) == 0;
    if (File.compare(0, 3, "ID3") != 0 && File.find("APETAGEX") == Bytes::npos && !Free) {
        const Bytes Zeros(Block - Shift, '\0');
        FUZZ_CHECK(Read(Player, MpegReader, Zeros + File) == Shifted(Mpeg, static_cast<Int64>(Zeros.size())),
                   "zeros in front changed what the MPEG reader found");
    }
    return 0;
}
