// The real chime binary on the real ALSA output: what reaches the device,
// what the user sees, and how it ends.
#include "e2e_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

using namespace e2e;

namespace {

// The capture PCM's device number, as chime --devices lists it.
int CaptureDevice() {
    int N = DeviceNumber("capture");
    EXPECT_GE(N, 0) << "no capture device listed";
    return N;
}

std::string Hex(int N) {
    char S[16];
    std::snprintf(S, sizeof S, "%X", static_cast<unsigned>(N));
    return S;
}

uint32_t Field(const std::string& B, size_t At, int Size) {
    uint32_t V = 0;
    for (int i = Size - 1; i >= 0; i--) V = V << 8 | static_cast<uint8_t>(B[At + i]);
    return V;
}

// G.711 expansion to 16-bit PCM.
int16_t FromAlaw(uint8_t A) {
    A ^= 0x55;
    int T = (A & 0x0F) << 4;
    int Segment = (A & 0x70) >> 4;
    if (Segment == 0) {
        T += 8;
    } else {
        T += 0x108;
        if (Segment > 1) T <<= Segment - 1;
    }
    return static_cast<int16_t>(A & 0x80 ? T : -T);
}
int16_t FromMulaw(uint8_t U) {
    U = static_cast<uint8_t>(~U);
    int T = (((U & 0x0F) << 3) + 0x84) << ((U & 0x70) >> 4);
    return static_cast<int16_t>(U & 0x80 ? 0x84 - T : T - 0x84);
}

// What reaches the output of the data range Data of a file whose "fmt "
// chunk body is Fmt. Both builds send 5.1 (mask 0x3F: FL FR FC LFE BL BR) out
// in ALSA's order, FL FR RL RR FC LFE. Every buffer holds whole sample
// frames (1/64 s of 16-bit stereo at 22050 Hz, 344.5 frames, is cut to 344),
// so the real wave-out layer (the Windows build, under Wine), which drops a
// buffer's part-frame, plays every byte too. It differs from the Linux layer
// in one way: the wave mapper expands A-law and mu-law to 16-bit PCM, where
// the Linux layer lets ALSA take them as they are: both are right, the sound
// is the same.
std::string Delivered(const std::string& Fmt, const std::string& Data) {
    uint32_t Tag = Field(Fmt, 0, 2), Channels = Field(Fmt, 2, 2);
    uint32_t Align = Field(Fmt, 12, 2), Mask = 0;
    if (Tag == 0xFFFE) {
        Mask = Field(Fmt, 20, 4);
        Tag = Field(Fmt, 24, 2);
    }
    std::string Out = Data;
    if (OnWindows() && (Tag == 6 || Tag == 7)) {
        std::string Pcm;
        for (char C : Out) {
            int16_t V = Tag == 6 ? FromAlaw(static_cast<uint8_t>(C)) : FromMulaw(static_cast<uint8_t>(C));
            Pcm += Le16(static_cast<uint16_t>(V));
        }
        return Pcm;
    }
    if (Channels == 6 && Mask == 0x3F) {
        const size_t Sample = Align / 6, Order[6] = {0, 1, 4, 5, 2, 3};
        std::string Mapped;
        for (size_t F = 0; F + Align <= Out.size(); F += Align)
            for (size_t C : Order) Mapped.append(Out, F + C * Sample, Sample);
        return Mapped;
    }
    return Out;
}

// The format the output is opened with for a file whose "fmt " chunk body
// is Fmt, as ALSA names it: the file's own, but A-law and mu-law arrive as
// 16-bit PCM on the Windows build (see Delivered).
std::string Opened(const std::string& Fmt) {
    uint32_t Tag = Field(Fmt, 0, 2), Channels = Field(Fmt, 2, 2), Rate = Field(Fmt, 4, 4), Bits = Field(Fmt, 14, 2);
    if (Tag == 0xFFFE) Tag = Field(Fmt, 24, 2);
    std::string Name = "?";
    if (Tag == 1) Name = Bits == 8 ? "U8" : Bits == 16 ? "S16_LE" : Bits == 24 ? "S24_3LE" : "S32_LE";
    if (Tag == 3) Name = Bits == 32 ? "FLOAT_LE" : "FLOAT64_LE";
    if (Tag == 6 || Tag == 7) Name = OnWindows() ? "S16_LE" : Tag == 6 ? "A_LAW" : "MU_LAW";
    return AlsaFormat(Rate, Channels, Name);
}

struct Layout {
    const char* Name;
    std::string Fmt;
    size_t FrameBytes;
};
void PrintTo(const Layout& L, std::ostream* Os) { *Os << L.Name; }

}  // namespace

class WaveLayouts : public E2eTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(WaveLayouts, CaptureEqualsTheDataRange) {
    const Layout& L = GetParam();
    // Not a whole number of buffers, so the last one is short.
    std::string Data = Noise(L.FrameBytes * 12345, 7);
    WriteFile(Dir + "/a.wav", Wave(L.Fmt, Data));
    RunResult R = RunChime({Dir + "/a.wav", "-1"}, CaptureEnv());
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(Shown(R), "");
    std::string Want = Delivered(L.Fmt, Data), Got = Heard(Want);
    EXPECT_EQ(CaptureFormat(), Opened(L.Fmt));
    ASSERT_EQ(Got.size(), Want.size());
    EXPECT_TRUE(Got == Want) << "captured bytes differ";
}

// Float data must be valid numbers: a converting layer would mangle NaNs.
std::string FloatFmt(uint16_t Channels, uint32_t Rate, uint16_t Bits) { return PcmFmt(3, Channels, Rate, Bits); }

INSTANTIATE_TEST_SUITE_P(
    Pcm, WaveLayouts,
    ::testing::Values(Layout{"u8_mono_8000", PcmFmt(1, 1, 8000, 8), 1},
                      Layout{"s16_stereo_44100", PcmFmt(1, 2, 44100, 16), 4},
                      Layout{"s16_stereo_22050", PcmFmt(1, 2, 22050, 16), 4},
                      Layout{"s24_stereo_48000", PcmFmt(1, 2, 48000, 24), 6},
                      Layout{"s32_mono_96000", PcmFmt(1, 1, 96000, 32), 4},
                      Layout{"alaw_mono_8000", PcmFmt(6, 1, 8000, 8), 1},
                      Layout{"mulaw_stereo_8000", PcmFmt(7, 2, 8000, 8), 2},
                      Layout{"extensible_s16_6ch", ExtensibleFmt(1, 6, 48000, 16, 0x3F), 12},
                      Layout{"extensible_s24_stereo", ExtensibleFmt(1, 2, 44100, 24, 0x3), 6}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(E2eTest, FloatLayoutsArriveExactly) {
    // Values in [-1, 1): every float pattern arrives as written.
    for (uint16_t Bits : {32, 64}) {
        std::string Data;
        for (int i = 0; i < 20000; i++) {
            double V = ((i * 7919) % 2000 - 1000) / 1000.0;
            if (Bits == 32) {
                float F = static_cast<float>(V);
                Data.append(reinterpret_cast<const char*>(&F), 4);
            } else {
                Data.append(reinterpret_cast<const char*>(&V), 8);
            }
        }
        std::string Fmt = Bits == 32 ? FloatFmt(2, 44100, 32) : FloatFmt(1, 22050, 64);
        WriteFile(Dir + "/f.wav", Wave(Fmt, Data));
        std::string Extensible32 = ExtensibleFmt(3, 2, 44100, 32, 0x3);
        unlink(Capture().c_str());
        RunResult R = RunChime({Dir + "/f.wav", "-1"}, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << Bits << ": " << Shown(R);
        EXPECT_EQ(CaptureFormat(), Opened(Fmt));
        EXPECT_TRUE(Heard(Delivered(Fmt, Data)) == Delivered(Fmt, Data)) << Bits << "-bit float differs";
        if (Bits == 32) {
            WriteFile(Dir + "/x.wav", Wave(Extensible32, Data));
            unlink(Capture().c_str());
            R = RunChime({Dir + "/x.wav", "-1"}, CaptureEnv());
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            EXPECT_EQ(CaptureFormat(), Opened(Extensible32));
            EXPECT_TRUE(Heard(Delivered(Extensible32, Data)) == Delivered(Extensible32, Data)) << "extensible float differs";
        }
    }
}

TEST_F(E2eTest, OnlyTheDataRangeIsPlayed) {
    std::string Data = Noise(40001, 3);
    // An odd-sized chunk is skipped by its size, unpadded; what follows the
    // data chunk is not played.
    std::string Before = Chunk("LIST", Noise(26, 5)) + Chunk("junk", Noise(7, 6));
    std::string After = Chunk("LIST", Noise(5000, 9));
    WriteFile(Dir + "/a.wav", Wave(PcmFmt(1, 1, 44100, 8), Data, Before, After));
    RunResult R = RunChime({Dir + "/a.wav", std::to_string(CaptureDevice())}, {{"ALSA_CAPTURE", CaptureTemplate()}});
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(CaptureFormat(), "44100 1 U8");
    EXPECT_TRUE(Heard(Data) == Data);
}

TEST_F(E2eTest, StreamedSizePlaysToTheEndOfTheFile) {
    // Streaming writers leave 0xFFFFFFFF as the data size.
    std::string Data = Noise(30000, 4);
    std::string File = Wave(PcmFmt(1, 2, 44100, 16), Data);
    File.replace(40, 4, Le32(0xFFFFFFFF));
    WriteFile(Dir + "/a.wav", File);
    RunResult R = RunChime({Dir + "/a.wav", "-1"}, CaptureEnv());
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(CaptureFormat(), "44100 2 S16_LE");
    EXPECT_TRUE(Heard(Data) == Data);
}

TEST_F(E2eTest, PathWordsAndDeviceNumbers) {
    mkdir((Dir + "/My  Music").c_str(), 0755);
    std::string Data = Noise(5000, 8);
    WriteFile(Dir + "/My  Music/a b.wav", Wave(PcmFmt(1, 1, 8000, 8), Data));
    WriteFile(Dir + "/one two.wav", Wave(PcmFmt(1, 1, 8000, 8), Data));
    struct Case {
        std::vector<std::string> Args;
    };
    const int N = CaptureDevice();
    const Case Cases[] = {
        {{Dir + "/My  Music/a b.wav", "$" + Hex(N)}},                  // one argument keeps both spaces
        {{Dir + "/one", "two.wav", "0x" + Hex(N)}},                    // words joined with one space
        {{"  " + Dir + "/one two.wav ", " +" + std::to_string(N) + " "}},  // both trimmed
        {{Dir + "/one", "two.wav", "-1"}},                             // the default output
        {{Dir + "/one", "two.wav", "$FFFFFFFF"}},                      // -1 too
    };
    for (const Case& C : Cases) {
        unlink(Capture().c_str());
        RunResult R = RunChime(C.Args, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << C.Args[0] << ": " << Shown(R);
        EXPECT_EQ(CaptureFormat(), "8000 1 U8") << C.Args[0];
        EXPECT_TRUE(Heard(Data) == Data) << C.Args[0];
    }
}

TEST_F(E2eTest, FailuresAreReportedOnceWithTheirExitCode) {
    WriteFile(Dir + "/text.wav", "this is not a sound file at all, just some text\n");
    // A format tag that no device and no codec knows.
    WriteFile(Dir + "/unknown.wav", Wave(PcmFmt(0x3039, 1, 8000, 8), Noise(1000)));
    WriteFile(Dir + "/ok.wav", Wave(PcmFmt(1, 1, 8000, 8), Noise(1000)));
    // MPEG frame headers with the reserved sampling-rate index: no frame
    // length follows from them, so neither is a trusted header.
    WriteFile(Dir + "/rate0.mp2", std::string("\xFF\xFD\x9C\x64", 4) + Noise(2000));
    WriteFile(Dir + "/rate0.mp3", std::string("\xFF\xFB\x9C\x64", 4) + std::string(2000, '\0'));
    mkdir((Dir + "/folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::vector<std::string> Contains;  // in the one report
        const char* Plain;                  // the Linux layer's words for the code
    };
    const char* const PlainBadFormat = "the device cannot play this format";
    // The device layer's failures: its code follows on Windows (the
    // message-shape table has the whole lines).
    const Case Cases[] = {
        {{Dir + "/missing.wav", "-1"}, 1, {"missing.wav: "}, "No such file or directory"},
        {{Dir + "/folder", "-1"}, 1, {"folder: "}, "Is a directory"},
        {{"3"}, 1, {"\"\": "}, ""},  // a single argument: the path is empty
        {{Dir + "/text.wav", "-1"}, 1, {"text.wav: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"}, ""},
        {{Dir + "/unknown.wav", "-1"}, 1, {"unknown.wav: "}, PlainBadFormat},
        {{Dir + "/rate0.mp2", "-1"}, 1, {"rate0.mp2: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"}, ""},
        {{Dir + "/rate0.mp3", "-1"}, 1, {"rate0.mp3: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"}, ""},
        {{Dir + "/ok.wav", "99"}, 2, {"no such device: 99"}, ""},
        {{Dir + "/ok.wav", "$10"}, 2, {"no such device: $10"}, ""},   // 16
        {{Dir + "/ok.wav", "-$10"}, 2, {"no such device: -$10"}, ""},  // -16, handed on as it is
        {{Dir + "/ok.wav", "12abc"}, 2, {"'12abc'"}, ""},
        {{Dir + "/ok.wav", "2147483648"}, 2, {"'2147483648'"}, ""},
        {{Dir + "/ok.wav", "$100000000"}, 2, {"'$100000000'"}, ""},
        {{Dir + "/ok.wav", "- 1"}, 2, {"'- 1'"}, ""},
        {{Dir + "/ok.wav"}, 2, {"no device given: '", "ok.wav' is a file"}, ""},  // the file name taken as the device
        {{Dir + "/ok.wav", "  "}, 2, {"no device given: '", "ok.wav' is a file"}, ""},  // a blank device
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Args.back());
        unlink(Capture().c_str());
        RunResult R = RunChime(C.Args, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << Shown(R);
        std::string Text = Reported(R);
        for (const std::string& Part : C.Contains) EXPECT_NE(Text.find(Part), std::string::npos) << Text;
        if (!OnWindows()) {
            EXPECT_NE(Text.find(C.Plain), std::string::npos) << Text;
        }
        EXPECT_EQ(ReadFile(Capture()), "");
    }
}

// No argument, or a WAVE file whose data chunk is declared empty. (A chunk
// that holds less than one block is no success: see NothingHeardIsNeverSuccess.)
TEST_F(E2eTest, NothingToPlayEndsAtOnceAndQuietly) {
    const std::string Empty = Dir + "/empty.wav";
    WriteFile(Empty, Wave(PcmFmt(1, 2, 44100, 16), ""));
    const std::vector<std::string> Cases[] = {{}, {"", ""}, {Empty, "-1"}};
    for (const auto& Args : Cases) {
        RunResult R = RunChime(Args, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
        EXPECT_EQ(ReadFile(Capture()), "");
    }
}

TEST_F(E2eTest, HelpAndDeviceList) {
    for (const char* Flag : {"--help", "-h"}) {
        RunResult R = RunChime({Flag});
        EXPECT_EQ(R.ExitCode, 0);
        std::string Text = Informed(R);
        EXPECT_EQ(Text.rfind("usage: chime [--volume=V] [--] FILE DEVICE\n", 0), 0u) << Text;
        // Wine's trace shows only the beginning of a long text.
        bool Whole = !OnWindows() || (R.Boxes.size() == 1 && !R.Boxes[0].Truncated);
        if (Whole) {
            EXPECT_NE(Text.find("3 the output failed"), std::string::npos) << Text;
            EXPECT_NE(Text.find("4 --volume's value is not a volume"), std::string::npos) << Text;
        }
    }
    RunResult R = RunChime({"--devices"});
    EXPECT_EQ(R.ExitCode, 0);
    std::string List = Informed(R);
    EXPECT_EQ(List.rfind("-1  ", 0), 0u) << List;
    if (OnWindows()) {
        // The system's default output first, then the PCMs registered for the tests.
        EXPECT_NE(List.find("\n 0  Out: default "), std::string::npos) << List;
        EXPECT_GE(DeviceNumber("null"), 1) << List;
        EXPECT_GE(DeviceNumber("capture"), 1) << List;
    } else {
        EXPECT_EQ(DeviceNumber("paced"), 0) << List;
        EXPECT_EQ(DeviceNumber("capture"), 1) << List;
        EXPECT_EQ(DeviceNumber("pacedcapture"), 2) << List;
        EXPECT_EQ(DeviceNumber("null"), 6) << List;  // what discards comes last
    }
}

// On a paced output the run lasts as long as the audio, and every sample
// is heard: the end is not cut off by the completion's reset.
TEST_F(E2eTest, PacedRunTakesTheAudiosLength) {
    if (OnWindows()) GTEST_SKIP() << "Wine's output is not paced in real time";
    if (!HavePulse()) GTEST_SKIP() << "needs PULSE_SERVER (scripts/with-pulse)";
    struct Case {
        uint32_t Rate;
        uint16_t Channels;
        size_t Frames;
    };
    for (const Case& C : {Case{44100, 2, 44100}, Case{48000, 1, 24000}, Case{44100, 2, 1323}}) {
        std::string Data = Noise(C.Frames * C.Channels * 2, C.Rate);
        WriteFile(Dir + "/a.wav", Wave(PcmFmt(1, C.Channels, C.Rate, 16), Data));
        unlink(Capture().c_str());
        RunResult R = RunChime({Dir + "/a.wav", "-1"}, CaptureEnv("pacedcapture"));
        double Length = double(C.Frames) / C.Rate;
        SCOPED_TRACE(Length);
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_GE(R.Seconds, Length);
        EXPECT_LE(R.Seconds, Length + 0.1);
        EXPECT_EQ(CaptureFormat(), AlsaFormat(C.Rate, C.Channels, "S16_LE"));
        EXPECT_TRUE(Heard(Data) == Data);
    }
}

// 16-bit stereo at 22050 Hz: 1/64 s is 344.5 frames, so a buffer of exactly
// 1/64 s would end inside a frame. Every frame must arrive at the file's
// rate with left and right in place; the two channels carry different
// signals (left rises, right falls) so that a swap shows.
TEST_F(E2eTest, StereoAt22050KeepsEveryFrameAndBothChannelsApart) {
    const size_t Frames = 22018;
    auto Left = [](size_t F) { return int(F % 30000); };
    auto Right = [](size_t F) { return -1 - int(F % 30000); };
    Bytes Data;
    for (size_t F = 0; F < Frames; F++) Data += Le16(unsigned(Left(F)) & 0xFFFF) + Le16(unsigned(Right(F)) & 0xFFFF);
    WriteFile(Dir + "/a.wav", Wave(PcmFmt(1, 2, 22050, 16), Data));
    RunResult R = RunChime({Dir + "/a.wav", "-1"}, CaptureEnv());
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(CaptureFormat(), "22050 2 S16_LE");
    std::string Got = Heard(Data);
    size_t Swapped = 0, Wrong = 0;
    for (size_t F = 0; F * 4 + 4 <= Got.size(); F++) {
        int L = Sample16(Got, F * 4), Rt = Sample16(Got, F * 4 + 2);
        if (L < 0 && Rt >= 0) Swapped++;
        else if (L != Left(F) || Rt != Right(F)) Wrong++;
    }
    EXPECT_EQ(Got.size(), Data.size()) << Got.size() / 4 << " of " << Frames << " frames arrived";
    EXPECT_EQ(Swapped, 0u) << "frames with left and right swapped";
    EXPECT_EQ(Wrong, 0u) << "frames lost or out of place";
}
