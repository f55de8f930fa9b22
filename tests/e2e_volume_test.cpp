// A volume for one run, and what the desktop's mixer shows of the stream:
// the samples on an ALSA output scaled as asked; on the sound server the
// stream's own volume, named by its file, with the role PULSE_PROP gives.
#include "e2e_support.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

// Each 16-bit sample of Data at Gain, rounded to the nearest.
std::string Scaled16(const std::string& Data, double Gain) {
    std::string Out = Data;
    for (size_t i = 0; i + 1 < Out.size(); i += 2) {
        int16_t S = static_cast<int16_t>(static_cast<uint8_t>(Out[i]) | static_cast<uint8_t>(Out[i + 1]) << 8);
        const auto V = static_cast<int16_t>(std::lround(S * Gain));
        Out[i] = static_cast<char>(V & 0xFF);
        Out[i + 1] = static_cast<char>((V >> 8) & 0xFF);
    }
    return Out;
}

// Each 8-bit unsigned sample of Data at Gain.
std::string ScaledU8(const std::string& Data, double Gain) {
    std::string Out = Data;
    for (char& C : Out) C = static_cast<char>(128 + std::lround((static_cast<uint8_t>(C) - 128) * Gain));
    return Out;
}

}  // namespace

TEST_F(E2eTest, VolumeScalesTheSamplesOnAnAlsaOutput) {
    if (OnWindows()) GTEST_SKIP() << "under Wine the volume is Wine's mixer's";
    const std::string Stereo = Dir + "/stereo.wav", Mono = Dir + "/mono.wav";
    const std::string Data16 = Noise(8000 * 4 / 4, 41), Data8 = Noise(4000, 42);
    WriteFile(Stereo, Wave(PcmFmt(1, 2, 8000, 16), Data16));
    WriteFile(Mono, Wave(PcmFmt(1, 1, 8000, 8), Data8));
    struct Case {
        std::string Volume;
        double Gain;  // of 0xFFFF, as waveOutSetVolume takes it
    };
    const Case Cases[] = {
        {"--volume=50", 0x2000 / 65535.0},  // 0.5 cubed
        {"--volume=-6dB", 0x804D / 65535.0},
        {"--volume=100", 1.0},
        {"--volume=0", 0.0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Volume);
        for (bool Wide : {true, false}) {
            unlink(Capture().c_str());
            RunResult R = RunChime({C.Volume, Wide ? Stereo : Mono, "-1"}, CaptureEnv(), 10);
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            const std::string Want = Wide ? Scaled16(Data16, C.Gain) : ScaledU8(Data8, C.Gain);
            EXPECT_TRUE(ReadFile(Capture()) == Want) << (Wide ? "16-bit stereo" : "8-bit mono") << " not scaled";
        }
    }
    // A-law and mu-law are scaled through linear: what sox decodes of the
    // capture is what it decodes of the file, at the gain, within a step.
    for (const char* Law : {"a-law", "u-law"}) {
        SCOPED_TRACE(Law);
        const std::string File = Dir + "/law.wav", Raw = Dir + "/law.raw";
        WriteFile(File, Wave(PcmFmt(std::string(Law) == "a-law" ? 6 : 7, 1, 8000, 8), Data8));
        WriteFile(Raw, Data8);
        unlink(Capture().c_str());
        RunResult R = RunChime({"--volume=-6dB", File, "-1"}, CaptureEnv(), 10);
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        const auto Decoded = [&](const std::string& Path) {
            const std::string Out = Path + ".s16";
            Shell(std::string("sox -t raw -e ") + Law + " -b 8 -c 1 -r 8000 '" + Path + "' -t raw -e signed -b 16 '" +
                  Out + "'");
            return ReadFile(Out);
        };
        const std::string Got = Decoded(Capture()), Source = Decoded(Raw);
        ASSERT_EQ(Got.size(), Source.size());
        ASSERT_FALSE(Got.empty());
        const double Gain = 0x804D / 65535.0;
        size_t Off = 0;
        for (size_t i = 0; i + 1 < Got.size(); i += 2) {
            const auto Sample = [](const std::string& S, size_t At) {
                return static_cast<int16_t>(static_cast<uint8_t>(S[At]) | static_cast<uint8_t>(S[At + 1]) << 8);
            };
            const double Want = Sample(Source, i) * Gain;
            Off += std::abs(Sample(Got, i) - Want) > std::max(16.0, std::abs(Want) / 16);
        }
        EXPECT_EQ(Off, 0u) << "samples off the scaled value";
    }
}

namespace {

// The sink input that chime's stream is, from pactl's list: its lines, or
// empty while there is none named Name.
std::string SinkInput(const std::string& Name) {
    std::istringstream In(Pactl("list sink-inputs"));
    std::string Block, Line;
    std::vector<std::string> Blocks;
    while (std::getline(In, Line)) {
        if (Line.rfind("Sink Input #", 0) == 0 && !Block.empty()) {
            Blocks.push_back(Block);
            Block.clear();
        }
        Block += Line + "\n";
    }
    Blocks.push_back(Block);
    for (const std::string& B : Blocks)
        if (B.find("media.name = \"" + Name + "\"") != std::string::npos) return B;
    return "";
}

}  // namespace

TEST_F(E2eTest, TheMixerShowsTheFileItsVolumeAndRole) {
    if (OnWindows()) GTEST_SKIP() << "the Windows build plays through ALSA";
    if (SuiteServer().empty()) GTEST_SKIP() << "needs a sound server (scripts/with-pulse, scripts/with-pipewire --pulse)";
    const std::string File = Dir + "/door bell.wav";
    WriteFile(File, PcmWave(Noise(44100 * 4 * 2)));  // 2 s
    auto Env = ServerEnv();
    Env["PULSE_PROP"] = "media.role=event";
    RunResult R;
    std::thread Run([&] { R = RunChime({"--volume=50", File, "-1"}, Env, 15); });
    std::string Seen;
    for (int i = 0; i < 150 && Seen.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Seen = SinkInput("door bell.wav");
    }
    Run.join();
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    ASSERT_FALSE(Seen.empty()) << "no stream named after the file:\n" << Pactl("list sink-inputs");
    EXPECT_NE(Seen.find("media.filename = \"" + File + "\""), std::string::npos) << Seen;
    EXPECT_NE(Seen.find("application.icon_name = \"audio-x-generic\""), std::string::npos) << Seen;
    EXPECT_NE(Seen.find("media.role = \"event\""), std::string::npos) << Seen;
    // 50% on both channels, as pactl set-sink-input-volume 50% sets it.
    size_t At = Seen.find("Volume:");
    ASSERT_NE(At, std::string::npos) << Seen;
    const std::string Volume = Seen.substr(At, Seen.find('\n', At) - At);
    EXPECT_NE(Volume.find("front-left: 32768 /  50%"), std::string::npos) << Volume;
    EXPECT_NE(Volume.find("front-right: 32768 /  50%"), std::string::npos) << Volume;
}
