// What the player tests and the fuzz targets share: an in-memory stream, a
// player whose protected parts a test may reach, and the header readers'
// cases and builders (their GoogleTest fixture is player_reader_fixture.h).
// The file builders are tests/common/Fixtures.h.
#pragma once

#include "Fixtures.h"
#include "WavePlayer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace fixtures;

// A stream over a few byte segments placed in a (possibly huge) virtual file;
// every other byte is a position-dependent filler, so files of many
// gigabytes cost nothing.
class TTestStream : public TStream {
public:
    explicit TTestStream(Bytes Data) : Size(static_cast<Int64>(Data.size())) {
        Segments.emplace_back(0, std::move(Data));
    }
    explicit TTestStream(Int64 VirtualSize) : Size(VirtualSize) {}

    void Place(Int64 Offset, Bytes Data) { Segments.emplace_back(Offset, std::move(Data)); }

    static uint8_t Filler(Int64 P) { return static_cast<uint8_t>(P * 7 + (P >> 8) + 3); }

    uint8_t At(Int64 P) const {
        for (const auto& S : Segments)
            if (P >= S.first && P < S.first + static_cast<Int64>(S.second.size()))
                return S.second[static_cast<size_t>(P - S.first)];
        return Filler(P);
    }

    int Read(void* Buffer, int Count) override {
        Error.clear();
        if (Count <= 0 || Pos >= Size) return 0;
        int N = static_cast<int>(std::min<Int64>(Count, Size - Pos));
        // A read that would reach FailAt fails, reads nothing, and says why.
        if (FailAt >= 0 && Pos + N > FailAt) {
            Error = "Input/output error";
            return 0;
        }
        uint8_t* Out = static_cast<uint8_t*>(Buffer);
        for (int i = 0; i < N; i++) Out[i] = At(Pos + i);
        Pos += N;
        return N;
    }

    Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
        Int64 Target = Origin == soBeginning ? Offset : Origin == soCurrent ? Pos + Offset : Size + Offset;
        if (Target < 0) return -1;
        Pos = Target;
        return Pos;
    }

    Int64 GetSize() override { return Size; }
    String ReadError() const override { return Error; }

    // The first byte that cannot be read; -1 when every byte can.
    Int64 FailAt = -1;

    Bytes Range(Int64 From, Int64 To) const {
        Bytes R;
        for (Int64 P = From; P < To; P++) R.push_back(At(P));
        return R;
    }

private:
    std::vector<std::pair<Int64, Bytes>> Segments;
    Int64 Size;
    Int64 Pos = 0;
    String Error;
};

// The same bytes as a pipe gives them: the size unknown until a read comes
// up short, and no going back once bytes past the head that the platform's
// stream keeps (PipeHeadBytes) have been read.
class TPipeTestStream : public TTestStream {
public:
    using TTestStream::TTestStream;

    int Read(void* Buffer, int Count) override {
        const Int64 At = TTestStream::Seek(0, soCurrent);
        int N = TTestStream::Read(Buffer, Count);
        Taken = std::max(Taken, At + N);
        if (N < Count && ReadError().empty()) Ended = true;
        return N;
    }
    Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
        if (Origin == soEnd && !Ended) return -1;
        const Int64 Target = Origin == soBeginning ? Offset : Origin == soCurrent ? TTestStream::Seek(0, soCurrent) + Offset
                                                                                  : TTestStream::GetSize() + Offset;
        if (Target < Taken && Taken > PipeHeadBytes) return -1;
        return TTestStream::Seek(Offset, Origin);
    }
    Int64 GetSize() override { return Ended ? TTestStream::GetSize() : -1; }

    Int64 Taken = 0;  // the furthest byte read
    bool Ended = false;
};

class TTestPlayer : public TWavePlayer {
public:
    using TWavePlayer::FillBuffer;
    using TWavePlayer::ReadOggFlacHeader;
    using TWavePlayer::ReadMpegHeader;
    using TWavePlayer::ReadWaveHeader;
    using TWavePlayer::WndProc;
};

// A stream that counts what is read of it.
class TCountingStream : public TTestStream {
public:
    using TTestStream::TTestStream;
    int Read(void* Buffer, int Count) override {
        Calls++;
        int N = TTestStream::Read(Buffer, Count);
        BytesRead += N;
        return N;
    }
    int Calls = 0;
    Int64 BytesRead = 0;
};

inline std::shared_ptr<TTestStream> File(const Bytes& B) { return std::make_shared<TTestStream>(B); }

inline Bytes Replace(Bytes B, size_t At, const Bytes& With) {
    std::copy(With.begin(), With.end(), B.begin() + static_cast<std::ptrdiff_t>(At));
    return B;
}

inline Bytes Cut(Bytes B, size_t Length) {
    B.resize(Length);
    return B;
}

// An ID3v2.3 tag around Body, claiming Size bytes (Body's own by default),
// the size written 7 bits a byte.
inline Bytes Id3v2(const Bytes& Body, uint32_t Size = 0) {
    if (Size == 0) Size = static_cast<uint32_t>(Body.size());
    return Bytes("ID3") + Raw({3, 0, 0, (Size >> 21) & 0x7F, (Size >> 14) & 0x7F, (Size >> 7) & 0x7F, Size & 0x7F}) +
           Body;
}

// A canonical "fmt " body and a data chunk's body, for the cases of every reader.
const Bytes Fmt16 = Fmt(WAVE_FORMAT_PCM, 2, 44100, 4, 16);
const Bytes Data100 = Pattern(100);

const Int64 Untouched = -7;  // what DataStart and DataEnd hold before a reader runs

struct ReaderCase {
    const char* Name;
    std::shared_ptr<TTestStream> File;
    bool Recognised;
    Bytes Record;  // the whole record, when recognised
    Int64 DataStart;
    Int64 DataEnd;
};

using THeaderReader = WAVEFORMATEX* (TTestPlayer::*)();

// Read from a pipe, a header is what arrived within the head that the
// stream keeps; the audio runs to the pipe's end, whatever a size claims.
struct PipeCase {
    const char* Name;
    Bytes Head;
    Int64 Size;
    bool Recognised;
    Int64 DataStart, DataEnd;  // DataEnd at least this when ToTheEnd
    bool ToTheEnd;
};
const Int64 PipeEnd = Int64(1) << 60;  // a DataEnd past any offset: the pipe's end
const Int64 LongPipe = Int64(1) << 30;  // bytes more than any reader may read
