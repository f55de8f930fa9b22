// The real binary on a private headless PipeWire (scripts/with-pipewire), on
// both ways ALSA programs reach it, pipewire-alsa's plugin and the pulse
// plugin to pipewire-pulse, and on chime's own stream to pipewire-pulse; at
// the server's own graph quantum and at forced large ones (2048 and 8192
// frames), as power-saving setups and Bluetooth sinks run. The run must end
// with exit 0 within the audio's length and a second (and two quanta at
// 8192), and the null sink's monitor must have heard every sample.
#include "e2e_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace e2e;

namespace {

struct Case {
    // "alsa" (ALSA_TEST_PCM=pipewire), "pulse" (ALSA_TEST_PCM=paced: ALSA's
    // pulse plugin) or "pulse_native" (chime's own stream on pipewire-pulse)
    const char* Route;
    int Quantum;        // the graph's forced quantum in frames, 0 for the server's own
    const char* File;   // "wav", "mp3" or "flac"
    double Seconds;
};

std::string CaseName(const Case& C) {
    return std::string(C.Route) + "_" + (C.Quantum ? "q" + std::to_string(C.Quantum) : "default") + "_" + C.File +
           std::to_string(int(C.Seconds)) + "s";
}
std::string Name(const ::testing::TestParamInfo<Case>& I) { return CaseName(I.param); }

// Every route at every quantum, for a short and a longer WAV file, an MP3 and
// a FLAC file. The FLAC file on chime's own stream guards the drain ahead of
// the end: its buffers, copied by the decoder, all come back about a second
// early, and pipewire-pulse keeps the last partial quantum (136 of 88200
// frames at 1024 or 2048) from the sink unless the stream drains.
std::vector<Case> Cases() {
    std::vector<Case> Out;
    for (const char* Route : {"alsa", "pulse", "pulse_native"})
        for (int Quantum : {0, 2048, 8192})
            for (Case C : {Case{Route, Quantum, "wav", 2}, Case{Route, Quantum, "wav", 5}, Case{Route, Quantum, "mp3", 2},
                           Case{Route, Quantum, "flac", 2}})
                Out.push_back(C);
    return Out;
}
void PrintTo(const Case& C, std::ostream* Os) { *Os << CaseName(C); }

// The samples of a RIFF WAVE file's data chunk, or of the rest of the file
// when the recorder was stopped before it wrote the chunk's size.
std::string WaveData(const std::string& File) {
    size_t At = 12;
    while (At + 8 <= File.size()) {
        uint32_t Size = uint8_t(File[At + 4]) | uint8_t(File[At + 5]) << 8 | uint8_t(File[At + 6]) << 16 |
                        uint32_t(uint8_t(File[At + 7])) << 24;
        if (File.compare(At, 4, "data") == 0) {
            size_t Rest = File.size() - At - 8;
            return File.substr(At + 8, Size == 0 || Size > Rest ? Rest : Size);
        }
        At += 8 + Size + (Size & 1);
    }
    return "";
}

// pw-record on the null sink's monitor, as 16-bit stereo at the graph's rate.
class MonitorRecording {
public:
    explicit MonitorRecording(const std::string& Path) : Path(Path) {
        Pid = fork();
        if (Pid == 0) {
            execlp("pw-record", "pw-record", "--target", std::getenv("CHIME_PIPEWIRE_SINK"), "-P",
                   "{ stream.capture.sink = true }", "--rate", "44100", "--channels", "2", "--format", "s16",
                   Path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~MonitorRecording() { Stop(); }
    // True once the recorder is linked to the monitor and writes its silence.
    bool Running() const {
        for (int i = 0; i < 100; i++) {
            struct stat St {};
            if (stat(Path.c_str(), &St) == 0 && St.st_size > 44 + 4410 * 4) return true;
            if (waitpid(Pid, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Stop() {
        if (Pid > 0) {
            kill(Pid, SIGINT);
            waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
        return WaveData(ReadFile(Path));
    }

private:
    std::string Path;
    pid_t Pid = -1;
};

}  // namespace

class PipeWireTest : public E2eTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PipeWireTest, PlaysEverySampleAndEnds) {
    const Case& C = GetParam();
    const bool Native = std::string(C.Route) == "pulse_native";
    const bool Pulse = Native || std::string(C.Route) == "pulse";
    if (OnWindows()) GTEST_SKIP() << "Wine's output is not the test's own PipeWire";
    if (!std::getenv("CHIME_PIPEWIRE") || !std::getenv("CHIME_PIPEWIRE_SINK") || !std::getenv("CHIME_PIPEWIRE_ALSA"))
        GTEST_SKIP() << "needs a private PipeWire (scripts/with-pipewire)";
    if (Pulse && !HavePulse()) GTEST_SKIP() << "needs pipewire-pulse (scripts/with-pipewire --pulse)";

    const size_t Frames = size_t(C.Seconds * 44100);
    std::string File, Ref;
    size_t Slack = 0;
    if (std::string(C.File) != "mp3") {
        Ref = Noise(Frames * 4, Frames);
        File = Dir + "/a.wav";
        WriteFile(File, PcmWave(Ref));
        if (std::string(C.File) == "flac") {
            File = Dir + "/a.flac";
            ASSERT_EQ(Shell("flac -s -f -o '" + File + "' '" + Dir + "/a.wav'"), 0);
        }
    } else {
        File = Dir + "/a.mp3";
        ASSERT_TRUE(WriteTone(Dir + "/src.wav", 44100, 2, C.Seconds));
        ASSERT_TRUE(Encode("lame -b 128", Dir + "/src.wav", File));
        Ref = Mpg123Decode(File);
        Slack = 2;  // the decoder's first and last sample or two, as in the other MPEG tests
    }
    const double Length = double(Ref.size() / 4) / 44100;

    // The server takes no quantum above 2048 frames unless its largest is raised.
    const int Largest = std::max(C.Quantum, 2048);
    ASSERT_EQ(Shell("pw-metadata -n settings 0 clock.max-quantum " + std::to_string(Largest) + " >/dev/null"), 0);
    ASSERT_EQ(Shell("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(C.Quantum) + " >/dev/null"), 0);
    MonitorRecording Recording(Dir + "/monitor.wav");
    ASSERT_TRUE(Recording.Running()) << "pw-record did not start recording the sink's monitor";

    std::map<std::string, std::string> Env = Native ? ServerEnv() : std::map<std::string, std::string>{};
    Env["ALSA_TEST_PCM"] = Pulse ? "paced" : "pipewire";
    RunResult R = RunChime({File, "-1"}, Env, Length + 20);
    // What is still in the graph when chime ends reaches the monitor within a
    // few quanta.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string Rec = Recording.Stop();
    Shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null");
    Shell("pw-metadata -n settings 0 clock.max-quantum 2048 >/dev/null");

    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(Shown(R), "");
    // A bound with room for a loaded machine, not a speed goal: an end that
    // is misjudged shows as seconds, not milliseconds.
    EXPECT_GE(R.Seconds, Length - 0.1);
    EXPECT_LE(R.Seconds, Length + 1.0 + (C.Quantum == 8192 ? 2 * 8192 / 44100.0 : 0));
    EXPECT_EQ(Unheard(Rec, Ref, Slack), "") << "recorded " << Rec.size() / 4 << " frames for " << Ref.size() / 4;
}

INSTANTIATE_TEST_SUITE_P(PipeWire, PipeWireTest, ::testing::ValuesIn(Cases()), Name);
