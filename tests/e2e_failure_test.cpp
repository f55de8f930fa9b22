// The output going away in the middle of a playback, on ALSA's pulse plugin
// (chime's own stream on the server has its cases in e2e_pulse_test.cpp):
// nothing hangs, and the user is told.
#include "e2e_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace e2e;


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
        ASSERT_TRUE(Pulse.Ready()) << "pulseaudio did not start: " << ReadFile(Pulse.Log);
        std::thread Fault([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            (Pulse.*C.Fault)();
        });
        RunResult R = RunChime({Dir + "/a.wav", "-1"},
                               {{"ALSA_TEST_PCM", "paced"}, {"CHIME_TEST_PULSE_SERVER", Pulse.Address()}}, 20);
        Fault.join();
        EXPECT_FALSE(R.TimedOut);
        EXPECT_GE(R.Seconds, C.AtLeast) << "a freeze is not a failure at once";
        EXPECT_LT(R.Seconds, C.AtMost) << "the run went on long after its output failed";
        EXPECT_EQ(R.ExitCode, 3) << R.Err;
        EXPECT_NE(R.Err.find("a.wav: playback failed"), std::string::npos) << R.Err;
        EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
    }
}
