// What the player tests share: an in-memory stream, fixture builders and a
// player whose protected parts a test may reach.
#pragma once

#include "WavePlayer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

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
        if (Count <= 0 || Pos >= Size) return 0;
        int N = static_cast<int>(std::min<Int64>(Count, Size - Pos));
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

    Bytes Range(Int64 From, Int64 To) const {
        Bytes R;
        for (Int64 P = From; P < To; P++) R.push_back(At(P));
        return R;
    }

private:
    std::vector<std::pair<Int64, Bytes>> Segments;
    Int64 Size;
    Int64 Pos = 0;
};

class TTestPlayer : public TWavePlayer {
public:
    using TWavePlayer::FillBuffer;
    using TWavePlayer::ReadMpegHeader;
    using TWavePlayer::ReadWaveHeader;
    using TWavePlayer::WndProc;
};

// --- fixture builders ---

inline Bytes operator+(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

inline Bytes Le16(unsigned V) { return {uint8_t(V), uint8_t(V >> 8)}; }
inline Bytes Le32(uint32_t V) { return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}; }
inline Bytes Text(const char* S) { return Bytes(S, S + std::strlen(S)); }

// n bytes that differ from their neighbours and from any shifted copy.
inline Bytes Pattern(size_t N, unsigned Seed = 0) {
    Bytes B(N);
    for (size_t i = 0; i < N; i++) B[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + Seed);
    return B;
}

// A chunk whose declared size is the body's, or DeclaredSize when given.
inline Bytes Chunk(const char* Id, const Bytes& Body, int64_t DeclaredSize = -1) {
    return Text(Id) + Le32(static_cast<uint32_t>(DeclaredSize < 0 ? Body.size() : DeclaredSize)) + Body;
}

// The 16 bytes of a WAVEFORMATEX without cbSize.
inline Bytes Fmt(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned BlockAlign, unsigned Bits) {
    return Le16(Tag) + Le16(Channels) + Le32(Rate) + Le32(Rate * BlockAlign) + Le16(BlockAlign) +
           Le16(Bits);
}

inline Bytes Wave(std::initializer_list<Bytes> Chunks) {
    Bytes Body = Text("WAVE");
    for (const Bytes& C : Chunks) Body = Body + C;
    return Text("RIFF") + Le32(static_cast<uint32_t>(Body.size())) + Body;
}

// A canonical 16-bit stereo PCM file around Data.
inline Bytes PcmWave(const Bytes& Data, uint32_t Rate = 44100) {
    return Wave({Chunk("fmt ", Fmt(WAVE_FORMAT_PCM, 2, Rate, 4, 16)), Chunk("data", Data)});
}
