// The MPEG audio reader: the first frame header that a stream confirms,
// described as the record of its layer, and the frames' range.
//
// Where its rules come from:
// - ISO/IEC 11172-3 (MPEG-1 audio) and ISO/IEC 13818-3 (MPEG-2's lower
//   rates): the frame header, the rate and bit-rate tables, the frame
//   lengths and free format; MPEG-2.5, the encoders' extension of MPEG-2 to
//   a quarter of MPEG-1's rates (Layer III only). The ISO compliance streams
//   in ../shared/testdata/mpeg-conformance, free-format ones among them.
// - The tags around the frames: ID3v2 in front (a UTF-16 title can hold a
//   false sync), ID3v1 and APEv2 behind.
// - The encoders' info frames that carry no audio: Xing's and LAME's
//   ("Xing", "Info") after the side information (where lame -p puts it too,
//   as if no CRC came first), VBRI at offset 36.
// - How decoders lock on: a header counts only where the headers of the next
//   frames follow it, and where its frame is laid out as its layer requires:
//   the bit allocation tables of 11172-3 (B.2a to B.2d) and 13818-3 (B.1),
//   Layer II's bit rates per mode, Layer III's side information and its bit
//   reservoir (main_data_begin, part2_3_length).
// - The files that are not sound and that these rules were measured on:
//   executables and libraries (x86 code and tables full of 0xFF), TrueType
//   fonts, quiet big-endian PCM; the false streams left by the layers' rules
//   were all free format, hence free format's own limits.
#include "HeaderReaders.h"

#include <algorithm>
#include <cstring>

#include "BlockReader.h"

namespace {

// MPEG audio (ISO/IEC 11172-3 and 13818-3): rates by version (MPEG-1, then
// MPEG-2, whose rates are half as high, then MPEG-2.5, a quarter) and
// sampling-rate index; bit rates in kbit/s by version (MPEG-2.5 has MPEG-2's),
// layer and bit-rate index.
const DWORD SampleRates[3][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};
const DWORD Bitrates[2][4][16] = {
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
const WORD LayerFlags[4] = {0, ACM_MPEG_LAYER1, ACM_MPEG_LAYER2, ACM_MPEG_LAYER3};
const WORD ModeFlags[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                           ACM_MPEG_SINGLECHANNEL};

// A free-format frame's bit rate is the encoder's own, up to this: above
// every table's highest, and as high as encoders write free format.
const DWORD MaxFreeKbits = 640;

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
bool IsFrameHeader(const BYTE* P) {
    if (P[0] != 0xFF || (P[1] & 0xE0) != 0xE0) return false;
    DWORD Version = (P[1] >> 3) & 3, Layer = (P[1] >> 1) & 3;
    if (Version == 1 || Layer == 0 || (Version == 0 && Layer != 1)) return false;
    DWORD BitrateIndex = P[2] >> 4, RateIndex = (P[2] >> 2) & 3;
    return BitrateIndex != 15 && RateIndex != 3 && (P[3] & 3) != 2;
}

// Where the frames end: before an ID3v1 tag and an APE tag at the end of the file.
Int64 AudioEnd(TBlockReader& File) {
    Int64 End = File.Size;
    const BYTE* P = File.Size >= 128 ? File.Peek(File.Size - 128, 3) : nullptr;
    if (P && std::memcmp(P, "TAG", 3) == 0) End -= 128;
    // An APE tag ends in a 32-byte footer that gives its length without its
    // 32-byte header, and says whether it has one.
    P = End >= 32 ? File.Peek(End - 32, 32) : nullptr;
    if (P && std::memcmp(P, "APETAGEX", 8) == 0) {
        Int64 Length = Int64(GetDWord(P + 12)) + (GetDWord(P + 20) & 0x80000000 ? 32 : 0);
        if (Length <= End) End -= Length;
    }
    return End;
}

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

// The most main data that a Layer III frame can reach back into (9 bits).
const DWORD MaxReach = 511;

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

// How many frames after a candidate must follow it, each well formed, unless
// the audio ends before: three for a stream of the tables' bit rates; sixteen
// for free format, whose length is inferred and whose false streams (tables
// of x86 code, quiet big-endian PCM, which repeat with a period) can hold
// a few frames in a row.
const int FramesAhead = 3;
const int Layer1FramesAhead = 8;
const int FreeFramesAhead = 16;

// A frame header is trusted only when it and the frames after it are well
// formed and their headers, of the same stream, stand where each frame ends,
// or the audio ends at one of them: a byte pair that looks like a sync is
// common in any data (x86 code and quiet big-endian PCM are full of 0xFF),
// and with one frame of look-ahead about one random file of 100 MB in twelve
// would still pass. The first frame's main data may reach back as far as
// its side information says: a stream cut from a longer one (an ISO
// compliance stream among them) starts so.
bool FramesFollow(TBlockReader& File, Int64 Pos, Int64 End, const TFrameHeader& First) {
    TFrameHeader Header = First;
    DWORD Reach = MaxReach;
    const int Needed = First.FreeFormat() ? FreeFramesAhead : First.Layer() == 1 ? Layer1FramesAhead : FramesAhead;
    bool Identical = true;  // whether each frame so far is a copy of the first
    size_t Ahead = 0;  // from Pos to the header looked at
    for (int i = 0;; i++) {
        const DWORD Length = Header.Length();
        const Int64 At = Pos + static_cast<Int64>(Ahead);
        const DWORD Held = static_cast<DWORD>(std::max<Int64>(std::min<Int64>(Length, File.Size - At), 0));
        // Always from Pos, so that the block slides on rather than jumps.
        const BYTE* P = File.Peek(Pos, Ahead + Held);
        if (!P || !IsWellFormed(P + Ahead, Header, Length, Held, Reach)) return false;
        if (i > 0 && Identical) Identical = std::memcmp(P, P + Ahead, Held) == 0;
        // Free-format frames that repeat one another are a period of PCM or
        // of a table (a tone at 8 kHz repeats every 400 bytes exactly).
        if (i == Needed && First.FreeFormat() && Identical) return false;
        if (Held < Length) return i == Needed;  // the file ends within it
        Ahead += Length;
        if (Pos + static_cast<Int64>(Ahead) == End || Pos + static_cast<Int64>(Ahead) == File.Size) return true;
        if (i == Needed) return true;
        P = File.Peek(Pos, Ahead + 4);
        if (!P || !IsFrameHeader(P + Ahead)) return false;
        Header = TFrameHeader(P + Ahead, First.FreeBytes);
        if (!First.SameStream(Header)) return false;
    }
}

// A free-format stream is looked for only this close to where the audio may
// begin (past the ID3v2 tags): its frame length is inferred from where the
// next header stands, and every false stream of the non-sound files that
// the tests keep (executables, libraries, fonts, quiet big-endian PCM) was
// one of zero-filled free-format frames deep inside the file. Encoders
// write free format from the first frame on.
const Int64 FreeFormatWithin = 4096;

// Whether a confirmed frame header stands at Pos; FreeBytes is then a
// free-format frame's length without padding, else 0. A free-format frame
// is as long as the distance to the next header of its stream, which is
// looked for at every length a frame of its layer and rate can have, from
// the table's lowest bit rate up to the largest free-format frame, the
// shortest first; the headers after it confirm that length as any other.
bool IsConfirmedFrame(TBlockReader& File, Int64 Pos, Int64 Begin, Int64 End, DWORD& FreeBytes) {
    FreeBytes = 0;
    if (Pos + 4 > End) return false;  // in the tags behind the audio
    const BYTE* P = File.Peek(Pos, 4);
    if (!P || !IsFrameHeader(P)) return false;
    const TFrameHeader First(P);
    if (!First.FreeFormat()) return FramesFollow(File, Pos, End, First);
    if (Pos - Begin >= FreeFormatWithin) return false;
    const DWORD Padding = First.Padding() * First.SlotBytes();
    const DWORD Shortest = First.BaseLength(First.TableKbits(1) * 1000);
    const DWORD Longest = First.BaseLength(MaxFreeKbits * 1000);
    const Int64 Last = std::min(End, File.Size);  // the next header ends by here
    // Only the 0xFF bytes in the window are looked at.
    for (Int64 Next = Pos + Shortest + Padding; Next <= Pos + Longest + Padding && Next + 4 <= Last; Next++) {
        const Int64 Window = std::min(Pos + Longest + Padding + 4, Last);
        P = File.Peek(Pos, static_cast<size_t>(Window - Pos));
        if (!P) return false;
        const void* Sync = std::memchr(P + (Next - Pos), 0xFF, static_cast<size_t>(Window - 3 - Next));
        if (!Sync) break;
        Next = Pos + (static_cast<const BYTE*>(Sync) - P);
        const DWORD Base = static_cast<DWORD>(Next - Pos) - Padding;
        if (Base % First.SlotBytes() != 0 || Base > Longest) continue;
        if (!IsFrameHeader(P + (Next - Pos)) || !First.SameStream(TFrameHeader(P + (Next - Pos)))) continue;
        if (FramesFollow(File, Pos, End, TFrameHeader(P, Base))) {
            FreeBytes = Base;
            return true;
        }
    }
    return false;
}

// The lowest bit rate of the audio frames of the stream whose first frame is
// at Pos, walking the frames' headers to where the stream breaks off. A VBR
// stream's first frame is often the encoder's info frame at a bit rate the
// audio never uses; a mapper that sizes its output by the record's bit rate
// then drops what does not fit, so the record names the lowest.
DWORD LowestBitrate(TBlockReader& File, Int64 Pos, DWORD FreeBytes) {
    const BYTE* P = File.Peek(Pos, 4);
    TFrameHeader First(P, FreeBytes);
    if (First.FreeFormat()) return First.Bitrate();  // one length, one bit rate
    DWORD Lowest = 0;
    for (bool IsFirst = true;; IsFirst = false) {
        P = File.Arrived(Pos, 4) ? File.Peek(Pos, 4) : nullptr;
        if (!P || !IsFrameHeader(P) || !First.SameStream(TFrameHeader(P))) break;
        TFrameHeader Header(P);
        DWORD Length = Header.Length();
        bool Info = false;
        if (IsFirst) {
            const BYTE* Frame = File.Peek(Pos, Length);
            Info = Frame && IsInfoFrame(Frame, Header, Length);
        }
        if (!Info && (Lowest == 0 || Header.Bitrate() < Lowest)) Lowest = Header.Bitrate();
        Pos += Length;
    }
    return Lowest != 0 ? Lowest : First.Bitrate();
}

}  // namespace

WAVEFORMATEX* ReadMpeg(TStream* Stream, TDataRange& Data) {
    WAVEFORMATEX* Format = nullptr;
    try {
        TBlockReader File(Stream);
        const Int64 End = AudioEnd(File);
        const Int64 Begin = PastId3v2Tags(File);
        Int64 Found = -1;
        DWORD FreeBytes = 0;
        for (Int64 Pos = Begin; Found < 0;) {
            const BYTE* P = File.Peek(Pos, 4);
            if (!P) break;
            // Look at each offset whose four bytes the block holds; a candidate's
            // confirmation may move the block, so the scan picks up after it anew.
            size_t N = File.Held(Pos) - 3, i = 0;
            for (; i < N; i++) {
                const void* Sync = std::memchr(P + i, 0xFF, N - i);
                if (!Sync) {
                    i = N;
                    break;
                }
                i = static_cast<size_t>(static_cast<const BYTE*>(Sync) - P);
                if (IsFrameHeader(P + i)) break;
            }
            if (i == N) {
                Pos += static_cast<Int64>(N);
                continue;
            }
            if (IsConfirmedFrame(File, Pos + static_cast<Int64>(i), Begin, End, FreeBytes)) Found = Pos + static_cast<Int64>(i);
            Pos += static_cast<Int64>(i) + 1;
        }
        if (Found < 0) Abort();

        const BYTE* P = File.Peek(Found, 4);
        if (!P) Abort();
        TFrameHeader Header(P, FreeBytes);
        int Layer = Header.Layer();
        DWORD Bitrate = LowestBitrate(File, Found, FreeBytes);
        Format = static_cast<WAVEFORMATEX*>(
            GetMem(Layer == 3 ? sizeof(MPEGLAYER3WAVEFORMAT) : sizeof(MPEG1WAVEFORMAT)));
        Format->wFormatTag = Layer == 3 ? WAVE_FORMAT_MPEGLAYER3 : WAVE_FORMAT_MPEG;
        Format->nChannels = Header.Mode() == 3 ? 1 : 2;
        Format->nSamplesPerSec = Header.Rate();
        Format->nAvgBytesPerSec = Bitrate / 8;
        Format->nBlockAlign = 1;
        Format->wBitsPerSample = 0;
        Format->cbSize = Layer == 3 ? 12 : 22;
        if (Layer == 3) {
            MPEGLAYER3WAVEFORMAT* Mp3 = reinterpret_cast<MPEGLAYER3WAVEFORMAT*>(Format);
            Mp3->wID = MPEGLAYER3_ID_MPEG;
            Mp3->fdwFlags = Header.Padding() ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_OFF;
            DWORD Rate = Format->nSamplesPerSec;
            // A frame holds 1152 samples, 576 at MPEG-2's and MPEG-2.5's rates.
            Mp3->nBlockSize = static_cast<WORD>(Format->nAvgBytesPerSec * (Rate >= 32000 ? 1152 : 576) / Rate);
            if (Header.FreeFormat()) Mp3->nBlockSize = static_cast<WORD>(FreeBytes);  // not rounded twice
            Mp3->nFramesPerBlock = 1;
            Mp3->nCodecDelay = 1393;
        } else {
            MPEG1WAVEFORMAT* Mpeg = reinterpret_cast<MPEG1WAVEFORMAT*>(Format);
            Mpeg->fwHeadLayer = LayerFlags[Layer];
            Mpeg->dwHeadBitrate = Bitrate;
            Mpeg->fwHeadMode = ModeFlags[Header.Mode()];
            Mpeg->fwHeadModeExt = 0;
            Mpeg->wHeadEmphasis = static_cast<WORD>(Header.Emphasis() + 1);
            Mpeg->fwHeadFlags = Header.Mpeg1() ? ACM_MPEG_ID_MPEG1 : 0;
            Mpeg->dwPTSLow = 0;
            Mpeg->dwPTSHigh = 0;
        }
        // The tags behind the audio are no part of it: a decoder that met
        // one after a single frame would take the frame for a false sync.
        // A pipe that ended within what was read ends there (its end was
        // not known when the tags were looked for).
        Data.Start = Found;
        Data.End = std::min(End, File.Size);
        return Format;
    } catch (...) {
        FreeMem(Format);
        return nullptr;
    }
}
