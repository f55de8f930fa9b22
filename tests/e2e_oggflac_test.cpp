// Ogg Vorbis, Ogg Opus and FLAC files through the real binary: on Linux what
// reaches the device is what each format's own decoder makes of the file
// (FLAC exactly, the lossy ones within a small noise: libsndfile and the
// reference decoders give the same samples on Debian 12, but need not); on Windows, where
// stock systems have no codec for them, they are refused.
#include "e2e_support.h"

#include <sys/stat.h>

#include <cmath>

using namespace e2e;

namespace {

// How far B departs from A, as the signal-to-noise ratio in dB of 16-bit
// samples; both must be as long.
double SnrDb(const std::string& A, const std::string& B) {
    double Signal = 0, Noise = 0;
    for (size_t i = 0; i + 1 < A.size() && i + 1 < B.size(); i += 2) {
        double S = Sample16(A, i), D = S - Sample16(B, i);
        Signal += S * S;
        Noise += D * D;
    }
    return Noise == 0 ? 1000 : 10 * std::log10(Signal / Noise);
}

}  // namespace

class OggFlacTest : public E2eTest {};

TEST_F(OggFlacTest, EachFormatPlaysAsItsOwnDecoderDecodesIt) {
    struct Case {
        std::string Name;
        int Rate, Channels;
        std::string Encode;  // from {in} (a WAVE file) to {out}
        std::string Decode;  // {out} to {raw}, 16-bit little-endian PCM
        unsigned PlayedRate;
        double MinSnrDb;  // 1000: exactly
    };
    const std::vector<Case> Cases = {
        {"stereo.flac", 44100, 2, "flac -s -f -o {out} {in}", "flac -s -d -f --force-raw-format --endian=little --sign=signed -o {raw} {out}",
         44100, 1000},
        {"mono.flac", 8000, 1, "flac -s -f -8 -o {out} {in}", "flac -s -d -f --force-raw-format --endian=little --sign=signed -o {raw} {out}",
         8000, 1000},
        {"stereo.ogg", 44100, 2, "oggenc -Q -q 4 -o {out} {in}", "oggdec -Q -R -o {raw} {out}", 44100, 80},
        {"mono22.ogg", 22050, 1, "oggenc -Q -b 64 -o {out} {in}", "oggdec -Q -R -o {raw} {out}", 22050, 80},
        {"stereo.opus", 48000, 2, "opusenc --quiet {in} {out}", "opusdec --quiet --rate 48000 --no-dither {out} {raw}.wav && tail -c +45 {raw}.wav > {raw}", 48000, 80},
        // Opus decodes at 48 kHz whatever the rate that went in.
        {"mono16.opus", 16000, 1, "opusenc --quiet --bitrate 24 {in} {out}", "opusdec --quiet --rate 48000 --no-dither {out} {raw}.wav && tail -c +45 {raw}.wav > {raw}", 48000, 80},
    };
    auto Fill = [](std::string Cmd, const std::map<std::string, std::string>& Names) {
        for (auto& [K, V] : Names)
            for (size_t At; (At = Cmd.find(K)) != std::string::npos;) Cmd.replace(At, K.size(), V);
        return Cmd;
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string In = Dir + "/" + C.Name + ".wav", Out = Dir + "/" + C.Name, Raw = Dir + "/" + C.Name + ".raw";
        ASSERT_TRUE(WriteTone(In, C.Rate, C.Channels, 2));
        ASSERT_EQ(Shell(Fill(C.Encode, {{"{in}", In}, {"{out}", Out}}) + " 2>/dev/null"), 0);
        if (OnWindows()) {
            RunResult R = RunChime({Out, "-1"}, CaptureEnv());
            EXPECT_EQ(R.ExitCode, 1) << Shown(R);
            EXPECT_NE(Reported(R).find(C.Name + ": "), std::string::npos);
            EXPECT_EQ(ReadFile(Capture()), "");
            continue;
        }
        ASSERT_EQ(Shell(Fill(C.Decode, {{"{raw}", Raw}, {"{out}", Out}}) + " 2>/dev/null"), 0);
        const std::string Want = ReadFile(Raw);
        ASSERT_GT(Want.size(), 10000u);
        // From the disk, then from a pipe: the same.
        for (bool Piped : {false, true}) {
            SCOPED_TRACE(Piped ? "on standard input" : "from the disk");
            unlink(Capture().c_str());
            RunResult R = Piped ? RunChimeFed("cat '" + Out + "'", {"-", "-1"}, CaptureEnv()) : RunChime({Out, "-1"}, CaptureEnv());
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            EXPECT_EQ(Shown(R), "");
            EXPECT_EQ(CaptureFormat(), AlsaFormat(C.PlayedRate, unsigned(C.Channels), "S16_LE"));
            const std::string Got = ReadFile(Capture());
            ASSERT_EQ(Got.size(), Want.size());
            if (C.MinSnrDb >= 1000)
                EXPECT_TRUE(Got == Want) << "not the decoder's samples";
            else
                EXPECT_GE(SnrDb(Want, Got), C.MinSnrDb);
        }
    }
}

// The desktop's own event sounds are Ogg Vorbis.
TEST_F(OggFlacTest, TheDesktopsEventSound) {
    const std::string Sound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
    struct stat St;
    if (stat(Sound.c_str(), &St) != 0) GTEST_SKIP() << Sound << " is not installed (sound-theme-freedesktop)";
    if (OnWindows()) GTEST_SKIP() << "Ogg Vorbis needs a codec on Windows";
    ASSERT_EQ(Shell("oggdec -Q -R -o '" + Dir + "/ref.raw' '" + Sound + "'"), 0);
    RunResult R = RunChime({Sound, "-1"}, CaptureEnv());
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    const std::string Want = ReadFile(Dir + "/ref.raw"), Got = ReadFile(Capture());
    ASSERT_EQ(Got.size(), Want.size());
    EXPECT_GE(SnrDb(Want, Got), 60);
}
