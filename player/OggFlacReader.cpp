// The Ogg and FLAC reader: an Ogg stream of Vorbis or Opus, or a native FLAC
// stream, described by a record of its registered tag, its rate, channels and
// data rate; the layer decodes it.
//
// Where its rules come from:
// - Ogg's page header (RFC 3533); Vorbis's identification header (the
//   Vorbis I reference); Opus in Ogg's "OpusHead" (RFC 7845), whose
//   granule positions count at 48 kHz after a pre-skip.
// - FLAC's "fLaC" marker and STREAMINFO block (RFC 9639), and the ID3v2 tags
//   that taggers put in front of FLAC files; for a stream that begins at a
//   frame (a cut, a broadcast taken up mid-way), the frame header and its
//   CRC-8 (RFC 9639 as well).
// - What Debian's oggenc, opusenc and flac write: the data rates that size
//   the buffers are checked against their files.
#include "HeaderReaders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "BlockReader.h"

namespace {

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

// A FLAC frame header: the sync (14 bits 1111 1111 1111 10, a reserved 0,
// the blocking strategy), the block size and rate codes, the channel
// assignment, the sample size code and a reserved 0, the frame or sample
// number coded as in UTF-8 (up to 7 bytes), the block size and the rate
// where their codes say they follow, then a CRC-8 (polynomial 0x07) of all
// before it. Without STREAMINFO, the codes that refer to it do not count.
struct TFlacFrame {
    size_t Length = 0;  // of the header; 0: none
    BYTE Strategy = 0;
    DWORD Rate = 0, Channels = 0, Bits = 0;
};

TFlacFrame FlacFrameHeader(const BYTE* P, size_t Avail) {
    TFlacFrame F;
    if (Avail < 6 || P[0] != 0xFF || (P[1] & 0xFE) != 0xF8 || (P[3] & 1) != 0) return F;
    static const DWORD Rates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    static const DWORD Depths[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    const unsigned BlockCode = P[2] >> 4, RateCode = P[2] & 0x0F, Assignment = P[3] >> 4;
    if (BlockCode == 0 || RateCode == 0 || RateCode == 15 || Assignment > 10 || Depths[(P[3] >> 1) & 7] == 0) return F;
    // The number: a first byte of 0xxxxxxx, or 11xxxxxx with as many 10xxxxxx after it as its leading ones less one.
    size_t At = 4, More = 0;
    if (P[At] >= 0x80) {
        while (More < 7 && (P[At] << (More + 1) & 0x80)) More++;
        if (More == 0 || More > 6) return F;
    }
    At++;
    for (size_t i = 0; i < More; i++, At++)
        if (At >= Avail || (P[At] & 0xC0) != 0x80) return F;
    At += BlockCode == 6 ? 1 : BlockCode == 7 ? 2 : 0;
    size_t RateBytes = RateCode == 12 ? 1 : RateCode >= 13 ? 2 : 0;
    if (At + RateBytes >= Avail) return F;
    DWORD Rate = RateCode < 12 ? Rates[RateCode] : RateCode == 12 ? P[At] * 1000u
                                                : RateCode == 13 ? static_cast<DWORD>(P[At] << 8 | P[At + 1])
                                                                 : static_cast<DWORD>(P[At] << 8 | P[At + 1]) * 10u;
    At += RateBytes;
    BYTE Crc = 0;
    for (size_t i = 0; i < At; i++) {
        Crc ^= P[i];
        for (int b = 0; b < 8; b++) Crc = static_cast<BYTE>(Crc & 0x80 ? Crc << 1 ^ 0x07 : Crc << 1);
    }
    if (Rate == 0 || Crc != P[At]) return F;
    F.Length = At + 1;
    F.Strategy = P[1] & 1;
    F.Rate = Rate;
    F.Channels = Assignment < 8 ? Assignment + 1 : 2;
    F.Bits = Depths[(P[3] >> 1) & 7];
    return F;
}

// How far the next frame's header may lie behind the first: a frame of 4096
// samples of 24-bit stereo stored verbatim, with room to spare.
const size_t FlacFrameSearch = 64 * 1024;

// A FLAC stream without "fLaC" and STREAMINFO, from its first frame on: a
// frame header there, and a second one, alike, within reach after it. A
// header alone is too likely by chance (one in 256 syncs passes its CRC-8).
WAVEFORMATEX* FlacFrameRecord(TBlockReader& File, Int64& Start) {
    Start = PastId3v2Tags(File);
    const BYTE* P = File.Peek(Start, 16);
    if (!P) return nullptr;
    const TFlacFrame First = FlacFrameHeader(P, 16);
    if (First.Length == 0) return nullptr;
    for (Int64 Pos = Start + static_cast<Int64>(First.Length); Pos < Start + Int64(FlacFrameSearch); Pos++) {
        const BYTE* Q = File.Peek(Pos, 2);
        if (!Q) return nullptr;
        if (Q[0] != 0xFF || (Q[1] & 0xFE) != 0xF8) continue;
        const BYTE* H = File.Peek(Pos, 16);
        const size_t Avail = H ? 16 : File.Size > Pos ? static_cast<size_t>(File.Size - Pos) : 0;
        if (!H) H = File.Peek(Pos, Avail);
        if (!H) return nullptr;
        const TFlacFrame Next = FlacFrameHeader(H, Avail);
        if (Next.Length != 0 && Next.Strategy == First.Strategy && Next.Rate == First.Rate &&
            Next.Channels == First.Channels && Next.Bits == First.Bits) {
            // No sample count: PCM's data rate, as for a FLAC stream that states none.
            const DWORD PerSecond = static_cast<DWORD>(First.Rate * First.Channels * ((First.Bits + 7) / 8));
            return CompressedRecord(WAVE_FORMAT_FLAC, First.Channels, First.Rate, PerSecond,
                                    static_cast<WORD>(First.Bits));
        }
    }
    return nullptr;
}

}  // namespace

WAVEFORMATEX* ReadOggFlac(TStream* Stream, TDataRange& Data) {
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
            if (!Format) Format = FlacFrameRecord(File, Start);
        }
        if (!Format) Abort();
        Data.Start = Start;
        Data.End = File.Size;
        return Format;
    } catch (...) {
        FreeMem(Format);
        return nullptr;
    }
}
