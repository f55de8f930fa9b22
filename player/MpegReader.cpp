// The MPEG audio reader: the first frame header that a stream confirms,
// described as the record of its layer, and the frames' range. The frame's
// fields and its layer's rules are MpegFrame.h's.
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
//   frames follow it, and where its frame is laid out as its layer requires
//   (MpegFrame.cpp).
// - The files that are not sound and that these rules were measured on:
//   executables and libraries (x86 code and tables full of 0xFF), TrueType
//   fonts, quiet big-endian PCM; the false streams left by the layers' rules
//   were all free format, hence free format's own limits.
#include "HeaderReaders.h"

#include <algorithm>
#include <cstring>

#include "BlockReader.h"
#include "MpegFrame.h"

namespace {

const WORD LayerFlags[4] = {0, ACM_MPEG_LAYER1, ACM_MPEG_LAYER2, ACM_MPEG_LAYER3};
const WORD ModeFlags[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                           ACM_MPEG_SINGLECHANNEL};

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
        // The last reader tried: it may pass a pipe's tag beyond the head.
        const Int64 Begin = PastId3v2Tags(File, true);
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
