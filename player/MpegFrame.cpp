// The layers' rules for a frame, by which the MPEG reader trusts a stream.
//
// Where they come from:
// - ISO/IEC 11172-3: Layer I's and II's bit allocation (tables B.2a to
//   B.2d, chosen by rate and bit rate per channel), Layer II's bit rates
//   allowed per mode, Layer III's side information (big_values, block
//   types, Huffman tables, part2_3_length) and its bit reservoir
//   (main_data_begin); ISO/IEC 13818-3 for the lower rates (table B.1, the
//   shorter side information).
// - LAME's Info frame behind a CRC (lame -p), which puts its tag where an
//   unprotected frame's would be.
// - The real streams they were measured on: lame's and twolame's at every
//   rate and mode, the ISO compliance streams.
#include "MpegFrame.h"

#include <cstring>

namespace {

// A frame's side information or bit allocation, read most significant bit
// first; past its end it reads zeros (the length checks come after).
class TBits {
public:
    TBits(const BYTE* AP, size_t Bytes) : P(AP), Count(Bytes * 8) {}
    DWORD Get(int N) {
        DWORD V = 0;
        for (int i = 0; i < N; i++, At++) V = V << 1 | (At < Count ? (P[At >> 3] >> (7 - (At & 7))) & 1u : 0u);
        return V;
    }
    size_t At = 0;

private:
    const BYTE* P;
    size_t Count;
};

DWORD Channels(const TFrameHeader& H) { return H.Mode() == 3 ? 1 : 2; }
DWORD HeadBytes(const TFrameHeader& H) { return H.Protected() ? 6 : 4; }  // with the CRC
// The first subband that joint stereo codes once for both channels.
DWORD JointBound(const TFrameHeader& H, DWORD Subbands) {
    return H.Mode() == 1 ? std::min<DWORD>(4 * (((H.B3 >> 4) & 3) + 1), Subbands) : Subbands;
}

// Layer I: a 4-bit allocation per subband and channel (15 is forbidden),
// then a 6-bit scale factor and 12 samples of allocation + 1 bits for each
// subband that has one; they must fit in the frame.
bool IsLayer1Frame(const BYTE* P, const TFrameHeader& H, DWORD Length, DWORD Held) {
    const DWORD Head = HeadBytes(H), Bound = JointBound(H, 32), Count = Channels(H);
    if (Length < Head || Held < Head) return false;
    TBits Bits(P + Head, Held - Head);
    size_t Need = 0;
    for (DWORD Sb = 0; Sb < 32; Sb++)
        for (DWORD Ch = 0; Ch < (Sb < Bound ? Count : 1); Ch++) {
            const DWORD Allocation = Bits.Get(4);
            if (Allocation == 15) return false;
            if (Allocation != 0) Need += 6 * (Sb < Bound ? 1 : Count) + 12 * (Allocation + 1);
        }
    return Bits.At + Need <= 8 * size_t(Length - Head);
}

// Layer II's quantisations: the bits of three samples at each allocation
// (from 1) of a class of subbands; the class's allocation field is 4, 3 or
// 2 bits wide for 15, 7 or 3 of them.
const BYTE Layer2Wide[] = {5, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48};     // a, b: 0-2
const BYTE Layer2Middle[] = {5, 7, 9, 10, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 48};   // a, b: 3-10
const BYTE Layer2High[] = {5, 7, 9, 10, 12, 15, 48};                                     // a, b: 11-22
const BYTE Layer2Top[] = {5, 7, 48};                                                     // a, b: 23-29
const BYTE Layer2LowWide[] = {5, 7, 10, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45}; // c, d: 0-1
const BYTE Layer2LowRest[] = {5, 7, 10, 12, 15, 18, 21};                                 // c, d: 2-11; LSF 4-10
const BYTE Layer2LsfWide[] = {5, 7, 9, 10, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42}; // LSF: 0-3
const BYTE Layer2LsfTop[] = {5, 7, 10};                                                  // LSF: 11-29

struct TLayer2Class {
    const BYTE* Bits;
    DWORD Width;  // of the allocation field
};

// The class of subband Sb in the allocation table that the stream's rate
// and bit rate per channel select (tables B.2a to B.2d of MPEG-1, B.1 of
// MPEG-2's lower rates); Subbands is the table's number of subbands.
TLayer2Class Layer2Class(const TFrameHeader& H, DWORD Sb, DWORD& Subbands) {
    const TLayer2Class Wide{Layer2Wide, 4}, Middle{Layer2Middle, 4}, High{Layer2High, 3}, Top{Layer2Top, 2},
        LowWide{Layer2LowWide, 4}, LowRest{Layer2LowRest, 3}, LsfWide{Layer2LsfWide, 4}, LsfTop{Layer2LsfTop, 2};
    if (!H.Mpeg1()) {
        Subbands = 30;
        return Sb < 4 ? LsfWide : Sb < 11 ? LowRest : LsfTop;
    }
    const DWORD PerChannel = H.Bitrate() / 1000 / Channels(H);
    const bool Low = !H.FreeFormat() && PerChannel <= 48;
    if (Low) {
        Subbands = H.Rate() == 32000 ? 12 : 8;
        return Sb < 2 ? LowWide : LowRest;
    }
    Subbands = H.Rate() == 48000 || (!H.FreeFormat() && PerChannel <= 80) ? 27 : 30;
    return Sb < 3 ? Wide : Sb < 11 ? Middle : Sb < 23 ? High : Top;
}

// Layer II: MPEG-1 forbids some bit rates in some modes; the allocations,
// their scale-factor selection, scale factors and samples must fit in the
// frame.
bool IsLayer2Frame(const BYTE* P, const TFrameHeader& H, DWORD Length, DWORD Held) {
    const DWORD Head = HeadBytes(H), Count = Channels(H);
    if (Length < Head || Held < Head) return false;
    if (H.Mpeg1() && !H.FreeFormat()) {
        const DWORD Kbits = H.TableKbits(H.BitrateIndex());
        if (Count == 1 ? Kbits > 192 : Kbits == 32 || Kbits == 48 || Kbits == 56 || Kbits == 80) return false;
    }
    DWORD Subbands = 0;
    Layer2Class(H, 0, Subbands);
    const DWORD Bound = JointBound(H, Subbands);
    TBits Bits(P + Head, Held - Head);
    BYTE Allocation[30][2] = {};
    size_t Need = 0;
    for (DWORD Sb = 0; Sb < Subbands; Sb++) {
        const TLayer2Class Class = Layer2Class(H, Sb, Subbands);
        for (DWORD Ch = 0; Ch < (Sb < Bound ? Count : 1); Ch++) {
            const DWORD A = Bits.Get(static_cast<int>(Class.Width));
            Allocation[Sb][Ch] = static_cast<BYTE>(A);
            if (A != 0) Need += 12 * Class.Bits[A - 1];
        }
        if (Sb >= Bound) Allocation[Sb][1] = Allocation[Sb][0];
    }
    for (DWORD Sb = 0; Sb < Subbands; Sb++)
        for (DWORD Ch = 0; Ch < Count; Ch++)
            if (Allocation[Sb][Ch] != 0) {
                const DWORD Selection = Bits.Get(2);
                Need += Selection == 0 ? 18 : Selection == 2 ? 6 : 12;
            }
    return Bits.At + Need <= 8 * size_t(Length - Head);
}

// Layer III: the side information. Each granule's big values stay within
// its 576 lines, a switched window names a block type, the Huffman tables
// are ones that exist (4 and 14 do not); the main data starts no further
// back than Reach bytes (what the frames before it left), and ends within
// this frame. Reach becomes what this frame leaves to the next one.
bool IsLayer3Frame(const BYTE* P, const TFrameHeader& H, DWORD Length, DWORD Held, DWORD& Reach) {
    const bool Mpeg1 = H.Mpeg1();
    const DWORD Count = Channels(H), Head = HeadBytes(H);
    const DWORD Side = Mpeg1 ? (Count == 1 ? 17 : 32) : (Count == 1 ? 9 : 17);
    if (Length < Head + Side || Held < Head + Side) return false;
    const DWORD MainBytes = Length - Head - Side;
    // An info frame's side information is its encoder's business.
    if (IsInfoFrame(P, H, Held)) {
        Reach = std::min(MainBytes, MaxReach);
        return true;
    }
    TBits Bits(P + Head, Side);
    const DWORD Begin = Bits.Get(Mpeg1 ? 9 : 8);
    Bits.Get(Mpeg1 ? (Count == 1 ? 5 : 3) : static_cast<int>(Count));  // private bits
    if (Mpeg1) Bits.Get(static_cast<int>(4 * Count));                   // scale-factor selection
    uint64_t Used = 0;
    auto TableExists = [&] {
        const DWORD Table = Bits.Get(5);
        return Table != 4 && Table != 14;
    };
    for (int Granule = 0; Granule < (Mpeg1 ? 2 : 1); Granule++)
        for (DWORD Ch = 0; Ch < Count; Ch++) {
            Used += Bits.Get(12);
            if (Bits.Get(9) > 288) return false;
            Bits.Get(8);              // global gain
            Bits.Get(Mpeg1 ? 4 : 9);  // scale-factor compression
            if (Bits.Get(1)) {
                if (Bits.Get(2) == 0) return false;  // a switched window of the normal block type
                Bits.Get(1);
                if (!TableExists() || !TableExists()) return false;
                Bits.Get(9);  // subblock gains
            } else {
                if (!TableExists() || !TableExists() || !TableExists()) return false;
                Bits.Get(7);  // region counts
            }
            Bits.Get(Mpeg1 ? 3 : 2);
        }
    if (Begin > Reach || Used > 8 * uint64_t(Begin + MainBytes)) return false;
    Reach = static_cast<DWORD>(Begin + MainBytes - Used / 8);
    return true;
}

}  // namespace

// Whether the Layer III frame at P (Length bytes, all held) is an encoder's
// info frame (Xing, LAME's Info, VBRI), which carries no audio. LAME puts
// its tag right after the side information even when a CRC comes before
// it (lame -p), so the tag is looked for at both offsets.
bool IsInfoFrame(const BYTE* P, const TFrameHeader& Header, DWORD Length) {
    if (Header.Layer() != 3) return false;
    DWORD SideInfo = Header.Mpeg1() ? (Header.Mode() == 3 ? 17 : 32) : (Header.Mode() == 3 ? 9 : 17);
    for (DWORD At : {4 + SideInfo, 6 + SideInfo})
        if (At + 4 <= Length && (std::memcmp(P + At, "Xing", 4) == 0 || std::memcmp(P + At, "Info", 4) == 0))
            return true;
    return 36 + 4 <= Length && std::memcmp(P + 36, "VBRI", 4) == 0;
}

// Whether the frame at P, Length bytes long of which the first Held are
// there (a file may end within its last frame), is laid out as its layer
// requires; Reach as for Layer III.
bool IsWellFormed(const BYTE* P, const TFrameHeader& H, DWORD Length, DWORD Held, DWORD& Reach) {
    switch (H.Layer()) {
    case 1: return IsLayer1Frame(P, H, Length, Held);
    case 2: return IsLayer2Frame(P, H, Length, Held);
    default: return IsLayer3Frame(P, H, Length, Held, Reach);
    }
}
