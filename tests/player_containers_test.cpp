// The readers of AIFF and AIFF-C, Sun AU, CAF, Wave64 and RIFX over files
// built in memory: the record each makes, the data range, and the words of
// a refusal.

#include <gtest/gtest.h>

#include "player_reader_fixture.h"

namespace {

// Big-endian writers: the high byte goes first, so 44100 (0xAC44) becomes AC 44. Be32 and Be64
// split the value in half and lean on this one, so its masks also cut anything above 16 bits.
Bytes Be16(unsigned V) { return Raw({(V >> 8) & 0xFF, V & 0xFF}); }
Bytes Be32(uint32_t V) { return Be16(V >> 16) + Be16(V & 0xFFFF); }
Bytes Be64(uint64_t V) { return Be32(uint32_t(V >> 32)) + Be32(uint32_t(V)); }
// The low half goes first here, the reverse of Be64.
Bytes Le64(uint64_t V) { return Le32(uint32_t(V)) + Le32(uint32_t(V >> 32)); }
// The size counts Body alone, without the 8-byte head. No pad byte follows an odd Body, so callers
// pass bodies of even length to keep the next chunk where a reader looks for it.
Bytes BeChunk(const char* Id, const Bytes& Body) { return Bytes(Id) + Be32(uint32_t(Body.size())) + Body; }

// 44100 and 8000 as 80-bit extended floats.
const Bytes Rate44100 = Raw({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
// The exponent 0x400B less the bias 16383 is 12, and the mantissa's top 16 bits are 0xFA00 = 64000
// in units of 2^-15: 64000 / 2^15 * 2^12 = 8000.
const Bytes Rate8000 = Raw({0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});

// A compression code turns the form into AIFC and lengthens COMM from 18 to 24 bytes: the
// four-character code, then an empty name with its pad byte. The 100 sample frames match the 400
// sample bytes for 16-bit stereo; other layouts keep the same count. The 8 zeros that open SSND
// are its offset and block size.
Bytes Aiff(unsigned Channels, unsigned Bits, const Bytes& Rate, const char* Compression = nullptr) {
    Bytes Comm = Be16(Channels) + Be32(100) + Be16(Bits) + Rate;
    if (Compression) Comm += Bytes(Compression) + Raw({0, 0});
    const Bytes Body = Bytes(Compression ? "AIFC" : "AIFF") + BeChunk("COMM", Comm) + BeChunk("SSND", Bytes(8, 0) + Pattern(400));
    return Bytes("FORM") + Be32(uint32_t(Body.size())) + Body;
}

// The header written is 24 bytes long whatever HeaderSize says, so a larger value makes a header
// that claims more than the file holds. The data size 0xFFFFFFFF is AU's mark for an unknown
// length, which leaves the end of the data to the file's size.
Bytes Au(uint32_t Encoding, uint32_t Rate, uint32_t Channels, uint32_t HeaderSize = 24) {
    return Bytes(".snd") + Be32(HeaderSize) + Be32(0xFFFFFFFF) + Be32(Encoding) + Be32(Rate) + Be32(Channels) +
           Pattern(400);
}

Bytes Caf(const char* Format, double Rate, uint32_t Flags, uint32_t Channels, uint32_t Bits) {
    uint64_t RateBits = 0;
    // CAF stores the rate as a big-endian double. Copying its bits into an integer lets Be64 order
    // the bytes; a cast would convert the value instead.
    std::memcpy(&RateBits, &Rate, sizeof Rate);
    const Bytes Desc = Be64(RateBits) + Bytes(Format) + Be32(Flags) + Be32(Channels * Bits / 8) + Be32(1) +
                       Be32(Channels) + Be32(Bits);
    // A data size of -1 is allowed for the last chunk of a CAF file and means that it runs to the
    // end.
    return Bytes("caff") + Be16(1) + Be16(0) + Bytes("desc") + Be64(Desc.size()) + Desc + Bytes("data") +
           Be64(~uint64_t(0)) + Pattern(400);
}

// Written out in full because its last 12 bytes differ from the tail that W64Guid appends.
const Bytes W64Riff = Raw({'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0});
Bytes W64Guid(const char* Id) {
    return Bytes(Id) + Raw({0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
}
// Chunks of Wave64: a GUID, a size that counts the 24-byte header, padding to 8 bytes.
Bytes W64Chunk(const char* Id, const Bytes& Body) {
    // The stated size leaves the padding out: a body of 100 bytes states 124 and is followed by 4
    // zeros. The outer % 8 keeps a body that is already aligned from gaining 8 more.
    return W64Guid(Id) + Le64(Body.size() + 24) + Body + Bytes((8 - Body.size() % 8) % 8, 0);
}
Bytes Wave64(const Bytes& Fmt, const Bytes& Data) {
    // The "wave" GUID has no size of its own, so the first chunk starts at 16 + 8 + 16 = 40, the
    // offset from which the expected data range is counted.
    const Bytes Body = W64Guid("wave") + W64Chunk("fmt ", Fmt) + W64Chunk("data", Data);
    return W64Riff + Le64(Body.size() + 24) + Body;
}

Bytes Rifx(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned Bits) {
    const Bytes Fmt = Be16(Tag) + Be16(Channels) + Be32(Rate) + Be32(Rate * Channels * Bits / 8) +
                      Be16(Channels * Bits / 8) + Be16(Bits);
    const Bytes Body = Bytes("WAVE") + BeChunk("fmt ", Fmt) + BeChunk("data", Pattern(400));
    return Bytes("RIFX") + Be32(uint32_t(Body.size())) + Body;
}

// The record of a whole stream: tag, channels, rate, the PCM data rate, a
// block of 1, the bits, then the stream's length.
Bytes Whole(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned Bits, size_t Length) {
    // Bits are rounded up to whole bytes: 16-bit stereo at 44100 Hz gives 44100 * 2 * 2 = 176400
    // bytes a second. The 8 before the length is the size of the extra data, which is the 64-bit
    // length itself.
    return Le16(Tag) + Le16(Channels) + Le32(Rate) + Le32(Rate * Channels * ((Bits + 7) / 8)) + Le16(1) +
           Le16(Bits) + Le16(8) + Le64(Length);
}

TEST_F(ReaderTest, ContainersAreDescribed) {
    // The files are built before the table because their sizes appear in the expected records and
    // ranges.
    const Bytes Stereo = Aiff(2, 16, Rate44100), Mono = Aiff(1, 8, Rate8000, "ulaw");
    const Bytes Sowt = Aiff(2, 16, Rate44100, "sowt"), AuFile = Au(3, 22050, 2), Float = Au(6, 48000, 1);
    const Bytes Caf16 = Caf("lpcm", 44100, 2, 2, 16), CafLaw = Caf("alaw", 8000, 0, 1, 8);
    const Bytes Rifx16 = Rifx(1, 2, 22050, 16), W64 = Wave64(Fmt16, Data100);
    // Apart from Wave64, a recognised file is expected to be handed on whole, header included:
    // 16-bit stereo AIFF gives the range 0 to 454. The last two rows resemble a known format but
    // are not one, so they expect no record.
    const ReaderCase Cases[] = {
        {"AIFF", File(Stereo), true, Whole(WAVE_FORMAT_CHIME_AIFF, 2, 44100, 16, Stereo.size()), 0,
         Int64(Stereo.size())},
        {"AIFF-C, mu-law", File(Mono), true, Whole(WAVE_FORMAT_CHIME_AIFF, 1, 8000, 8, Mono.size()), 0,
         Int64(Mono.size())},
        {"AIFF-C, little-endian", File(Sowt), true, Whole(WAVE_FORMAT_CHIME_AIFF, 2, 44100, 16, Sowt.size()), 0,
         Int64(Sowt.size())},
        {"AU, 16-bit", File(AuFile), true, Whole(WAVE_FORMAT_CHIME_AU, 2, 22050, 16, AuFile.size()), 0,
         Int64(AuFile.size())},
        {"AU, float", File(Float), true, Whole(WAVE_FORMAT_CHIME_AU, 1, 48000, 32, Float.size()), 0,
         Int64(Float.size())},
        {"CAF, 16-bit little-endian", File(Caf16), true, Whole(WAVE_FORMAT_CHIME_CAF, 2, 44100, 16, Caf16.size()), 0,
         Int64(Caf16.size())},
        {"CAF, A-law", File(CafLaw), true, Whole(WAVE_FORMAT_CHIME_CAF, 1, 8000, 8, CafLaw.size()), 0,
         Int64(CafLaw.size())},
        {"RIFX", File(Rifx16), true, Whole(WAVE_FORMAT_CHIME_RIFX, 2, 22050, 16, Rifx16.size()), 0,
         Int64(Rifx16.size())},
        // Wave64's record is WAVE's; its data is the "data" chunk's body.
        {"Wave64", File(W64), true, Fmt16 + Le16(0), 40 + 24 + 16 + 24, 40 + 24 + 16 + 24 + 100},
        {"FORM of another kind", File(Bytes("FORM") + Be32(4) + Bytes("8SVX")), false, {}, 0, 0},
        {"a Wave64 head without the wave GUID", File(W64Riff + Le64(40) + W64Guid("WAVE")), false, {}, 0, 0},
    };
    for (const ReaderCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // All cases share one Player, so words left by an earlier case would spoil the check
        // below. That check holds for the unrecognised rows too: a file of some other kind is
        // passed over in silence, not refused.
        Player->Refusal = "";
        Check(C, &TTestPlayer::ReadContainers);
        EXPECT_EQ(Player->Refusal, "");
    }
}

// A header of one of these formats that the layer cannot use: refused, in
// words that name the format, and the data range is left as it was.
TEST_F(ReaderTest, UnusableContainersAreNamed) {
    const struct {
        const char* Name;
        Bytes File;
        const char* Words;
    } Cases[] = {
        {"AIFF-C of IMA ADPCM", Aiff(1, 16, Rate8000, "ima4"), "an AIFF-C file compressed as 'ima4', which chime does not play"},
        {"AIFF without its samples", Bytes("FORM") + Be32(30) + Bytes("AIFF") + BeChunk("COMM", Be16(1) + Be32(1) + Be16(16) + Rate8000),
         "an AIFF file without the chunks that describe its sound"},
        {"AIFF of 0 channels", Aiff(0, 16, Rate8000), "an AIFF file whose header states no channels, rate or sample size"},
        {"AU of G.721", Au(23, 8000, 1), "a Sun AU file of encoding 23, which chime does not play"},
        {"AU whose header claims more than the file", Au(3, 8000, 1, 100000), "a Sun AU file whose header claims 100000 bytes"},
        {"CAF of AAC", Caf("aac ", 44100, 0, 2, 0), "a CAF file of format 'aac ', which chime does not play"},
        {"CAF of no rate", Caf("lpcm", 0, 0, 2, 16), "a CAF file whose description states no rate or sample size"},
        {"RIFX of IMA ADPCM", Rifx(0x11, 1, 8000, 4), "a RIFX file of format tag 17, which chime does not play"},
        {"Wave64 without its format", W64Riff + Le64(64) + W64Guid("wave") + W64Chunk("data", Data100),
         "a Wave64 file without a format chunk before its data"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTestStream Stream(C.File);
        Player->Stream = &Stream;
        Player->Refusal = "";
        // A known value in both ends makes any write to them show, even one made before the reader
        // gave up.
        Player->DataStart = Player->DataEnd = Untouched;
        EXPECT_EQ(Player->ReadContainers(), nullptr);
        EXPECT_EQ(Player->Refusal, C.Words);
        EXPECT_EQ(Player->DataStart, Untouched);
        EXPECT_EQ(Player->DataEnd, Untouched);
    }
}

}  // namespace
