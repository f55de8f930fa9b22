/*
 * Builds audio files and their headers in memory as byte strings, so that a test can choose every
 * field, and measures decoded 16-bit samples. The small writers at the top (little-endian
 * integers, raw bytes) feed the container builders: a "fmt " body goes into a chunk, the chunks
 * into a RIFF file, a packet into an Ogg page. Nothing here checks its arguments, which lets a
 * header claim what its data does not hold. The last three functions run command-line audio tools
 * through the shell instead and work on files.
 */
#include "Fixtures.h"

#include "TestFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace fixtures {

Bytes Le16(unsigned V) { return {char(V & 0xFF), char((V >> 8) & 0xFF)}; }
Bytes Le32(uint32_t V) { return Le16(V & 0xFFFF) + Le16(V >> 16); }

// Takes numbers rather than a literal, so zero bytes are kept; each value is cut to its low 8
// bits.
Bytes Raw(std::initializer_list<unsigned> Values) {
    Bytes B;
    for (unsigned V : Values) B += static_cast<char>(V);
    return B;
}

// The i >> 8 term shifts every run of 256 bytes by one, since i * 7 alone repeats after 256: byte
// 0 is Seed and byte 256 is Seed + 1. Data read from a wrong offset therefore shows.
Bytes Pattern(size_t N, unsigned Seed) {
    Bytes B(N, '\0');
    for (size_t i = 0; i < N; i++) B[i] = static_cast<char>(i * 7 + (i >> 8) + Seed);
    return B;
}

// The casts to uint8_t stop a signed char from spreading its sign over the high byte. At + 1 must
// lie inside B.
int Sample16(const Bytes& B, size_t At) { return int16_t(uint8_t(B[At]) | uint8_t(B[At + 1]) << 8); }

// Works in int, so a sample of -32768 gives 32768; an odd last byte is ignored.
int Peak16(const Bytes& B) {
    int Peak = 0;
    for (size_t i = 0; i + 1 < B.size(); i += 2) Peak = std::max(Peak, std::abs(Sample16(B, i)));
    return Peak;
}

// In decibels over the length both share, so a difference in length goes unnoticed. Identical data
// gives 200 in place of a division by zero, and so does an empty input.
double Snr(const Bytes& Got, const Bytes& Ref) {
    double Signal = 0, Error = 0;
    for (size_t I = 0; I + 1 < std::min(Got.size(), Ref.size()); I += 2) {
        const double R = Sample16(Ref, I), D = Sample16(Got, I) - R;
        Signal += R * R;
        Error += D * D;
    }
    return Error == 0 ? 200 : 10 * std::log10(Signal / Error);
}

// A negative DeclaredSize means the body's real size; any other value is written as it is, even
// where it contradicts the body. No pad byte follows an odd body.
Bytes Chunk(const Bytes& Id, const Bytes& Body, int64_t DeclaredSize) {
    return Id + Le32(static_cast<uint32_t>(DeclaredSize < 0 ? Body.size() : DeclaredSize)) + Body;
}

Bytes Fmt(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned BlockAlign, unsigned Bits) {
    return Le16(Tag) + Le16(Channels) + Le32(Rate) + Le32(Rate * BlockAlign) + Le16(BlockAlign) + Le16(Bits);
}

// PCM keeps the 16-byte form; any other tag gets a cbSize of 0, which makes 18 bytes.
Bytes PcmFmt(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned Bits) {
    Bytes F = Fmt(Tag, Channels, Rate, Channels * (Bits / 8), Bits);
    return Tag == 1 ? F : F + Le16(0);
}

// The 22 extra bytes are the valid bits (2), the speaker mask (4) and the GUID (16), whose first
// two bytes carry the format tag.
Bytes ExtensibleFmt(unsigned SubTag, unsigned Channels, uint32_t Rate, unsigned Bits, uint32_t Mask) {
    Bytes Guid = Le16(SubTag) + Raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return Fmt(0xFFFE, Channels, Rate, Channels * (Bits / 8), Bits) + Le16(22) + Le16(Bits) + Le32(Mask) + Guid;
}

Bytes Riff(std::initializer_list<Bytes> Chunks) {
    Bytes Body = "WAVE";
    for (const Bytes& C : Chunks) Body += C;
    return "RIFF" + Le32(static_cast<uint32_t>(Body.size())) + Body;
}

// The extras are whole chunks, header included; an empty one adds nothing.
Bytes Wave(const Bytes& FmtBody, const Bytes& Data, const Bytes& ExtraBefore, const Bytes& ExtraAfter) {
    return Riff({Chunk("fmt ", FmtBody), ExtraBefore, Chunk("data", Data), ExtraAfter});
}

Bytes PcmWave(const Bytes& Data, uint32_t Rate) { return Wave(Fmt(1, 2, Rate, 4, 16), Data); }

Bytes Mp3Header() { return Raw({0xFF, 0xFB, 0x90, 0x64}); }

// Length counts the header too and must not be smaller than it, or the subtraction wraps.
Bytes MpegFrames(const Bytes& Header, size_t Length, int Count) {
    Bytes Frame = Header + Bytes(Length - Header.size(), '\0');
    Bytes All;
    for (int i = 0; i < Count; i++) All += Frame;
    return All;
}

Bytes LayerOne(int Frames) {
    Bytes Out;
    uint32_t Seed = 12345;
    for (int f = 0; f < Frames; f++) {
        std::vector<bool> Bits;
        auto Put = [&](uint32_t V, int N) {
            for (int i = N - 1; i >= 0; i--) Bits.push_back((V >> i) & 1);
        };
        // Index 12 is 384 kbit/s in Layer I, so a frame takes 12 * 384000 / 48000 = 96 slots of 4
        // bytes, 384 bytes.
        Put(0xFFFFC400, 32);  // sync, MPEG-1, Layer I, no CRC, index 12, 48 kHz, stereo
        for (int sb = 0; sb < 32; sb++)
            for (int ch = 0; ch < 2; ch++) Put(sb < 4 ? 3 : 0, 4);  // allocation 3: 4-bit samples
        // Only subbands with a nonzero allocation have scale factors, hence 4 here and not 32.
        for (int sb = 0; sb < 4; sb++)
            for (int ch = 0; ch < 2; ch++) Put(20, 6);  // scale factor
        for (int s = 0; s < 12; s++)
            for (int sb = 0; sb < 4; sb++)
                for (int ch = 0; ch < 2; ch++) {
                    // The seed runs on from frame to frame but starts fixed, so frames differ
                    // while every run gives the same bytes.
                    Seed = Seed * 1103515245 + 12345;
                    Put((Seed >> 16) % 15, 4);  // never all ones
                }
        // The fields fill 32 + 256 + 48 + 384 = 720 bits; zeros bring the frame to its full 384
        // bytes.
        Bits.resize(384 * 8, false);
        for (size_t i = 0; i < Bits.size(); i += 8) {
            char C = 0;
            for (int b = 0; b < 8; b++) C = static_cast<char>((C << 1) | Bits[i + b]);
            Out += C;
        }
    }
    return Out;
}

Bytes OggPage(const Bytes& Packet, uint32_t Serial, uint64_t Granule, unsigned Type, uint32_t Sequence) {
    // A lacing value below 255 ends the packet, so the remainder is written even when it is 0: 510
    // bytes give 255, 255, 0. The count must fit one byte, which limits a packet to 65024 bytes.
    Bytes Lacing(Packet.size() / 255, '\xFF');
    Lacing += static_cast<char>(Packet.size() % 255);
    Bytes Page = Bytes("OggS") + Raw({0, Type}) + Le32(static_cast<uint32_t>(Granule)) +
                 Le32(static_cast<uint32_t>(Granule >> 32)) + Le32(Serial) + Le32(Sequence) + Le32(0) +
                 static_cast<char>(Lacing.size()) + Lacing + Packet;
    // CRC-32 of polynomial 0x04C11DB7, not reflected, over the page with its checksum field 0.
    uint32_t Crc = 0;
    for (char C : Page) {
        Crc ^= static_cast<uint32_t>(static_cast<uint8_t>(C)) << 24;
        for (int i = 0; i < 8; i++) Crc = Crc & 0x80000000 ? Crc << 1 ^ 0x04C11DB7 : Crc << 1;
    }
    // The checksum stands at offset 22, after 4 + 1 + 1 + 8 + 4 + 4 bytes.
    return Page.substr(0, 22) + Le32(Crc) + Page.substr(26);
}

Bytes VorbisId(unsigned Channels, uint32_t Rate, int32_t Upper, int32_t Nominal, int32_t Lower) {
    return Bytes("\x01vorbis") + Le32(0) + static_cast<char>(Channels) + Le32(Rate) +
           Le32(static_cast<uint32_t>(Upper)) + Le32(static_cast<uint32_t>(Nominal)) +
           Le32(static_cast<uint32_t>(Lower)) + Raw({0xB8, 0x01});
}

Bytes OpusHead(unsigned Channels, unsigned PreSkip, uint32_t InputRate) {
    return Bytes("OpusHead") + Raw({1, Channels}) + Le16(PreSkip) + Le32(InputRate) + Le16(0) + Raw({0});
}

Bytes FlacHeader(uint32_t Rate, unsigned Channels, unsigned Bits, uint64_t Samples, unsigned MinBlock,
                 unsigned MaxBlock) {
    Bytes Info = Raw({MinBlock >> 8, MinBlock & 0xFF, MaxBlock >> 8, MaxBlock & 0xFF}) + Bytes(6, '\0');
    // Packs 20 bits of rate, 3 of channels less one, 5 of bits less one and 36 of sample count.
    // 44100 Hz, stereo, 16-bit begins 0A C4 42 F0.
    Info += Raw({(Rate >> 12) & 0xFF, (Rate >> 4) & 0xFF,
                 ((Rate & 0xF) << 4) | ((Channels - 1) & 7) << 1 | ((Bits - 1) >> 4 & 1),
                 ((Bits - 1) & 0xF) << 4 | static_cast<unsigned>(Samples >> 32 & 0xF),
                 static_cast<unsigned>(Samples >> 24 & 0xFF), static_cast<unsigned>(Samples >> 16 & 0xFF),
                 static_cast<unsigned>(Samples >> 8 & 0xFF), static_cast<unsigned>(Samples & 0xFF)});
    Info += Bytes(16, '\x5A');  // the MD5 of the audio
    // 0x80 marks the last metadata block, of type 0 (STREAMINFO); its 34 bytes are 4 + 6 + 8 + 16.
    return Bytes("fLaC") + Raw({0x80, 0, 0, 34}) + Info;
}

// Head is the frame header without its CRC-8, which is appended.
Bytes FlacFrameHeader(const Bytes& Head) {
    unsigned Crc = 0;  // polynomial 0x07, from 0
    for (unsigned char C : Head) {
        Crc ^= C;
        for (int b = 0; b < 8; b++) Crc = (Crc & 0x80 ? Crc << 1 ^ 0x07 : Crc << 1) & 0xFF;
    }
    return Head + Raw({Crc});
}

// False when sox is absent or fails, as its error output is discarded.
bool WriteTone(const std::string& Path, int Rate, int Channels, double Seconds) {
    std::string Cmd = "sox -n -r " + std::to_string(Rate) + " -c " + std::to_string(Channels) + " -b 16 '" + Path +
                      "' synth " + std::to_string(Seconds) + " sine 200-3000 synth pinknoise mix gain -8 2>/dev/null";
    return testfiles::Shell(Cmd) == 0;
}

bool Encode(const std::string& Encoder, const std::string& Wav, const std::string& Out) {
    return testfiles::Shell(Encoder + " --quiet '" + Wav + "' '" + Out + "'") == 0;
}

// The samples pass through a file beside the input, which stays there. Without Gapless the
// encoder's delay and padding remain in the result; a failed run gives an empty one.
Bytes Mpg123Decode(const std::string& File, bool Gapless) {
    std::string Raw = File + ".ref";
    std::string Cmd = std::string("mpg123 -q ") + (Gapless ? "" : "--no-gapless ") + "-s '" + File + "' >'" + Raw +
                      "' 2>/dev/null";
    if (testfiles::Shell(Cmd) != 0) return {};
    return testfiles::ReadFile(Raw);
}

}  // namespace fixtures
