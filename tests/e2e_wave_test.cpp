// The real chime binary on the real ALSA output: what reaches the device,
// what the user sees, and how it ends.
#include "e2e_support.h"

#include <sys/stat.h>

using namespace e2e;

namespace {

// Device numbers in the test ALSA configuration, in its name-hint order.
const char* const CaptureDevice = "2";

std::string Extensible(uint16_t SubTag, uint16_t Channels, uint32_t Rate, uint16_t Bits, uint32_t Mask) {
    std::string Guid = U16(SubTag) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return PcmFmt(1, Channels, Rate, Bits).replace(0, 2, U16(0xFFFE)) + U16(22) + U16(Bits) + U32(Mask) + Guid;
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
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "");
    std::string Got = ReadFile(Capture());
    ASSERT_EQ(Got.size(), Data.size());
    EXPECT_TRUE(Got == Data) << "captured bytes differ";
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
                      Layout{"extensible_s16_6ch", Extensible(1, 6, 48000, 16, 0x3F), 12},
                      Layout{"extensible_s24_stereo", Extensible(1, 2, 44100, 24, 0x3), 6}),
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
        std::string Extensible32 = Extensible(3, 2, 44100, 32, 0x3);
        RunResult R = RunChime({Dir + "/f.wav", "-1"}, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << Bits << ": " << R.Err;
        EXPECT_TRUE(ReadFile(Capture()) == Data) << Bits << "-bit float differs";
        if (Bits == 32) {
            WriteFile(Dir + "/x.wav", Wave(Extensible32, Data));
            R = RunChime({Dir + "/x.wav", "-1"}, CaptureEnv());
            EXPECT_EQ(R.ExitCode, 0) << R.Err;
            EXPECT_TRUE(ReadFile(Capture()) == Data) << "extensible float differs";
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
    RunResult R = RunChime({Dir + "/a.wav", CaptureDevice}, {{"ALSA_CAPTURE", Capture()}});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_TRUE(ReadFile(Capture()) == Data);
}

TEST_F(E2eTest, StreamedSizePlaysToTheEndOfTheFile) {
    // Streaming writers leave 0xFFFFFFFF as the data size.
    std::string Data = Noise(30000, 4);
    std::string File = Wave(PcmFmt(1, 2, 44100, 16), Data);
    File.replace(40, 4, U32(0xFFFFFFFF));
    WriteFile(Dir + "/a.wav", File);
    RunResult R = RunChime({Dir + "/a.wav", "-1"}, CaptureEnv());
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_TRUE(ReadFile(Capture()) == Data);
}

TEST_F(E2eTest, PathWordsAndDeviceNumbers) {
    mkdir((Dir + "/My  Music").c_str(), 0755);
    std::string Data = Noise(5000, 8);
    WriteFile(Dir + "/My  Music/a b.wav", Wave(PcmFmt(1, 1, 8000, 8), Data));
    WriteFile(Dir + "/one two.wav", Wave(PcmFmt(1, 1, 8000, 8), Data));
    struct Case {
        std::vector<std::string> Args;
    };
    const Case Cases[] = {
        {{Dir + "/My  Music/a b.wav", "$2"}},       // one argument keeps both spaces
        {{Dir + "/one", "two.wav", "0x2"}},         // words joined with one space
        {{"  " + Dir + "/one two.wav ", " +2 "}},  // both trimmed
        {{Dir + "/one", "two.wav", "-1"}},          // the default output
    };
    for (const Case& C : Cases) {
        unlink(Capture().c_str());
        RunResult R = RunChime(C.Args, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << C.Args[0] << ": " << R.Err;
        EXPECT_TRUE(ReadFile(Capture()) == Data) << C.Args[0];
    }
}

TEST_F(E2eTest, FailuresAreOneLineWithTheirExitCode) {
    WriteFile(Dir + "/text.wav", "this is not a sound file at all, just some text\n");
    WriteFile(Dir + "/adpcm.wav", Wave(PcmFmt(2, 1, 8000, 4), Noise(1000)));
    WriteFile(Dir + "/ok.wav", Wave(PcmFmt(1, 1, 8000, 8), Noise(1000)));
    // MPEG frame headers with the reserved sampling-rate index: Layer II is
    // described with a rate of 0, which no device takes; Layer III is no header.
    WriteFile(Dir + "/rate0.mp2", std::string("\xFF\xFD\x9C\x64", 4) + Noise(2000));
    WriteFile(Dir + "/rate0.mp3", std::string("\xFF\xFB\x9C\x64", 4) + std::string(2000, '\0'));
    mkdir((Dir + "/folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Contains;  // in the one line on standard error
    };
    const Case Cases[] = {
        {{Dir + "/missing.wav", "-1"}, 1, "missing.wav"},
        {{Dir + "/folder", "-1"}, 1, "folder"},
        {{"3"}, 1, "cannot open"},  // a single argument: the path is empty
        {{Dir + "/text.wav", "-1"}, 1, "text.wav: not a WAVE or MPEG file"},
        {{Dir + "/adpcm.wav", "-1"}, 1, "adpcm.wav: the device cannot play this format"},
        {{Dir + "/ok.wav", "99"}, 1, "ok.wav: no such device"},
        {{Dir + "/rate0.mp2", "-1"}, 1, "rate0.mp2: the device cannot play this format"},
        {{Dir + "/rate0.mp3", "-1"}, 1, "rate0.mp3: not a WAVE or MPEG file"},
        {{Dir + "/ok.wav", "12abc"}, 2, "'12abc'"},
        {{Dir + "/ok.wav", "2147483648"}, 2, "'2147483648'"},
        {{Dir + "/ok.wav", "- 1"}, 2, "'- 1'"},
        {{Dir + "/ok.wav"}, 2, "ok.wav"},  // the file name taken as the device
        {{Dir + "/ok.wav", "  "}, 2, "''"},
    };
    for (const Case& C : Cases) {
        RunResult R = RunChime(C.Args, CaptureEnv());
        SCOPED_TRACE(C.Args.back());
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
        EXPECT_EQ(R.Out, "");
        ASSERT_FALSE(R.Err.empty());
        EXPECT_EQ(R.Err.rfind("chime: ", 0), 0u) << R.Err;
        EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << "one line: " << R.Err;
        EXPECT_NE(R.Err.find(C.Contains), std::string::npos) << R.Err;
    }
}

TEST_F(E2eTest, NothingToPlayEndsAtOnceAndQuietly) {
    WriteFile(Dir + "/empty.wav", Wave(PcmFmt(1, 2, 44100, 16), ""));
    const std::vector<std::string> Cases[] = {{}, {Dir + "/empty.wav", "-1"}, {"", ""}};
    for (const auto& Args : Cases) {
        RunResult R = RunChime(Args, CaptureEnv());
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
        EXPECT_EQ(R.Out + R.Err, "");
        EXPECT_EQ(ReadFile(Capture()), "");
    }
}

TEST_F(E2eTest, HelpAndDeviceList) {
    for (const char* Flag : {"--help", "-h"}) {
        RunResult R = RunChime({Flag});
        EXPECT_EQ(R.ExitCode, 0);
        EXPECT_NE(R.Out.find("usage: chime FILE DEVICE"), std::string::npos) << R.Out;
        EXPECT_NE(R.Out.find("3 the output failed"), std::string::npos) << R.Out;
    }
    RunResult R = RunChime({"--devices"});
    EXPECT_EQ(R.ExitCode, 0);
    EXPECT_EQ(R.Out.rfind("-1  ", 0), 0u) << R.Out;
    EXPECT_NE(R.Out.find("\n0  null\n1  paced\n2  capture\n3  pacedcapture\n"), std::string::npos) << R.Out;
}

// On a paced output the run lasts as long as the audio, and every sample
// is heard: the end is not cut off by the completion's reset.
TEST_F(E2eTest, PacedRunTakesTheAudiosLength) {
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
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
        EXPECT_GE(R.Seconds, Length);
        EXPECT_LE(R.Seconds, Length + 0.1);
        EXPECT_TRUE(ReadFile(Capture()) == Data);
    }
}
