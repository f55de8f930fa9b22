// On a paced output (a headless PulseAudio): buffers come back as the output
// takes them and the last once it has been heard, short clips are heard
// whole, pause holds everything back, and an output that dies returns its
// buffers.
#include "waveout_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

using namespace wotest;

namespace {

const WAVEFORMATEX kCd = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);
constexpr size_t kBuffer = 2756;  // 1/64 s of kCd

double Since(Clock::time_point t0, Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); }

class PacedTest : public WaveOutTest {
protected:
    void SetUp() override {
        WaveOutTest::SetUp();
        if (!HavePulse()) GTEST_SKIP() << "needs PULSE_SERVER (scripts/with-pulse)";
    }
};

// The same cases on the ways to the server: ALSA's pulse plugin (the PCM
// "paced"), the layer's own stream on the server's default sink (paced,
// without rewinds), and its stream on a stock null sink, which renders far
// ahead of what is heard and rewinds, as a desktop's sinks do.
enum class Route { Plugin, Stream, Stock };

class PacedRoutes : public PacedTest, public ::testing::WithParamInterface<Route> {
protected:
    void SetUp() override {
        PacedTest::SetUp();
        if (IsSkipped() || GetParam() == Route::Plugin) return;
        // Formats the server does not take go through ALSA's default: paced too.
        setenv("ALSA_TEST_PCM", "paced", 1);
        setenv("PULSE_SERVER", std::getenv("CHIME_TEST_PULSE_SERVER"), 1);
        if (GetParam() == Route::Stock) {
            module_ = Output("pactl load-module module-null-sink sink_name=stock rate=44100 channels=2");
            ASSERT_FALSE(module_.empty()) << "the stock null sink would not load";
        }
    }
    void TearDown() override {
        if (!module_.empty()) Shell("pactl unload-module " + module_);
        HideSoundServer();
        PacedTest::TearDown();
    }
    UINT Device() const {
        if (GetParam() == Route::Plugin) return kPaced;
        if (GetParam() == Route::Stream) return WAVE_MAPPER;
        for (UINT i = 0; i < waveOutGetNumDevs(); i++) {
            WAVEOUTCAPSA caps{};
            if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::string(caps.szPname) == "stock")
                return i;
        }
        ADD_FAILURE() << "no device for the stock sink";
        return WAVE_MAPPER;
    }

private:
    // A command's first line of output.
    static std::string Output(const std::string& command) {
        std::string line;
        if (FILE* out = popen(command.c_str(), "r")) {
            char buffer[64] = {};
            if (fgets(buffer, sizeof buffer, out) != nullptr) line = buffer;
            pclose(out);
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        return line;
    }
    std::string module_;
};

INSTANTIATE_TEST_SUITE_P(Routes, PacedRoutes, ::testing::Values(Route::Plugin, Route::Stream, Route::Stock),
                         [](const ::testing::TestParamInfo<Route>& I) {
                             return I.param == Route::Plugin ? "plugin" : I.param == Route::Stream ? "stream" : "stock";
                         });

// A buffer comes back once the output has taken its audio, long before it
// is heard; only the newest waits until it has been heard, so that the last
// one of a sound comes back once its end has. The position says what has
// been heard, not what was taken.
TEST_P(PacedRoutes, BuffersComeBackWhenTakenTheLastWhenHeard) {
    HWAVEOUT h = Open(Device(), &kCd);
    ASSERT_NE(h, nullptr);
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(PlayRing(h, Noise(32 * kBuffer), kBuffer));  // half a second
    ASSERT_EQ(Count(MM_WOM_DONE), 32u);
    std::vector<double> done;
    for (const Note& n : Notes)
        if (n.message == MM_WOM_DONE) done.push_back(Since(start, n.when));
    for (int i = 0; i < 16; i++) EXPECT_LT(done[i], (i + 1) / 64.0) << "buffer " << i << " waited to be heard";
    EXPECT_GE(done.back(), 0.5 - 0.002) << "the last buffer came back before it was heard";
    // The stock sink plays a new stream as late as it has rendered ahead
    // (up to its 2 s latency); the server says so, and so does the end.
    EXPECT_LE(done.back(), 0.5 + 0.15 + (GetParam() == Route::Stock ? 2.0 : 0));
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 32 * kBuffer / 4);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

    Notes.clear();
    h = Open(Device(), &kCd);
    ASSERT_NE(h, nullptr);
    start = Clock::now();
    for (int i = 0; i < 32; i++) ASSERT_EQ(waveOutWrite(h, Prepared(h, Noise(kBuffer, i)), sizeof(WAVEHDR)), 0u);
    PumpFor(0.1);
    EXPECT_GE(Count(MM_WOM_DONE), 16u);
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_LE(t.u.sample, Since(start, Clock::now()) * 44100) << "taken counted as heard";
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 32; }, 4));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(PacedTest, ShortClipIsHeardWhole) {
    HWAVEOUT h = Open(kPacedCapture, &kCd);
    ASSERT_NE(h, nullptr);
    std::string clip = Noise(1323 * 4, 3);  // 30 ms
    WAVEHDR* hdr = Prepared(h, clip);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 1; }, 2));
    EXPECT_GE(Since(start, Notes.back().when), 0.030);
    EXPECT_LE(Since(start, Notes.back().when), 0.030 + 0.1);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(ReadFile(Capture()) == clip);
}

// After the output has run dry (an underrun), the next buffers play whole.
TEST_F(PacedTest, PlaysOnAfterRunningDry) {
    HWAVEOUT h = Open(kPacedCapture, &kCd);
    ASSERT_NE(h, nullptr);
    std::string all;
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 3; i++) {
            std::string bytes = Noise(kBuffer, 10 * round + i);
            all += bytes;
            ASSERT_EQ(waveOutWrite(h, Prepared(h, bytes), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        Clock::time_point start = Clock::now();
        ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 3u * (round + 1); }, 2));
        EXPECT_GE(Since(start, Notes.back().when), 3 / 64.0 - 0.002);
        PumpFor(0.2);
    }
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(ReadFile(Capture()) == all);
}

// A reset in the middle of playback returns everything before it returns,
// and the device plays on.
TEST_P(PacedRoutes, ResetDuringPlaybackReturnsEverythingAtOnce) {
    HWAVEOUT h = Open(Device(), &kCd);
    ASSERT_NE(h, nullptr);
    std::vector<WAVEHDR*> headers;
    for (int i = 0; i < 16; i++) {
        headers.push_back(Prepared(h, Noise(kBuffer, i)));
        ASSERT_EQ(waveOutWrite(h, headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    PumpFor(0.05);
    Clock::time_point before = Clock::now();
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_LT(Since(before, Clock::now()), 0.05);
    for (WAVEHDR* hdr : headers) EXPECT_EQ(hdr->dwFlags, DWORD{WHDR_DONE | WHDR_PREPARED});
    PumpUntil([] { return true; }, 0);
    EXPECT_EQ(Count(MM_WOM_DONE), 16u);
    WAVEHDR* again = Prepared(h, Noise(kBuffer, 99));
    ASSERT_EQ(waveOutWrite(h, again, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The stock sink plays it once it reaches what it rendered ahead.
    EXPECT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 17; }, GetParam() == Route::Stock ? 4 : 2));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_P(PacedRoutes, PauseHoldsBackNotifications) {
    HWAVEOUT h = Open(Device(), &kCd);
    ASSERT_NE(h, nullptr);
    std::vector<WAVEHDR*> headers;
    for (int i = 0; i < 16; i++) {  // a quarter of a second
        headers.push_back(Prepared(h, Noise(kBuffer, i)));
        ASSERT_EQ(waveOutWrite(h, headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    Clock::time_point start = Clock::now();
    PumpFor(0.1);
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    Clock::time_point paused = Clock::now();
    PumpFor(0.02);  // anything posted before the pause
    size_t before = Count(MM_WOM_DONE);
    EXPECT_LT(before, 16u);
    PumpFor(0.3);
    EXPECT_EQ(Count(MM_WOM_DONE), before);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    double pause = Since(paused, Clock::now());
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 16; }, 2));
    EXPECT_GE(Since(start, Notes.back().when), 0.25 + pause - 0.002);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Formats the PulseAudio plugin cannot take go through ALSA's plug layer;
// the server's stream takes them as they are, but for 64-bit float (ALSA's).
TEST_P(PacedRoutes, EveryLayoutPlays) {
    const WAVEFORMATEX formats[] = {
        Pcm(WAVE_FORMAT_PCM, 1, 8000, 8),        Pcm(WAVE_FORMAT_PCM, 2, 48000, 24),
        Pcm(WAVE_FORMAT_PCM, 6, 96000, 16),      Pcm(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32),
        Pcm(WAVE_FORMAT_IEEE_FLOAT, 1, 22050, 64), Pcm(WAVE_FORMAT_MULAW, 1, 8000, 8),
    };
    for (const WAVEFORMATEX& f : formats) {
        // Copies: the record is packed.
        SCOPED_TRACE(testing::Message() << unsigned{f.wFormatTag} << " " << unsigned{f.nChannels} << "x"
                                        << unsigned{f.wBitsPerSample} << " " << DWORD{f.nSamplesPerSec});
        Notes.clear();
        HWAVEOUT h = Open(Device(), &f);
        ASSERT_NE(h, nullptr);
        size_t frames = f.nSamplesPerSec / 20;  // 50 ms
        std::string silence(frames * f.nBlockAlign, f.wBitsPerSample == 8 ? '\x80' : '\0');
        Clock::time_point start = Clock::now();
        // The stock sink plays a new stream once it reaches what it rendered
        // ahead (up to 2 s).
        EXPECT_TRUE(PlayRing(h, silence, (size_t{f.nBlockAlign} * f.nSamplesPerSec) >> 6, GetParam() == Route::Stock ? 4 : 2));
        EXPECT_GE(Since(start, Notes.back().when), 0.05 - 0.002);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
}

// A PulseAudio server of the test's own, to stop in the middle of playback.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/waveout-pulse-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        std::ofstream(dir_ + "/test.pa") << "load-module module-native-protocol-unix socket=" << dir_
                                         << "/native auth-anonymous=1\n"
                                            "load-module module-null-sink sink_name=s norewinds=1\n";
        std::string env[] = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_,
                             "PULSE_STATE_PATH=" + dir_ + "/state"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string script = dir_ + "/test.pa";
        const char* argv[] = {"pulseaudio", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
                              "--log-target=stderr", "-n", "-F", script.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/log").c_str(), O_WRONLY | O_CREAT, 0644);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; pid_ != 0 && i < 200 && !Ready(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PrivateServer() {
        Stop();
        if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
    }
    bool Ready() const { return pid_ != 0 && Shell("pactl -s " + Address() + " info >/dev/null 2>&1") == 0; }
    std::string Address() const { return "unix:" + dir_ + "/native"; }
    void Freeze() { kill(pid_, SIGSTOP); }
    void Thaw() { kill(pid_, SIGCONT); }
    void Stop() {
        if (pid_ == 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    std::string dir_;
    pid_t pid_ = 0;
};

// The paced output of a server of the test's own, which it may stop or freeze.
class PrivateServerTest : public PacedTest {
protected:
    // Opens the paced output on Server; nullptr when it would not open.
    HWAVEOUT OpenOnServer() {
        if (!Server.Ready()) return nullptr;
        std::string saved = std::getenv("CHIME_TEST_PULSE_SERVER");
        setenv("CHIME_TEST_PULSE_SERVER", Server.Address().c_str(), 1);
        HWAVEOUT h = Open(kPaced, &kCd);
        setenv("CHIME_TEST_PULSE_SERVER", saved.c_str(), 1);
        return h;
    }
    // Eleven buffers of 1/8 s each, written.
    std::vector<WAVEHDR*> QueueEleven(HWAVEOUT h) {
        std::vector<WAVEHDR*> headers;
        for (int i = 0; i < 11; i++) {
            headers.push_back(Prepared(h, Noise(8 * kBuffer, i)));
            EXPECT_EQ(waveOutWrite(h, headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        return headers;
    }
    PrivateServer Server;
};

TEST_F(PrivateServerTest, DeadOutputReturnsEverythingAndSaysSo) {
    HWAVEOUT h = OpenOnServer();
    ASSERT_NE(h, nullptr);
    std::vector<WAVEHDR*> headers = QueueEleven(h);
    PumpFor(0.2);
    Server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 11; }, 3));
    for (WAVEHDR* hdr : headers) EXPECT_EQ(hdr->dwFlags, DWORD{WHDR_DONE | WHDR_PREPARED});
    EXPECT_EQ(waveOutWrite(h, headers.front(), sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// A server that stops answering (SIGSTOP) for good: the output makes no
// progress while audio is due, and after a few seconds everything comes back
// and the device says it failed; nothing waits for the frozen server.
TEST_F(PrivateServerTest, FrozenOutputFailsAfterAFewSeconds) {
    HWAVEOUT h = OpenOnServer();
    ASSERT_NE(h, nullptr);
    std::vector<WAVEHDR*> headers = QueueEleven(h);
    PumpFor(0.2);
    Server.Freeze();
    Clock::time_point frozen = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 11; }, 15));
    double took = Since(frozen, Notes.back().when);
    EXPECT_GE(took, 4.0);
    EXPECT_LE(took, 8.0);
    EXPECT_EQ(waveOutWrite(h, headers.front(), sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    Clock::time_point closing = Clock::now();
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_LT(Since(closing, Clock::now()), 1.0);
    Server.Thaw();
}

// A freeze of a second is not a failure: everything plays.
TEST_F(PrivateServerTest, ShortFreezePlaysThrough) {
    HWAVEOUT h = OpenOnServer();
    ASSERT_NE(h, nullptr);
    std::thread freezer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Server.Freeze();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Server.Thaw();
    });
    bool played = PlayRing(h, Noise(64 * kBuffer), kBuffer, 10);  // a second
    freezer.join();
    EXPECT_TRUE(played);
    EXPECT_EQ(Count(MM_WOM_DONE), 64u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

}  // namespace
