// The two header readers over files built in memory.

#include <gtest/gtest.h>

#include <memory>

#include "FakeWaveOut.h"
#include "player_support.h"
#include "user32.h"

namespace {

const Int64 Untouched = -7;  // what DataStart and DataEnd hold before a reader runs

struct ReaderCase {
    const char* Name;
    std::shared_ptr<TTestStream> File;
    bool Recognised;
    Bytes Record;  // the whole record, when recognised
    Int64 DataStart;
    Int64 DataEnd;
};

std::shared_ptr<TTestStream> File(const Bytes& B) { return std::make_shared<TTestStream>(B); }

Bytes Replace(Bytes B, size_t At, const Bytes& With) {
    std::copy(With.begin(), With.end(), B.begin() + static_cast<std::ptrdiff_t>(At));
    return B;
}

Bytes Cut(Bytes B, size_t Length) {
    B.resize(Length);
    return B;
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        user32::ResetForTests();
        fake::Device().Reset();
        Player = std::make_unique<TTestPlayer>();
        Player->DataStart = Untouched;
        Player->DataEnd = Untouched;
    }
    void TearDown() override {
        Player.reset();
        user32::ResetForTests();
    }

    void Check(const ReaderCase& C, WAVEFORMATEX* (TTestPlayer::*Reader)()) {
        SCOPED_TRACE(C.Name);
        Player->Stream = C.File.get();
        WAVEFORMATEX* Format = (Player.get()->*Reader)();
        ASSERT_EQ(Format != nullptr, C.Recognised);
        if (Format) {
            ASSERT_EQ(sizeof(WAVEFORMATEX) + Format->cbSize, C.Record.size());
            const uint8_t* P = reinterpret_cast<const uint8_t*>(Format);
            EXPECT_EQ(Bytes(P, P + C.Record.size()), C.Record);
            EXPECT_EQ(Player->DataStart, C.DataStart);
            EXPECT_EQ(Player->DataEnd, C.DataEnd);
            FreeMem(Format);
        }
    }

    std::unique_ptr<TTestPlayer> Player;
};

// --- RIFF WAVE ---

const Bytes Fmt16 = Fmt(WAVE_FORMAT_PCM, 2, 44100, 4, 16);
const Bytes PcmRecord = Fmt16 + Le16(0);
const Bytes Data100 = Pattern(100);

std::shared_ptr<TTestStream> ChunkPast2GiB() {
    // A "LIST" of 2^31 bytes: a signed size would walk back; this one lands on "data".
    auto F = std::make_shared<TTestStream>(Int64(0x80000000) + 44 + 108);
    F->Place(0, Riff({Chunk("fmt ", Fmt16)}) + Bytes("LIST") + Le32(0x80000000));
    F->Place(Int64(0x80000000) + 44, Chunk("data", Data100));
    return F;
}

const Bytes Adpcm = Fmt(0x0011, 1, 8000, 256, 4) + Le16(2) + Le16(505);

const ReaderCase WaveCases[] = {
    {"canonical PCM", File(PcmWave(Data100)), true, PcmRecord, 44, 144},
    {"PCM fmt of 18 bytes: 36-37 ignored",
     File(Riff({Chunk("fmt ", Fmt16 + Le16(5)), Chunk("data", Data100)})), true, PcmRecord, 46, 146},
    {"LIST and fact skipped",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", Pattern(10)), Chunk("fact", Le32(9)),
                Chunk("data", Data100)})),
     true, PcmRecord, 74, 174},
    {"non-PCM takes 18 + cbSize", File(Riff({Chunk("fmt ", Adpcm), Chunk("data", Data100)})), true, Adpcm,
     48, 148},
    {"odd chunk skipped unpadded",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("junk", Pattern(3)), Chunk("data", Data100)})), true,
     PcmRecord, 55, 155},
    {"not RIFF but WAVE at 8", File(Replace(PcmWave(Data100), 0, Bytes("XYZW"))), true, PcmRecord, 44, 144},
    {"data size 0", File(PcmWave({})), true, PcmRecord, 44, 44},
    {"data size past 2^31 does not wrap",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("data", Data100, 0x80000000 - 44)})), true, PcmRecord, 44,
     0x80000000},
    {"data size 0xFFFFFFFF (streamed)",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("data", Data100, 0xFFFFFFFF)})), true, PcmRecord, 44,
     44 + Int64(0xFFFFFFFF)},
    {"chunk of 2^31 bytes walks forward", ChunkPast2GiB(), true, PcmRecord, Int64(0x80000000) + 52,
     Int64(0x80000000) + 152},
    {"lower-case wave", File(Replace(PcmWave(Data100), 8, Bytes("wave"))), false, {}, 0, 0},
    {"shorter than 38 bytes", File(Cut(PcmWave(Data100), 37)), false, {}, 0, 0},
    {"cbSize tail cut short",
     File(Cut(Riff({Chunk("fmt ", Fmt(0x0011, 1, 8000, 256, 4) + Le16(10) + Pattern(10))}), 42)), false,
     {}, 0, 0},
    {"no data chunk", File(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", Pattern(20))})), false, {}, 0, 0},
    {"chunk header cut short", File(Cut(PcmWave(Data100), 40)), false, {}, 0, 0},
    // Taken as signed, these would step back onto a header already read.
    {"chunk size 2^32 - 8",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", {}, 0xFFFFFFF8), Chunk("data", Data100)})), false, {},
     0, 0},
    {"fmt size wrapping to 0", File(Riff({Chunk("fmt ", Fmt16, 0xFFFFFFEC), Chunk("data", Data100)})),
     false, {}, 0, 0},
};

TEST_F(ReaderTest, WaveHeaders) {
    for (const ReaderCase& C : WaveCases) {
        Player->DataStart = Untouched;
        Player->DataEnd = Untouched;
        Check(C, &TTestPlayer::ReadWaveHeader);
        if (!C.Recognised) {
            EXPECT_EQ(Player->DataStart, Untouched) << C.Name;
            EXPECT_EQ(Player->DataEnd, Untouched) << C.Name;
        }
    }
}

// --- MPEG audio ---


Bytes Mp3Record(unsigned Channels, uint32_t Rate, uint32_t AvgBytes, uint32_t Flags, unsigned BlockSize) {
    return Le16(WAVE_FORMAT_MPEGLAYER3) + Le16(Channels) + Le32(Rate) + Le32(AvgBytes) + Le16(1) + Le16(0) +
           Le16(12) + Le16(MPEGLAYER3_ID_MPEG) + Le32(Flags) + Le16(BlockSize) + Le16(1) + Le16(1393);
}

Bytes Mpeg1Record(unsigned Channels, uint32_t Rate, uint32_t Kbits, unsigned Layer, unsigned Mode,
                  unsigned Emphasis) {
    return Le16(WAVE_FORMAT_MPEG) + Le16(Channels) + Le32(Rate) + Le32(Kbits * 1000 / 8) + Le16(1) + Le16(0) +
           Le16(22) + Le16(Layer) + Le32(Kbits * 1000) + Le16(Mode) + Le16(0) + Le16(Emphasis) +
           Le16(ACM_MPEG_ID_MPEG1) + Le32(0) + Le32(0);
}

const Bytes Mp3Default = Mp3Record(2, 44100, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 417);

Bytes Frame(Bytes Header) { return Header + Bytes(96, 0); }
Bytes At(size_t Offset, const Bytes& Header) { return Bytes(Offset, 0) + Header; }
Bytes Repeat(const Bytes& B, int Times) {
    Bytes R;
    for (int i = 0; i < Times; i++) R.insert(R.end(), B.begin(), B.end());
    return R;
}

std::shared_ptr<TTestStream> HugeMp3() {
    auto F = std::make_shared<TTestStream>(Int64(5) << 30);
    F->Place(0, Mp3Header());
    return F;
}

const ReaderCase MpegCases[] = {
    {"Layer III at 0", File(Frame(Mp3Header())), true, Mp3Default, 0, 100},
    {"padding bit", File(Frame(Raw({0xFF, 0xFB, 0x92, 0x64}))), true,
     Mp3Record(2, 44100, 16000, MPEGLAYER3_FLAG_PADDING_ON, 417), 0, 100},
    {"single channel Layer III", File(Frame(Raw({0xFF, 0xFB, 0x90, 0xC4}))), true,
     Mp3Record(1, 44100, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 417), 0, 100},
    {"48000 Hz", File(Frame(Raw({0xFF, 0xFB, 0x94, 0x64}))), true,
     Mp3Record(2, 48000, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 384), 0, 100},
    {"32000 Hz, 320 kbit/s", File(Frame(Raw({0xFF, 0xFB, 0xE8, 0x64}))), true,
     Mp3Record(2, 32000, 40000, MPEGLAYER3_FLAG_PADDING_OFF, 1440), 0, 100},
    {"free format", File(Frame(Raw({0xFF, 0xFB, 0x00, 0x64}))), true,
     Mp3Record(2, 44100, 0, MPEGLAYER3_FLAG_PADDING_OFF, 0), 0, 100},
    {"bit-rate index 15", File(Frame(Raw({0xFF, 0xFB, 0xF0, 0x64}))), true,
     Mp3Record(2, 44100, 0, MPEGLAYER3_FLAG_PADDING_OFF, 0), 0, 100},
    {"MPEG-2 told with MPEG-1 rates", File(Frame(Raw({0xFF, 0xF3, 0x90, 0x64}))), true, Mp3Default, 0, 100},
    {"Layer II", File(Frame(Raw({0xFF, 0xFD, 0x90, 0x64}))), true,
     Mpeg1Record(2, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_JOINTSTEREO, 1), 0, 100},
    {"Layer I", File(Frame(Raw({0xFF, 0xFF, 0x90, 0x64}))), true,
     Mpeg1Record(2, 44100, 288, ACM_MPEG_LAYER1, ACM_MPEG_JOINTSTEREO, 1), 0, 100},
    {"single channel Layer II", File(Frame(Raw({0xFF, 0xFD, 0x90, 0xC4}))), true,
     Mpeg1Record(1, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_SINGLECHANNEL, 1), 0, 100},
    {"dual channel, emphasis 3", File(Frame(Raw({0xFF, 0xFD, 0x90, 0x87}))), true,
     Mpeg1Record(2, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_DUALCHANNEL, 4), 0, 100},
    {"stereo", File(Frame(Raw({0xFF, 0xFD, 0x90, 0x24}))), true,
     Mpeg1Record(2, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_STEREO, 1), 0, 100},
    {"reserved rate, Layer II", File(Frame(Raw({0xFF, 0xFD, 0x9C, 0x64}))), true,
     Mpeg1Record(2, 0, 160, ACM_MPEG_LAYER2, ACM_MPEG_JOINTSTEREO, 1), 0, 100},
    {"reserved rate, Layer III", File(Frame(Raw({0xFF, 0xFB, 0x9C, 0x64}))), false, {}, 0, 0},
    {"layer 0 and MPEG-2.5 syncs skipped",
     File(Raw({0xFF, 0xF0, 0xFF, 0xF1, 0xFF, 0xF8, 0xFF, 0xF9, 0xFF, 0xE2, 0xFF, 0xEF, 0x00}) + Frame(Mp3Header())),
     true, Mp3Default, 13, 113},
    {"header at 4092, in the first block", File(At(4092, Mp3Header())), true, Mp3Default, 4092, 4096},
    {"header at 4093", File(At(4093, Mp3Header())), true, Mp3Default, 4093, 4097},
    {"header at 4094, across blocks", File(At(4094, Mp3Header())), true, Mp3Default, 4094, 4098},
    {"header at 4095, only 0xFF in the first block", File(At(4095, Mp3Header()) + Bytes(5000, 0)), true,
     Mp3Default, 4095, 9099},
    {"header in a third block", File(At(9000, Mp3Header())), true, Mp3Default, 9000, 9004},
    {"header in the last four bytes", File(At(10, Mp3Header())), true, Mp3Default, 10, 14},
    {"the header alone", File(Mp3Header()), true, Mp3Default, 0, 4},
    {"the first pair, inside a tag",
     File(Bytes("ID3") + Raw({3, 0, 0, 0, 0, 0, 10}) + Mp3Header() + Bytes(6, 0) + Frame(Raw({0xFF, 0xFD, 0x90, 0x64}))),
     true, Mp3Default, 10, 120},
    {"DataEnd of a 5 GiB file", HugeMp3(), true, Mp3Default, 0, Int64(5) << 30},
    {"empty file", File({}), false, {}, 0, 0},
    {"three bytes of a header", File(Raw({0xFF, 0xFB, 0x90})), false, {}, 0, 0},
    {"10000 bytes of layer-0 syncs", File(Repeat(Raw({0xFF, 0xF9}), 5000)), false, {}, 0, 0},
};

TEST_F(ReaderTest, MpegHeaders) {
    for (const ReaderCase& C : MpegCases) Check(C, &TTestPlayer::ReadMpegHeader);
}

}  // namespace
