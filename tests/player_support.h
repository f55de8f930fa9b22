// What the player tests share: an in-memory stream and a player whose
// protected parts a test may reach. The file builders are tests/common/Fixtures.h.
#pragma once

#include "Fixtures.h"
#include "WavePlayer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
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
