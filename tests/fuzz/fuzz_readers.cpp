// The two header readers on any file: neither may fault, walk in circles or
// read the file more than about once, and what they return must describe a
// data range inside the file with a record of the size it claims.
#include <cstdint>

#include "fuzz_support.h"
#include "player_support.h"

namespace {

// Counts what the readers cost.
class TCountingStream : public TTestStream {
public:
    using TTestStream::TTestStream;
    int Read(void* Buffer, int Count) override {
        Calls++;
        int N = TTestStream::Read(Buffer, Count);
        BytesRead += N;
        return N;
    }
    Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
        Calls++;
        return TTestStream::Seek(Offset, Origin);
    }
    Int64 BytesRead = 0;
    Int64 Calls = 0;
};

// The record must be as long as its cbSize says: reading all of it lets the
// address sanitizer catch a short block.
unsigned Touch(const WAVEFORMATEX* Format) {
    const uint8_t* P = reinterpret_cast<const uint8_t*>(Format);
    unsigned Sum = 0;
    for (size_t i = 0; i < sizeof(WAVEFORMATEX) + Format->cbSize; i++) Sum += P[i];
    return Sum;
}

void CheckResult(const WAVEFORMATEX* Format, const TTestPlayer& Player, Int64 Size) {
    if (!Format) return;
    volatile unsigned Sink = Touch(Format);
    (void)Sink;
    FUZZ_CHECK(Player.DataStart >= 0 && Player.DataStart <= Size, "data starts outside the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TTestPlayer Player;
    const Int64 FileSize = static_cast<Int64>(Size);
    // Each reader on its own, as the player calls them in turn.
    for (int Reader = 0; Reader < 2; Reader++) {
        TCountingStream Stream(Bytes(Data, Data + Size));
        Player.Stream = &Stream;
        WAVEFORMATEX* Format = Reader == 0 ? Player.ReadWaveHeader() : Player.ReadMpegHeader();
        CheckResult(Format, Player, FileSize);
        FreeMem(Format);
        // A reader may look at a few places more than once (a frame header
        // confirmed by the next one), but its cost grows with the file, never
        // faster: no walk in circles, no rereading from the start.
        FUZZ_CHECK(Stream.BytesRead <= 4 * FileSize + 65536, "the reader read the file over and over");
        FUZZ_CHECK(Stream.Calls <= 4 * FileSize + 4096, "the reader made more calls than the file has bytes");
        Player.Stream = nullptr;
    }
    return 0;
}
