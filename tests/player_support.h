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

class TTestPlayer : public TWavePlayer {
public:
    using TWavePlayer::FillBuffer;
    using TWavePlayer::ReadMpegHeader;
    using TWavePlayer::ReadWaveHeader;
    using TWavePlayer::WndProc;
};
