// The output going away in the middle of a playback: nothing hangs, and the
// user is told.
#include "e2e_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace e2e;

namespace {

// A PulseAudio server of this test's own, so that killing it harms no other test.
class PrivatePulse {
public:
    explicit PrivatePulse(const std::string& Dir) : Socket(Dir + "/native") {
        std::string Script = ReadFile(TEST_PULSE_SCRIPT);
        for (size_t At; (At = Script.find("SOCKET")) != std::string::npos;) Script.replace(At, 6, Socket);
        WriteFile(Dir + "/test.pa", Script);
        Pid = fork();
        if (Pid == 0) {
            setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
            setenv("HOME", Dir.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", Dir.c_str(), 1);
            setenv("PULSE_STATE_PATH", (Dir + "/state").c_str(), 1);
            freopen("/dev/null", "w", stdout);
            freopen((Dir + "/pa.log").c_str(), "w", stderr);
            execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                   "--disallow-exit", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                   "--disable-shm=yes", "-n", "-F", (Dir + "/test.pa").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && !Ready(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PrivatePulse() { Kill(); }
    void Freeze() { kill(Pid, SIGSTOP); }
    bool Ready() const { return Shell("PULSE_SERVER=unix:" + Socket + " pactl info >/dev/null 2>&1") == 0; }
    void Kill() {
        if (Pid <= 0) return;
        kill(Pid, SIGCONT);
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
    const std::string Socket;

private:
    pid_t Pid = -1;
};

}  // namespace

// The server killed, or stopped (SIGSTOP) for longer than the run may wait
// for it: the run ends soon after with exit code 3 and one line; a freeze is
// given a few seconds to pass before it counts as a failure.
TEST_F(E2eTest, OutputDyingOrFrozenMidPlaybackEndsWithAMessage) {
    if (OnWindows()) GTEST_SKIP() << "Wine's output is not the test's own PulseAudio";
    struct Case {
        const char* Name;
        void (PrivatePulse::*Fault)();
        double AtLeast, AtMost;  // seconds the run takes
    };
    const Case Cases[] = {
        {"killed", &PrivatePulse::Kill, 0.0, 3.0},
        {"frozen", &PrivatePulse::Freeze, 4.0, 9.0},
    };
    WriteFile(Dir + "/a.wav", Wave(PcmFmt(1, 2, 44100, 16), Noise(44100 * 4 * 5)));  // 5 s
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        PrivatePulse Pulse(Dir);
        ASSERT_TRUE(Pulse.Ready()) << "pulseaudio did not start: " << ReadFile(Dir + "/pa.log");
        std::thread Fault([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            (Pulse.*C.Fault)();
        });
        RunResult R = RunChime({Dir + "/a.wav", "-1"},
                               {{"ALSA_TEST_PCM", "paced"}, {"PULSE_SERVER", "unix:" + Pulse.Socket}}, 20);
        Fault.join();
        EXPECT_FALSE(R.TimedOut);
        EXPECT_GE(R.Seconds, C.AtLeast) << "a freeze is not a failure at once";
        EXPECT_LT(R.Seconds, C.AtMost) << "the run went on long after its output failed";
        EXPECT_EQ(R.ExitCode, 3) << R.Err;
        EXPECT_NE(R.Err.find("a.wav: playback failed"), std::string::npos) << R.Err;
        EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
    }
}
