#include "WavePlayer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SysUtils.h"

namespace {

// Posted to the player's own window by a start that gave the device nothing,
// so that such a playback ends through the normal completion.
const UINT WM_PLAYER_FINISH = WM_USER + 1;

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

WORD GetWord(const BYTE* P) { return static_cast<WORD>(P[0] | P[1] << 8); }

DWORD GetDWord(const BYTE* P) {
    return static_cast<DWORD>(P[0]) | static_cast<DWORD>(P[1]) << 8 |
           static_cast<DWORD>(P[2]) << 16 | static_cast<DWORD>(P[3]) << 24;
}

String ErrorText(MMRESULT Code) { return "MM System Error: " + IntToStr(Code); }

// The formats that some output plays: a header may claim anything, and the
// buffers are sized from what it claims.
const DWORD MaxSampleRate = 768000;
const WORD MaxChannels = 8;                    // 7.1, the widest layout the wave-out layer places
const Int64 MaxBufferBytes = 16 * 1024 * 1024;  // the eleven buffers together

// Formats whose block is one sample frame, or (MPEG) one byte: for these
// the block alignment times the rate is the data rate.
bool FramesAreBlocks(WORD Tag) {
    switch (Tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_EXTENSIBLE:
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3:
        return true;
    default:
        return false;
    }
}

// The bytes of a buffer: 1/64 s of audio in whole blocks, and at least one
// block, for a device takes every buffer as starting on a block boundary
// (1/64 s of 16-bit stereo at 22050 Hz is 344.5 frames). 0 when no output
// plays the format.
int PlayableBufferSize(const WAVEFORMATEX* Format) {
    const Int64 Align = Format->nBlockAlign, Rate = Format->nSamplesPerSec;
    if (Align == 0 || Rate == 0 || Rate > MaxSampleRate || Format->nChannels == 0 ||
        Format->nChannels > MaxChannels)
        return 0;
    // A compressed block holds many frames (a 2048-byte MS ADPCM block is
    // 2036 of them), so alignment times rate would make each buffer seconds
    // long: 1.5 MB a buffer for sox's 48 kHz stereo MS ADPCM, over the bound
    // below. Its 1/64 s comes from the data rate the format states.
    Int64 Size = FramesAreBlocks(Format->wFormatTag) || Format->nAvgBytesPerSec == 0
                     ? (Align * Rate) >> 6
                     : Int64(Format->nAvgBytesPerSec) >> 6;
    Size = std::max(Size - Size % Align, Align);
    if (Size * BufferCount > MaxBufferBytes) return 0;
    return static_cast<int>(Size);
}

// The headers are read through one block of the file at a time, so that
// walking them costs a system call per block, not three per chunk, and
// never looks past the file's end, whatever sizes a header claims.
const size_t ReadBlockSize = 64 * 1024;

// An input whose size is unknown (a pipe) is read in smaller blocks, so that
// a writer slower than real time is waited for no longer than it takes to
// write one, and only as far as the head that its stream keeps, where the
// player can still go back to the first audio byte. Its end, until a read
// comes up short, lies beyond any offset.
const size_t StreamedBlockSize = 4 * 1024;
const Int64 Unbounded = INT64_MAX / 4;

class TBlockReader {
public:
    explicit TBlockReader(TStream* AStream) : Stream(AStream), Size(AStream->GetSize()), Streamed(Size < 0) {
        if (Streamed) Size = Unbounded;
    }

    // The Count bytes at Pos, or nullptr when the file ends before them or a
    // read fails. They stay valid until the next call.
    const BYTE* Peek(Int64 Pos, size_t Count) {
        if (Pos < 0 || Pos > Size || Count > static_cast<uint64_t>(Size - Pos)) return nullptr;
        if (Streamed && Pos + static_cast<Int64>(Count) > PipeHeadBytes) return nullptr;
        if (Pos >= Start && Pos - Start + Count <= Length) return Block.data() + (Pos - Start);
        // Keep what the block holds from Pos on and read on from its end, so
        // that moving forward reads each byte once.
        size_t Kept = 0;
        if (Pos >= Start && Pos - Start < static_cast<Int64>(Length)) {
            Kept = Length - static_cast<size_t>(Pos - Start);
            std::memmove(Block.data(), Block.data() + (Pos - Start), Kept);
        }
        Int64 Reach = Streamed ? std::min<Int64>(Size, PipeHeadBytes) : Size;
        size_t Want = static_cast<size_t>(
            std::min<uint64_t>(std::max(Count, Streamed ? StreamedBlockSize : ReadBlockSize), Reach - Pos));
        if (Block.size() < Want) Block.resize(Want);
        const Int64 From = Pos + static_cast<Int64>(Kept);
        int N = -1;
        if (Stream->Seek(From, soBeginning) == From) N = Stream->Read(Block.data() + Kept, static_cast<int>(Want - Kept));
        // A pipe that gives less than asked has ended there.
        if (Streamed && N >= 0 && static_cast<size_t>(N) < Want - Kept && Stream->ReadError().empty())
            Size = From + N;
        Start = Pos;
        Length = Kept + static_cast<size_t>(std::max(N, 0));
        return Length >= Count ? Block.data() : nullptr;
    }

    // How many bytes from Pos on the block holds after a successful Peek(Pos, ...).
    size_t Held(Int64 Pos) const { return Length - static_cast<size_t>(Pos - Start); }

    // Whether the Count bytes at Pos can be looked at without waiting for
    // more of a pipe: a walk that only refines the record goes no further.
    bool Arrived(Int64 Pos, size_t Count) const {
        return !Streamed || Size != Unbounded || (Pos >= Start && Pos - Start + Count <= Length);
    }

    TStream* const Stream;
    Int64 Size;
    const bool Streamed;

private:
    std::vector<BYTE> Block;
    Int64 Start = 0;
    size_t Length = 0;
};

// --- RIFF WAVE ---

// A chunk id is four printable characters; anything else means the walk has
// left the chunks (a zero-filled tail, a size that lies).
bool IsChunkId(const BYTE* P) {
    for (int i = 0; i < 4; i++)
        if (P[i] < 0x20 || P[i] > 0x7E) return false;
    return true;
}

// Whether a chunk header stands at Pos: "data" may claim more than the file
// holds (a stream still being written), any other chunk must fit.
bool HoldsChunk(TBlockReader& File, Int64 Pos) {
    const BYTE* P = File.Peek(Pos, 8);
    if (!P || !IsChunkId(P)) return false;
    return std::memcmp(P, "data", 4) == 0 || Pos + 8 + GetDWord(P + 4) <= File.Size;
}

// Where the chunk after the one whose body is at Body goes on.
Int64 NextChunk(TBlockReader& File, Int64 Body, DWORD Size) {
    Int64 End = Body + Size;
    if (Size % 2 == 0) return End;
    // RIFF pads an odd-sized chunk with a zero byte, but some writers leave
    // it out. A chunk id never begins with that zero: where the byte after
    // the chunk is not zero and a chunk stands there, it is the next chunk.
    const BYTE* Pad = File.Peek(End, 1);
    return Pad && *Pad != 0 && HoldsChunk(File, End) ? End : End + 1;
}

// The format record of a "fmt " chunk of Size bytes whose body is at Body.
// cbSize comes only from a chunk long enough to hold it (floats and A-law are
// often written with a 16-byte chunk), and the record never reaches past the
// chunk's end. PCM records carry no extra bytes, whatever the chunk holds.
WAVEFORMATEX* ReadFormatChunk(TBlockReader& File, Int64 Body, DWORD Size) {
    const size_t Base = sizeof(WAVEFORMATEX) - sizeof(WORD);  // the fields before cbSize
    if (Size < Base) Abort();
    const bool HasCbSize = Size >= sizeof(WAVEFORMATEX);
    const BYTE* Fields = File.Peek(Body, HasCbSize ? sizeof(WAVEFORMATEX) : Base);
    if (!Fields) Abort();
    WORD CbSize = 0;
    if (HasCbSize && GetWord(Fields) != WAVE_FORMAT_PCM)
        CbSize = static_cast<WORD>(std::min<DWORD>(GetWord(Fields + Base), Size - sizeof(WAVEFORMATEX)));
    const BYTE* Chunk = File.Peek(Body, (HasCbSize ? sizeof(WAVEFORMATEX) : Base) + CbSize);
    if (!Chunk) Abort();
    WAVEFORMATEX* Format = static_cast<WAVEFORMATEX*>(GetMem(sizeof(WAVEFORMATEX) + CbSize));
    std::memcpy(Format, Chunk, Base);
    Format->cbSize = CbSize;
    if (CbSize > 0)
        std::memcpy(reinterpret_cast<BYTE*>(Format) + sizeof(WAVEFORMATEX), Chunk + sizeof(WAVEFORMATEX), CbSize);
    return Format;
}


// --- MPEG audio ---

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

// Where the audio may begin: past the ID3v2 tags in front, whose sizes they
// state (their text, a UTF-16 title above all, can hold a false sync).
Int64 PastId3v2Tags(TBlockReader& File) {
    Int64 Pos = 0;
    for (;;) {
        const BYTE* P = File.Peek(Pos, 10);
        if (!P || std::memcmp(P, "ID3", 3) != 0 || P[3] == 0xFF || P[4] == 0xFF) return Pos;
        if ((P[6] | P[7] | P[8] | P[9]) & 0x80) return Pos;
        Int64 Size = Int64(P[6]) << 21 | Int64(P[7]) << 14 | Int64(P[8]) << 7 | P[9];
        Int64 End = Pos + 10 + Size + (P[5] & 0x10 ? 10 : 0);  // with its footer
        if (End > File.Size) return Pos;
        Pos = End;
    }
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

// --- Ogg (Vorbis, Opus) and FLAC ---

uint64_t GetQWord(const BYTE* P) { return GetDWord(P) | static_cast<uint64_t>(GetDWord(P + 4)) << 32; }
DWORD GetBig24(const BYTE* P) { return static_cast<DWORD>(P[0]) << 16 | static_cast<DWORD>(P[1]) << 8 | P[2]; }

// An Ogg page: "OggS", version 0, the header type, the granule position (8
// bytes), the stream's serial number, the page's number and checksum, then
// the count of lacing values and the values themselves.
const size_t OggPageHeader = 27;

// The first packet of the Ogg page at 0, when the page holds the whole of it
// (identification headers are far shorter than a page); its length in
// Length, the stream's serial number in Serial.
const BYTE* FirstOggPacket(TBlockReader& File, size_t& Length, DWORD& Serial) {
    const BYTE* P = File.Peek(0, OggPageHeader);
    if (!P || std::memcmp(P, "OggS", 4) != 0 || P[4] != 0) return nullptr;
    Serial = GetDWord(P + 14);
    const size_t Segments = P[26];
    P = File.Peek(0, OggPageHeader + Segments);
    if (!P) return nullptr;
    Length = 0;
    for (size_t i = 0;; i++) {
        if (i == Segments) return nullptr;  // the packet goes on to the next page
        Length += P[OggPageHeader + i];
        if (P[OggPageHeader + i] < 255) break;
    }
    return File.Peek(OggPageHeader + Segments, Length);
}

// The granule position of the stream's last page (its length in samples,
// for Vorbis and Opus), from the end of a file of known size; 0 when unknown.
uint64_t LastGranule(TBlockReader& File, DWORD Serial) {
    if (File.Size == Unbounded) return 0;
    const Int64 Tail = std::min<Int64>(File.Size, 64 * 1024);
    const BYTE* P = File.Peek(File.Size - Tail, static_cast<size_t>(Tail));
    if (!P) return 0;
    for (Int64 i = Tail - static_cast<Int64>(OggPageHeader); i >= 0; i--)
        if (std::memcmp(P + i, "OggS", 4) == 0 && P[i + 4] == 0 && GetDWord(P + i + 14) == Serial) {
            uint64_t Granule = GetQWord(P + i + 6);
            return Granule == ~uint64_t(0) ? 0 : Granule;  // -1: no packet ends on that page
        }
    return 0;
}

// Bytes per second of a stream of Bytes bytes that lasts Samples at Rate,
// within what the buffers can hold: 0 when it cannot be told.
DWORD DataRate(Int64 Bytes, uint64_t Samples, DWORD Rate) {
    if (Bytes <= 0 || Samples == 0 || Rate == 0) return 0;
    long double PerSecond = static_cast<long double>(Bytes) * Rate / static_cast<long double>(Samples);
    return PerSecond >= 1 && PerSecond < 100e6 ? static_cast<DWORD>(PerSecond) : 0;
}

// A stream of no known data rate (Opus states none; a Vorbis encoder may
// leave all three out): 128 kbit/s, a rate above most, so that the buffers
// hold 1/64 s or more.
const DWORD DefaultCompressedRate = 16000;
// Below this (8 kbit/s) a buffer would be a few bytes long.
const DWORD LowestCompressedRate = 1000;

WAVEFORMATEX* CompressedRecord(WORD Tag, DWORD Channels, DWORD Rate, DWORD BytesPerSec, WORD Bits) {
    WAVEFORMATEX* Format = static_cast<WAVEFORMATEX*>(GetMem(sizeof(WAVEFORMATEX)));
    Format->wFormatTag = Tag;
    // Whatever the header says, so that the player's bounds refuse what no
    // output plays (0 or more than 8 channels, a rate of 0 or above 768 kHz).
    Format->nChannels = static_cast<WORD>(std::min<DWORD>(Channels, 0xFFFF));
    Format->nSamplesPerSec = Rate;
    Format->nAvgBytesPerSec = std::max(BytesPerSec != 0 ? BytesPerSec : DefaultCompressedRate, LowestCompressedRate);
    Format->nBlockAlign = 1;
    Format->wBitsPerSample = Bits;
    Format->cbSize = 0;
    return Format;
}

// Vorbis's identification header: "\x01vorbis", the version (0), the
// channels, the rate, then the upper, nominal and lower bit rates (signed;
// 0 or less when not given).
WAVEFORMATEX* VorbisRecord(TBlockReader& File, const BYTE* P, size_t Length, DWORD Serial) {
    if (Length < 30 || std::memcmp(P, "\x01vorbis", 7) != 0 || GetDWord(P + 7) != 0) return nullptr;
    const DWORD Channels = P[11], Rate = GetDWord(P + 12);
    const int32_t Upper = static_cast<int32_t>(GetDWord(P + 16)), Nominal = static_cast<int32_t>(GetDWord(P + 20)),
                  Lower = static_cast<int32_t>(GetDWord(P + 24));
    const DWORD BitRate = Nominal > 0              ? static_cast<DWORD>(Nominal)
                          : Upper > 0 && Lower > 0 ? static_cast<DWORD>((Int64(Upper) + Lower) / 2)
                          : Upper > 0              ? static_cast<DWORD>(Upper)
                          : Lower > 0              ? static_cast<DWORD>(Lower)
                                                   : 0;
    DWORD PerSecond = BitRate / 8;
    if (PerSecond == 0) PerSecond = DataRate(File.Size, LastGranule(File, Serial), Rate);
    return CompressedRecord(WAVE_FORMAT_VORBIS, Channels, Rate, PerSecond, 0);
}

// Opus's identification header: "OpusHead", the version (major 0), the
// channels, the pre-skip, the input's rate (informational: Opus always
// decodes at 48 kHz), the gain, the channel mapping. It states no bit rate:
// that comes from the file's size and length, when both are known.
WAVEFORMATEX* OpusRecord(TBlockReader& File, const BYTE* P, size_t Length, DWORD Serial) {
    if (Length < 19 || std::memcmp(P, "OpusHead", 8) != 0 || P[8] >= 16) return nullptr;
    const DWORD Rate = 48000;
    const uint64_t Granule = LastGranule(File, Serial), PreSkip = GetWord(P + 10);
    DWORD PerSecond = Granule > PreSkip ? DataRate(File.Size, Granule - PreSkip, Rate) : 0;
    return CompressedRecord(WAVE_FORMAT_OPUS, P[9], Rate, PerSecond, 0);
}

// A native FLAC stream: "fLaC", then the STREAMINFO block (type 0, 34
// bytes): the block and frame sizes, then 20 bits of rate, 3 of channels
// less one, 5 of bits per sample less one and 36 of the count of samples
// (0: unknown). Taggers may put ID3v2 tags in front.
WAVEFORMATEX* FlacRecord(TBlockReader& File, Int64& Start) {
    Start = PastId3v2Tags(File);
    const BYTE* P = File.Peek(Start, 42);
    if (!P || std::memcmp(P, "fLaC", 4) != 0 || (P[4] & 0x7F) != 0 || GetBig24(P + 5) != 34) return nullptr;
    const DWORD MinBlock = static_cast<DWORD>(P[8] << 8 | P[9]), MaxBlock = static_cast<DWORD>(P[10] << 8 | P[11]);
    if (MaxBlock < 16 || MinBlock > MaxBlock) return nullptr;
    const BYTE* Info = P + 18;
    const DWORD Rate = static_cast<DWORD>(Info[0]) << 12 | static_cast<DWORD>(Info[1]) << 4 | Info[2] >> 4;
    const DWORD Channels = ((Info[2] >> 1) & 7) + 1;
    const DWORD Bits = static_cast<DWORD>((Info[2] & 1) << 4 | Info[3] >> 4) + 1;
    const uint64_t Samples = static_cast<uint64_t>(Info[3] & 0x0F) << 32 | static_cast<uint64_t>(Info[4]) << 24 |
                             static_cast<uint64_t>(Info[5]) << 16 | static_cast<uint64_t>(Info[6]) << 8 | Info[7];
    // The size of a file, or, for a pipe or a stream of no stated length,
    // PCM's rate: FLAC never takes more.
    DWORD PerSecond = File.Size == Unbounded ? 0 : DataRate(File.Size - Start, Samples, Rate);
    if (PerSecond == 0)
        PerSecond = static_cast<DWORD>(std::min<uint64_t>(uint64_t(Rate) * Channels * ((Bits + 7) / 8), 100000000));
    return CompressedRecord(WAVE_FORMAT_FLAC, Channels, Rate, PerSecond, static_cast<WORD>(Bits));
}

}  // namespace

TWavePlayer::TWavePlayer() {
    DeviceId = -1;  // WAVE_MAPPER
    WaveOut = nullptr;
    std::memset(Headers, 0, sizeof Headers);
    BufferSize = 0;
    Looping = false;
    DataStart = 0;
    DataEnd = 0;
    Queued = 0;
    State = Stopped;
    Stream = nullptr;
    RepeatsLeft = 0;
    RepeatCount = 0;
    BeepOnError = false;
    OnDone = nullptr;
    LastResult = MMSYSERR_NOERROR;
    NothingPlayed = false;
    Window = AllocateHWnd([this](TMessage& M) { WndProc(M); });
}

TWavePlayer::~TWavePlayer() {
    Stop();
    // After a Reset, or a Stop whose closes failed, the device may still be open.
    if (WaveOut) CloseDevice();
    // The device has returned every buffer by now (its reset), so they can go.
    ReleaseBuffers();
    DeallocateHWnd(Window);
}

WAVEFORMATEX* TWavePlayer::ReadWaveHeader() {
    WAVEFORMATEX* Format = nullptr;
    try {
        TBlockReader File(Stream);
        const BYTE* Riff = File.Peek(0, 12);
        if (!Riff || std::memcmp(Riff + 8, "WAVE", 4) != 0) Abort();
        // The chunks stand one after another from offset 12: "fmt " first in
        // most files, but broadcast WAVE and many editors put "JUNK", "bext"
        // or "LIST" before it.
        Int64 Pos = 12;
        for (;;) {
            const BYTE* Chunk = File.Peek(Pos, 8);
            if (!Chunk || !IsChunkId(Chunk)) Abort();  // past the end, or not a chunk: a broken header
            DWORD Size = GetDWord(Chunk + 4);
            Int64 Body = Pos + 8;
            if (std::memcmp(Chunk, "data", 4) == 0) {
                if (!Format) Abort();  // audio of no known format
                DataStart = Body;
                DataEnd = Body + Size;
                // Written to a pipe, the size is a guess (espeak-ng's 0x7ffff000)
                // or 0, as some writers leave it when they cannot go back to it:
                // such audio runs to the pipe's end.
                if (Size == 0 && File.Streamed) DataEnd = File.Size;
                return Format;
            }
            if (std::memcmp(Chunk, "fmt ", 4) == 0 && !Format) Format = ReadFormatChunk(File, Body, Size);
            Pos = NextChunk(File, Body, Size);
        }
    } catch (...) {
        FreeMem(Format);
        return nullptr;
    }
}

WAVEFORMATEX* TWavePlayer::ReadMpegHeader() {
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
        DataStart = Found;
        DataEnd = std::min(End, File.Size);
        return Format;
    } catch (...) {
        FreeMem(Format);
        return nullptr;
    }
}

WAVEFORMATEX* TWavePlayer::ReadOggFlacHeader() {
    WAVEFORMATEX* Format = nullptr;
    try {
        TBlockReader File(Stream);
        Int64 Start = 0;
        size_t Length = 0;
        DWORD Serial = 0;
        if (const BYTE* Packet = FirstOggPacket(File, Length, Serial)) {
            const std::vector<BYTE> Id(Packet, Packet + Length);  // the next Peek may move the block
            Format = VorbisRecord(File, Id.data(), Length, Serial);
            if (!Format) Format = OpusRecord(File, Id.data(), Length, Serial);
        } else {
            Format = FlacRecord(File, Start);
        }
        if (!Format) Abort();
        DataStart = Start;
        DataEnd = File.Size;
        return Format;
    } catch (...) {
        FreeMem(Format);
        return nullptr;
    }
}

bool TWavePlayer::Play() {
    if (State == Playing) return false;
    if (State == Paused) return Pause();  // resumes
    WAVEFORMATEX* Format = nullptr;
    LastError = "";
    LastResult = MMSYSERR_NOERROR;
    ReadError = "";
    NothingPlayed = false;
    try {
        // A device left open by Reset goes first, with the buffers it held.
        if (WaveOut) {
            MMRESULT Result = CloseDevice();
            if (Result != MMSYSERR_NOERROR) {
                LastResult = Result;
                throw Exception(ErrorText(Result));
            }
        }
        ReleaseBuffers();
        if (!Stream) throw Exception("no stream to play");
        Format = ReadWaveHeader();
        // Ogg and FLAC before the MPEG scan, which would read a whole such
        // file for a frame and could take a sync inside its audio for one.
        if (!Format) Format = ReadOggFlacHeader();
        if (!Format) Format = ReadMpegHeader();
        if (!Format && !Stream->ReadError().empty()) throw Exception("cannot read the file: " + Stream->ReadError());
        if (!Format) throw Exception("not a WAVE or MPEG file");
        RepeatsLeft = RepeatCount - 1;
        Queued = 0;
        // A header can claim any rate and any channel count: what no output
        // plays is refused as the device would refuse it, before anything is
        // allocated or opened for it.
        int Size = PlayableBufferSize(Format);
        if (Size == 0) {
            LastResult = WAVERR_BADFORMAT;
            throw Exception(ErrorText(WAVERR_BADFORMAT));
        }
        BufferSize = Size;
        // Less than one block is nothing a device can play: said here, for
        // the device would take it and give it back in silence.
        if (DataEnd - DataStart < Format->nBlockAlign)
            throw Exception("nothing to play: the audio data is shorter than one block");
        // The device comes before the buffers, so that a format it refuses
        // costs no memory.
        MMRESULT Result = waveOutOpen(&WaveOut, static_cast<UINT>(DeviceId), Format,
                                      reinterpret_cast<DWORD_PTR>(Window),
                                      reinterpret_cast<DWORD_PTR>(this),
                                      CALLBACK_WINDOW | WAVE_ALLOWSYNC);
        if (Result != MMSYSERR_NOERROR) {
            WaveOut = nullptr;
            LastResult = Result;
            throw Exception(ErrorText(Result));
        }
        for (int i = 0; i < BufferCount; i++) {
            Headers[i].lpData = static_cast<LPSTR>(GetMem(BufferSize));
            Headers[i].dwLoops = 1;
            Headers[i].dwUser = i;
        }
        // The device has its copy of the format.
        FreeMem(Format);
        Format = nullptr;
        Stream->SetPosition(DataStart);
        for (int i = 0; i < BufferCount; i++) FillBuffer(i);
        State = Playing;
        for (int i = 0; i < BufferCount; i++)
            if (Headers[i].dwBufferLength != 0) WriteBuffer(WaveOut, &Headers[i]);
        // Nothing reached the device, so no notification will end the playback.
        if (Queued < 1) PostMessageA(Window, WM_PLAYER_FINISH, 0, 0);
        return true;
    } catch (const Exception& E) {
        LastError = E.Message;
    } catch (...) {
        LastError = "playback could not start";
    }
    // The start failed: give back whatever it took; the reason stays in LastError.
    State = Stopped;
    FreeMem(Format);
    if (WaveOut) CloseDevice();
    if (!WaveOut) ReleaseBuffers();
    if (BeepOnError) MessageBeep(MB_ICONQUESTION);
    return false;
}

bool TWavePlayer::Stop() {
    if (State == Stopped) return false;
    // Stopped first, so that the state holds even when the device refuses.
    State = Stopped;
    // A close that fails takes the buffers back at once rather than wait for
    // the device to play them out.
    return CloseDevice() == MMSYSERR_NOERROR;
}

bool TWavePlayer::Reset() {
    // The buffers that the device returns are then neither refilled nor
    // finished with; the device stays open.
    State = Stopped;
    return waveOutReset(WaveOut) == MMSYSERR_NOERROR;
}

bool TWavePlayer::Pause() {
    switch (State) {
        case Playing:
            State = Paused;
            return waveOutPause(WaveOut) == MMSYSERR_NOERROR;
        case Paused:
            State = Playing;
            return waveOutRestart(WaveOut) == MMSYSERR_NOERROR;
        case Stopped:
            break;
    }
    return false;
}

void TWavePlayer::FillBuffer(int Index) {
    WAVEHDR& Header = Headers[Index];
    Header.dwFlags = 0;
    Int64 Remaining = DataEnd - Stream->GetPosition();
    int Count = 0;
    if (Remaining > 0) Count = Remaining < BufferSize ? static_cast<int>(Remaining) : BufferSize;
    // Once a read has failed nothing more is read: the playback ends as if the
    // data had, and ReadError says that it did not.
    if (!ReadError.empty()) Count = 0;
    int Read = Stream->Read(Header.lpData, Count);
    if (Read < Count && !Stream->ReadError().empty()) ReadError = Stream->ReadError();
    Header.dwBufferLength = static_cast<DWORD>(Read);
    // Only a prepared buffer counts as queued; a failed prepare is kept for the owner.
    if (Header.dwBufferLength != 0) {
        MMRESULT Result = waveOutPrepareHeader(WaveOut, &Header, sizeof(WAVEHDR));
        if (Result == MMSYSERR_NOERROR)
            Queued++;
        else
            KeepFailure(Result);
    }
}

void TWavePlayer::WndProc(TMessage& Message) {
    if (Message.Msg == WM_PLAYER_FINISH) {
        Message.Result = 0;
        if (State != Stopped && Queued < 1) Finish();
        return;
    }
    if (Message.Msg != MM_WOM_DONE) {
        Message.Result = DefWindowProcA(Window, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    Message.Result = 0;
    HWAVEOUT H = reinterpret_cast<HWAVEOUT>(Message.WParam);
    WAVEHDR* Header = reinterpret_cast<WAVEHDR*>(Message.LParam);
    // A notification from a device closed since, or for a header that is not
    // one of ours returned by the device, belongs to no playback of ours.
    if (!WaveOut || H != WaveOut) return;
    bool Ours = false;
    for (const WAVEHDR& Own : Headers) Ours = Ours || Header == &Own;
    if (!Ours) return;
    const DWORD Returned = WHDR_PREPARED | WHDR_DONE;
    if ((Header->dwFlags & (Returned | WHDR_INQUEUE)) != Returned) return;
    waveOutUnprepareHeader(H, Header, sizeof(WAVEHDR));
    Queued--;
    if (State == Stopped) return;  // after a Reset: the buffer just comes home
    FillBuffer(static_cast<int>(Header->dwUser));
    if (Header->dwBufferLength != 0) {
        if (!WriteBuffer(H, Header) && Queued < 1) Finish();
        return;
    }
    // The data is exhausted: rewind while looping or repeating, unless a read
    // failed, or the stream cannot go back (a pipe past the head it keeps):
    // then the data has played once, and the playback ends as it would.
    if ((Looping || RepeatsLeft > 0) && ReadError.empty() && Stream->Seek(DataStart, soBeginning) == DataStart) {
        FillBuffer(static_cast<int>(Header->dwUser));
        bool Written = WriteBuffer(H, Header);
        RepeatsLeft--;
        if (RepeatsLeft < 0) RepeatsLeft = 0;
        if (!Written && Queued < 1) Finish();
        return;
    }
    // Otherwise the last buffer to come back finishes.
    if (Queued < 1) Finish();
}

void TWavePlayer::Finish() {
    State = Stopped;
    // Asked before the reset, which moves the position back to the start.
    if (LastResult == MMSYSERR_NOERROR && ReadError.empty()) NothingPlayed = DevicePlayedNothing();
    MMRESULT Result = waveOutReset(WaveOut);
    if (Result != MMSYSERR_NOERROR) KeepFailure(Result);
    CloseDevice();
    ReleaseBuffers();
    // The callee may destroy the player: nothing of it is touched afterwards.
    if (OnDone) {
        TNotifyEvent Done = OnDone;
        Done(this);
    }
}

bool TWavePlayer::WriteBuffer(HWAVEOUT H, WAVEHDR* Header) {
    MMRESULT Result = waveOutWrite(H, Header, sizeof(WAVEHDR));
    if (Result == MMSYSERR_NOERROR) return true;
    // The buffer drops out of the ring; it must not be counted as with the device.
    if (Header->dwFlags & WHDR_PREPARED) {
        waveOutUnprepareHeader(H, Header, sizeof(WAVEHDR));
        Queued--;
    }
    // An unprepared buffer's refusal follows a failed prepare, already kept.
    if (Result != WAVERR_UNPREPARED) KeepFailure(Result);
    return false;
}

void TWavePlayer::KeepFailure(MMRESULT Result) {
    if (LastResult != MMSYSERR_NOERROR) return;
    LastResult = Result;
    LastError = ErrorText(Result);
}

MMRESULT TWavePlayer::CloseDevice() {
    if (!WaveOut) return MMSYSERR_NOERROR;
    // Buffers returned but not yet handled (after a Reset) are unprepared
    // here: their notifications will find the device closed.
    for (int i = 0; i < BufferCount; i++)
        if ((Headers[i].dwFlags & (WHDR_PREPARED | WHDR_INQUEUE)) == WHDR_PREPARED)
            waveOutUnprepareHeader(WaveOut, &Headers[i], sizeof(WAVEHDR));
    MMRESULT Result = waveOutClose(WaveOut);
    if (Result != MMSYSERR_NOERROR) {
        // The device still holds buffers: take them back at once rather than
        // wait for it to play them out.
        waveOutReset(WaveOut);
        for (int i = 0; i < BufferCount; i++) {
            Headers[i].dwBufferLength = 0;
            if (Headers[i].dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(WaveOut, &Headers[i], sizeof(WAVEHDR));
        }
        Queued = 0;
        Result = waveOutClose(WaveOut);
    }
    if (Result == MMSYSERR_NOERROR) {
        WaveOut = nullptr;
        Queued = 0;
        ReleaseBuffers();
    }
    return Result;
}

bool TWavePlayer::DevicePlayedNothing() {
    MMTIME Time{};
    Time.wType = TIME_SAMPLES;
    // A device may answer in another unit than the one asked for.
    if (waveOutGetPosition(WaveOut, &Time, sizeof Time) != MMSYSERR_NOERROR) return false;
    if (Time.wType == TIME_SAMPLES) return Time.u.sample == 0;
    if (Time.wType == TIME_BYTES) return Time.u.cb == 0;
    return false;
}

void TWavePlayer::ReleaseBuffers() {
    for (int i = 0; i < BufferCount; i++) {
        FreeMem(Headers[i].lpData);
        Headers[i].lpData = nullptr;
    }
}
