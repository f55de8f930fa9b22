// An MPEG audio frame: its header's fields and tables, and the rules by
// which a frame is laid out as its layer requires (the MPEG reader's
// confirmation of a stream).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

// MPEG audio (ISO/IEC 11172-3 and 13818-3): rates by version (MPEG-1, then
// MPEG-2, whose rates are half as high, then MPEG-2.5, a quarter) and
// sampling-rate index; bit rates in kbit/s by version (MPEG-2.5 has MPEG-2's),
// layer and bit-rate index.
inline const DWORD SampleRates[3][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};
inline const DWORD Bitrates[2][4][16] = {
    {
        {0},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

// A free-format frame's bit rate is the encoder's own, up to this: above
// every table's highest, and as high as encoders write free format.
inline const DWORD MaxFreeKbits = 640;

// The fields of a frame header, from its four bytes in file order. A
// free-format header (bit-rate index 0) states no bit rate: its frame's
// length without padding is found from where the next header stands, and
// given as FreeBytes.
struct TFrameHeader {
    explicit TFrameHeader(const BYTE* P, DWORD AFreeBytes = 0)
        : B1(P[1]), B2(P[2]), B3(P[3]), FreeBytes(AFreeBytes) {}
    BYTE B1, B2, B3;
    DWORD FreeBytes;

    // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 (version bits 11, 10 and 00).
    int Version() const {
        DWORD Bits = (B1 >> 3) & 3;
        return Bits == 3 ? 0 : Bits == 2 ? 1 : 2;
    }
    bool Mpeg1() const { return Version() == 0; }
    int Layer() const { return 4 - ((B1 >> 1) & 3); }
    bool Protected() const { return (B1 & 0x01) == 0; }
    DWORD BitrateIndex() const { return B2 >> 4; }
    bool FreeFormat() const { return BitrateIndex() == 0; }
    DWORD RateIndex() const { return (B2 >> 2) & 3; }
    DWORD Padding() const { return (B2 >> 1) & 1; }
    DWORD Mode() const { return B3 >> 6; }
    DWORD Emphasis() const { return B3 & 3; }
    DWORD Rate() const { return SampleRates[Version()][RateIndex()]; }

    // A frame's length without padding, in bytes, is this times the bit rate
    // over the rate: its samples over 8. A Layer I frame holds 384 samples, a
    // Layer III frame of MPEG-2 and 2.5 576, every other frame 1152.
    DWORD Slots() const { return Layer() == 1 ? 48 : Layer() == 3 && !Mpeg1() ? 72 : 144; }
    // Layer I pads and counts its length in 4-byte slots.
    DWORD SlotBytes() const { return Layer() == 1 ? 4 : 1; }
    // The length without padding of a frame at Bitrate bit/s.
    DWORD BaseLength(uint64_t Bitrate) const {
        return static_cast<DWORD>(Slots() / SlotBytes() * Bitrate / Rate() * SlotBytes());
    }
    DWORD TableKbits(DWORD Index) const { return Bitrates[std::min(Version(), 1)][Layer()][Index]; }

    // In bit/s; a free-format frame's follows from its length.
    DWORD Bitrate() const {
        if (FreeFormat()) return static_cast<DWORD>(uint64_t(FreeBytes) * Rate() / Slots());
        return TableKbits(BitrateIndex()) * 1000;
    }

    // The frame's length in bytes, header included.
    DWORD Length() const {
        return (FreeFormat() ? FreeBytes : BaseLength(Bitrate())) + Padding() * SlotBytes();
    }

    // Frames of one stream keep their version, layer and rate; free-format
    // frames stay free format, single channel or not (their stereo modes may
    // change from frame to frame, as in an ISO free-format Layer II stream).
    bool SameStream(const TFrameHeader& Other) const {
        return (B1 & 0xFE) == (Other.B1 & 0xFE) && RateIndex() == Other.RateIndex() &&
               FreeFormat() == Other.FreeFormat() && (!FreeFormat() || (Mode() == 3) == (Other.Mode() == 3));
    }
};

// A frame header: the 11-bit sync, a version (MPEG-2.5 has Layer III only),
// a layer, a bit-rate index that is not the forbidden 15, a rate, and an
// emphasis that is not the reserved 2.
inline bool IsFrameHeader(const BYTE* P) {
    if (P[0] != 0xFF || (P[1] & 0xE0) != 0xE0) return false;
    DWORD Version = (P[1] >> 3) & 3, Layer = (P[1] >> 1) & 3;
    if (Version == 1 || Layer == 0 || (Version == 0 && Layer != 1)) return false;
    DWORD BitrateIndex = P[2] >> 4, RateIndex = (P[2] >> 2) & 3;
    return BitrateIndex != 15 && RateIndex != 3 && (P[3] & 3) != 2;
}

// Whether the Layer III frame at P (Length bytes, all held) is an encoder's
// info frame (Xing, LAME's Info, VBRI), which carries no audio.
bool IsInfoFrame(const BYTE* P, const TFrameHeader& Header, DWORD Length);

// The most main data that a Layer III frame can reach back into (9 bits).
const DWORD MaxReach = 511;

// Whether the frame at P, Length bytes long of which the first Held are
// there (a file may end within its last frame), is laid out as its layer
// requires. Reach is, for Layer III, how many bytes of main data the frames
// before it left (MaxReach for the first frame of a stream), and becomes
// what this frame leaves to the next one.
bool IsWellFormed(const BYTE* P, const TFrameHeader& H, DWORD Length, DWORD Held, DWORD& Reach);
