// IMA ADPCM, Microsoft ADPCM and GSM 6.10 WAVE files through the real binary,
// at the block sizes that common writers use, against sox's decoding of the
// same file.
#include "e2e_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace e2e;

namespace {

const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kImaIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One 4-bit IMA ADPCM code for Sample, updating the predictor and index.
int ImaCode(int Sample, int& Predictor, int& Index) {
    int Step = kImaSteps[Index], Diff = Sample - Predictor, Code = 0;
    if (Diff < 0) {
        Code = 8;
        Diff = -Diff;
    }
    int Delta = Step >> 3;
    for (int Bit = 4; Bit > 0; Bit >>= 1, Step >>= 1)
        if (Diff >= Step) {
            Code |= Bit;
            Diff -= Step;
            Delta += Step;
        }
    Predictor = std::clamp(Predictor + (Code & 8 ? -Delta : Delta), -32768, 32767);
    Index = std::clamp(Index + kImaIndexStep[Code & 7], 0, 88);
    return Code;
}

// Mono IMA ADPCM of In in blocks of BlockBytes, with its "fmt " and "fact"
// chunks. sox writes 256 bytes per channel at any rate; the system's own
// encoder writes 1024-byte blocks for 44.1 kHz mono, so those are made here.
Bytes ImaMonoWave(const std::vector<int16_t>& In, uint32_t Rate, size_t BlockBytes) {
    const size_t PerBlock = (BlockBytes - 4) * 2 + 1;
    Bytes Data;
    int Index = 0;
    for (size_t At = 0; At < In.size(); At += PerBlock) {
        auto S = [&](size_t I) { return At + I < In.size() ? In[At + I] : 0; };
        int Predictor = S(0);
        Data += Le16(unsigned(Predictor) & 0xFFFF) + Raw({unsigned(Index), 0});
        for (size_t I = 1; I < PerBlock; I += 2) {
            int Low = ImaCode(S(I), Predictor, Index);
            int High = ImaCode(S(I + 1), Predictor, Index);
            Data += char(Low | High << 4);
        }
    }
    const uint32_t Blocks = uint32_t(Data.size() / BlockBytes);
    Bytes Fmt = fixtures::Fmt(0x11, 1, Rate, unsigned(BlockBytes), 4) + Le16(2) + Le16(unsigned(PerBlock));
    Fmt.replace(8, 4, Le32(uint32_t(uint64_t(Rate) * BlockBytes / PerBlock)));
    return Wave(Fmt, Data, Chunk("fact", Le32(Blocks * uint32_t(PerBlock))));
}

// Two seconds whose channels differ, so that a swap shows: a sweep on the
// left, a steady tone on the right, both with some noise.
std::vector<int16_t> Music(uint32_t Rate, unsigned Channels) {
    std::vector<int16_t> Out;
    const Bytes Hiss = Pattern(4 * Rate * Channels, 5);
    double Phase = 0;
    for (uint32_t I = 0; I < 2 * Rate; I++) {
        double T = double(I) / Rate;
        Phase += 2 * M_PI * (200 + 1400 * T) / Rate;
        for (unsigned C = 0; C < Channels; C++) {
            double V = C == 0 ? 9000 * std::sin(Phase) : 7000 * std::sin(2 * M_PI * 660 * T);
            Out.push_back(int16_t(V + Sample16(Hiss, 2 * (size_t(I) * Channels + C)) / 32));
        }
    }
    return Out;
}

// The 16-bit samples of raw PCM bytes.
std::vector<int> Samples(const Bytes& B) {
    std::vector<int> Out;
    for (size_t At = 0; At + 1 < B.size(); At += 2) Out.push_back(Sample16(B, At));
    return Out;
}

}  // namespace

class AdpcmTest : public E2eTest {
protected:
    // A 16-bit PCM WAVE file of Music(), for sox to encode.
    std::string Pcm(uint32_t Rate, unsigned Channels) {
        Bytes Data;
        for (int16_t S : Music(Rate, Channels)) Data += Le16(unsigned(S) & 0xFFFF);
        std::string Path = Dir + "/src-" + std::to_string(Rate) + "-" + std::to_string(Channels) + ".wav";
        WriteFile(Path, Wave(PcmFmt(1, Channels, Rate, 16), Data));
        return Path;
    }
    Bytes SoxDecode(const std::string& File) {
        std::string Raw = File + ".ref";
        EXPECT_EQ(Shell("sox '" + File + "' -t raw -e signed -b 16 '" + Raw + "' 2>/dev/null"), 0);
        return ReadFile(Raw);
    }
};

TEST_F(AdpcmTest, DecodedAsSoxDecodesThem) {
    enum Writer { Sox, Sndfile, Here };
    struct Case {
        unsigned Tag;
        uint32_t Rate;
        unsigned Channels, BlockBytes;
        Writer By;
        // The samples at the start of every block that its header holds
        // whole; Windows' MS ADPCM decoder agrees with sox on those only.
        unsigned HeaderSamples;
    };
    // The block sizes of the common writers: sox scales MS ADPCM blocks
    // with the rate and writes 256 bytes per channel of IMA ADPCM;
    // libsndfile's writer (sndfile-convert) 256 to 2048 bytes by rate and
    // channels; the system's own encoder 1024 bytes for 44.1 kHz mono.
    const Case Cases[] = {
        {0x11, 11025, 1, 256, Sox, 1},      {0x11, 22050, 2, 512, Sox, 1},      {0x11, 44100, 1, 1024, Here, 1},
        {0x11, 22050, 1, 512, Sndfile, 1},  {0x11, 44100, 2, 2048, Sndfile, 1}, {0x02, 8000, 1, 256, Sox, 2},
        {0x02, 22050, 2, 1024, Sox, 2},     {0x02, 44100, 2, 2048, Sox, 2},     {0x02, 22050, 1, 512, Sndfile, 2},
        {0x02, 8000, 2, 512, Sndfile, 2},
        // 2048-byte blocks at 48 kHz: alignment times rate would ask for
        // eleven buffers of 1.5 MB.
        {0x02, 48000, 2, 2048, Sox, 2},
        // GSM's filters run on from block to block: a decoder that started
        // them afresh would differ from the second block on.
        {0x31, 8000, 1, 65, Sox, 0},        {0x31, 8000, 1, 65, Sndfile, 0},
    };
    for (const Case& C : Cases) {
        const char* Codec = C.Tag == 0x11 ? "ima-adpcm" : C.Tag == 0x02 ? "ms-adpcm" : "gsm610";
        const std::string Name = std::string(Codec) + "-" + std::to_string(C.Rate) + "-" +
                                 std::to_string(C.Channels) + "-" + std::to_string(C.BlockBytes) +
                                 (C.By == Sox ? "-sox" : C.By == Sndfile ? "-sndfile" : "") + ".wav";
        SCOPED_TRACE(Name);
        const std::string File = Dir + "/" + Name;
        if (C.By == Sox) {
            const std::string Encoding = C.Tag == 0x31 ? "gsm-full-rate" : Codec;
            ASSERT_EQ(Shell("sox '" + Pcm(C.Rate, C.Channels) + "' -e " + Encoding + " '" + File + "'"), 0);
        } else if (C.By == Sndfile) {
            ASSERT_EQ(Shell("sndfile-convert -" + std::string(Codec) + " '" + Pcm(C.Rate, C.Channels) + "' '" + File +
                            "' >/dev/null"),
                      0);
        } else {
            WriteFile(File, ImaMonoWave(Music(C.Rate, C.Channels), C.Rate, C.BlockBytes));
        }
        const Bytes Head = ReadFile(File).substr(20, 16);
        ASSERT_EQ(Head.substr(0, 2), Le16(C.Tag));
        ASSERT_EQ(Head.substr(12, 2), Le16(C.BlockBytes)) << "not the block size meant";
        const unsigned PerBlock = unsigned(uint8_t(ReadFile(File)[38]) | uint8_t(ReadFile(File)[39]) << 8);

        const Bytes Decoded = SoxDecode(File);
        const std::vector<int> Ref = Samples(Decoded);
        ASSERT_GT(Ref.size(), C.Rate);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, "-1"}, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
        EXPECT_EQ(CaptureFormat(), AlsaFormat(C.Rate, C.Channels, "S16_LE"));
        const std::vector<int> Got = Samples(Heard(Decoded, 256));
        ASSERT_EQ(Got.size(), Ref.size()) << "frames: " << Got.size() / C.Channels << " of " << Ref.size() / C.Channels;
        size_t Differ = 0, First = Ref.size();
        for (size_t I = 0; I < Ref.size(); I++)
            if (Got[I] != Ref[I] && Differ++ == 0) First = I;
        if (!OnWindows()) {
            EXPECT_EQ(Differ, 0u) << "samples that differ from sox's, the first at frame " << First / C.Channels;
            continue;
        }

        // Windows' own MS ADPCM decoder rounds its steps otherwise than sox:
        // the block headers' samples are exact, so every block is in its
        // place and every channel too, and in between the audio differs by
        // far less than the codec's own error.
        size_t HeaderMisses = 0;
        double Signal = 0, Error = 0;
        for (size_t I = 0; I < Ref.size(); I++) {
            size_t InBlock = I / C.Channels % PerBlock;
            if (InBlock < C.HeaderSamples && Got[I] != Ref[I]) HeaderMisses++;
            Signal += double(Ref[I]) * Ref[I];
            Error += double(Got[I] - Ref[I]) * (Got[I] - Ref[I]);
        }
        EXPECT_EQ(HeaderMisses, 0u) << "block header samples that differ";
        const double Snr = Error == 0 ? 200 : 10 * std::log10(Signal / Error);
        EXPECT_GE(Snr, C.Tag == 0x02 ? 30 : 200) << "dB between the capture and sox's decoding";
    }
}

// Blocks that make no sense (random bytes: a step index or a predictor out
// of range) play as whatever the decoder makes of them, without a word; the
// run ends as usual, the block of silence in front of them heard.
TEST_F(AdpcmTest, BrokenBlocksPlayQuietly) {
    const Bytes Ima = fixtures::Fmt(0x11, 2, 22050, 512, 4) + Le16(2) + Le16(505);
    const Bytes Coefficients = Le16(256) + Le16(0) + Le16(512) + Le16(0xFF00) + Le16(0) + Le16(0) + Le16(192) +
                               Le16(64) + Le16(240) + Le16(0) + Le16(460) + Le16(0xFF30) + Le16(392) + Le16(0xFF18);
    const Bytes Ms = fixtures::Fmt(0x02, 2, 22050, 1024, 4) + Le16(32) + Le16(1012) + Le16(7) + Coefficients;
    for (const Bytes& Fmt : {Ima, Ms}) {
        SCOPED_TRACE(Fmt[0] == 0x11 ? "IMA ADPCM" : "MS ADPCM");
        const size_t Align = Fmt[12] | Fmt[13] << 8;
        WriteFile(Dir + "/broken.wav", Wave(Fmt, std::string(Align, '\0') + Noise(40 * 1024 + 77, 11)));
        unlink(Capture().c_str());
        RunResult R = RunChime({Dir + "/broken.wav", "-1"}, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
    }
}
