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
//   ("Xing", "Info") after the side information, VBRI at offset 36.
// - How decoders lock on: a header counts only where the headers of the next
//   frames follow it.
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
    // frames stay free format in one mode.
    bool SameStream(const TFrameHeader& Other) const {
        return (B1 & 0xFE) == (Other.B1 & 0xFE) && RateIndex() == Other.RateIndex() &&
               FreeFormat() == Other.FreeFormat() && (!FreeFormat() || Mode() == Other.Mode());
    }
};

// A frame header: the 11-bit sync, a version (MPEG-2.5 has Layer III only),
// a layer, a bit-rate index that is not the forbidden 15, and a rate.
bool IsFrameHeader(const BYTE* P) {
    if (P[0] != 0xFF || (P[1] & 0xE0) != 0xE0) return false;
    DWORD Version = (P[1] >> 3) & 3, Layer = (P[1] >> 1) & 3;
    if (Version == 1 || Layer == 0 || (Version == 0 && Layer != 1)) return false;
    DWORD BitrateIndex = P[2] >> 4, RateIndex = (P[2] >> 2) & 3;
    return BitrateIndex != 15 && RateIndex != 3;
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

// A frame header is trusted only when frame headers of the same stream stand
// where this frame and the next one end, or the audio ends at one of them, as
// decoders check before they lock on: a byte pair that looks like a sync is
// common in any data, and with one frame of look-ahead about one random file
// of 100 MB in twelve would still pass.
bool FramesFollow(TBlockReader& File, Int64 Pos, Int64 End, const TFrameHeader& First) {
    const int FramesAhead = 2;
    TFrameHeader Header = First;
    size_t Ahead = 0;  // from Pos to the header looked at
    for (int i = 0; i < FramesAhead; i++) {
        Ahead += Header.Length();
        if (Pos + static_cast<Int64>(Ahead) == End || Pos + static_cast<Int64>(Ahead) == File.Size) return true;
        // Always from Pos, so that the block slides on rather than jumps.
        const BYTE* P = File.Peek(Pos, Ahead + 4);
        if (!P || !IsFrameHeader(P + Ahead)) return false;
        Header = TFrameHeader(P + Ahead, First.FreeBytes);
        if (!First.SameStream(Header)) return false;
    }
    return true;
}

// Whether a confirmed frame header stands at Pos; FreeBytes is then a
// free-format frame's length without padding, else 0. A free-format frame
// is as long as the distance to the next header of its stream, which is
// looked for at every length a frame of its layer and rate can have, from
// the table's lowest bit rate up to the largest free-format frame, the
// shortest first; the headers after it confirm that length as any other.
bool IsConfirmedFrame(TBlockReader& File, Int64 Pos, Int64 End, DWORD& FreeBytes) {
    FreeBytes = 0;
    if (Pos + 4 > End) return false;  // in the tags behind the audio
    const BYTE* P = File.Peek(Pos, 4);
    if (!P || !IsFrameHeader(P)) return false;
    const TFrameHeader First(P);
    if (!First.FreeFormat()) return FramesFollow(File, Pos, End, First);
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

// Whether the Layer III frame at P (Length bytes, all held) is an encoder's
// info frame (Xing, LAME's Info, VBRI), which carries no audio.
bool IsInfoFrame(const BYTE* P, const TFrameHeader& Header, DWORD Length) {
    if (Header.Layer() != 3) return false;
    DWORD SideInfo = Header.Mpeg1() ? (Header.Mode() == 3 ? 17 : 32) : (Header.Mode() == 3 ? 9 : 17);
    DWORD At = 4 + (Header.Protected() ? 2 : 0) + SideInfo;
    if (At + 4 <= Length && (std::memcmp(P + At, "Xing", 4) == 0 || std::memcmp(P + At, "Info", 4) == 0))
        return true;
    return 36 + 4 <= Length && std::memcmp(P + 36, "VBRI", 4) == 0;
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
        Int64 Found = -1;
        DWORD FreeBytes = 0;
        for (Int64 Pos = PastId3v2Tags(File); Found < 0;) {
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
            if (IsConfirmedFrame(File, Pos + static_cast<Int64>(i), End, FreeBytes)) Found = Pos + static_cast<Int64>(i);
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
