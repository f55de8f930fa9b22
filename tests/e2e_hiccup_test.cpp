// A sound server's hiccups while chime plays on it, on a PulseAudio server of
// the test's own: a freeze shorter than the stall limit, at any moment, costs
// no sample and no more time than the freeze; a sink suspended and resumed
// plays on; a change of the default sink keeps a file on -1 playing and on
// time; the chosen sink unloaded, or the server killed and started again on
// the same socket, ends the run with exit 3 within a second, with a message
// that says what happened; a machine whose every core is busy costs no gap.
#include "e2e_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

using namespace e2e;

namespace {

struct Hiccup {
    const char* Name;  // "DISABLED_" first while today's layer fails it (the outputs' fix enables it)
    enum What { Freeze, Suspend, SwitchDefault, UnloadSink, Restart, Stress } What;
    double Seconds;  // how long the freeze or the suspension lasts
};

std::string HiccupName(const ::testing::TestParamInfo<Hiccup>& I) {
    std::string N = I.param.Name;
    return N.rfind("DISABLED_", 0) == 0 ? N.substr(9) : N;
}
void PrintTo(const Hiccup& H, std::ostream* Os) { *Os << H.Name; }

const Hiccup kHiccups[] = {
    {"frozen_0_2s", Hiccup::Freeze, 0.2},
    {"frozen_0_5s", Hiccup::Freeze, 0.5},
    {"frozen_1s", Hiccup::Freeze, 1},
    {"frozen_3s", Hiccup::Freeze, 3},
    {"sink_suspended_0_5s", Hiccup::Suspend, 0.5},
    {"default_sink_changed", Hiccup::SwitchDefault, 0},
    {"sink_unloaded", Hiccup::UnloadSink, 0},
    {"server_restarted", Hiccup::Restart, 0},
    {"every_core_busy", Hiccup::Stress, 0},
};

std::vector<Hiccup> HiccupCases(bool Failing) {
    std::vector<Hiccup> Out;
    for (const Hiccup& H : kHiccups)
        if ((std::string(H.Name).rfind("DISABLED_", 0) == 0) == Failing) Out.push_back(H);
    return Out;
}

// The numbers of a recording, as a set.
std::set<size_t> Arrived(const std::string& Rec) {
    Numbers N = ReadNumbers(Rec, 1);
    return {N.Order.begin(), N.Order.end()};
}

// stress-ng on every core for the scope of a test.
class Load {
public:
    Load() {
        Pid = fork();
        if (Pid == 0) {
            std::string Cores = std::to_string(std::thread::hardware_concurrency());
            execlp("stress-ng", "stress-ng", "--cpu", Cores.c_str(), "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Load() {
        kill(Pid, SIGINT);
        waitpid(Pid, nullptr, 0);
    }
    bool Running() const { return Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0; }

private:
    pid_t Pid = -1;
};

}  // namespace

class Hiccups : public E2eTest, public ::testing::WithParamInterface<Hiccup> {};

TEST_P(Hiccups, CostNoSampleOrEndWithTheirCause) {
    if (OnWindows()) GTEST_SKIP() << "the Windows build plays through ALSA";
    const Hiccup& H = GetParam();
    if (H.What == Hiccup::Stress && Shell("command -v stress-ng >/dev/null") != 0)
        GTEST_SKIP() << "needs stress-ng (scripts/deps test)";
    const double Length = 5;
    const size_t Frames = size_t(Length * 44100);
    WriteFile(Dir + "/numbers.wav", PcmWave(NumberedAudio(Frames, 1)));

    auto Server = std::make_unique<PrivatePulse>(Dir);
    ASSERT_TRUE(Server->Ready()) << "the test's own server did not start";
    const std::string Address = Server->Address();
    std::string Device = "-1", Module;
    if (H.What == Hiccup::UnloadSink) {
        Module = Pactl("load-module module-null-sink sink_name=doomed rate=44100 channels=2", Address);
        while (!Module.empty() && std::isspace(static_cast<unsigned char>(Module.back()))) Module.pop_back();
        std::vector<std::string> Names = SinkNames(Address);
        for (size_t i = 0; i < Names.size(); i++)
            if (Names[i] == "doomed") Device = std::to_string(i);
        ASSERT_NE(Device, "-1") << "no sink to unload";
    }
    const bool Ends = H.What == Hiccup::UnloadSink || H.What == Hiccup::Restart;
    // At a moment of its own in every run, so that over many runs every part
    // of the play is hit; what lasts ends before the audio does.
    std::random_device Seed;
    std::mt19937 Random(Seed());
    const double At = std::uniform_real_distribution<double>(0.2, Length - H.Seconds - 0.3)(Random);
    SCOPED_TRACE("the hiccup came " + std::to_string(At) + " s into the run");

    std::unique_ptr<SinkRecording> Recording;
    if (!Ends) {
        Recording = std::make_unique<SinkRecording>(std::vector<std::string>{"nrsink", "hdmi"}, Dir, Address);
        ASSERT_TRUE(Recording->Running()) << "parec did not start recording the sinks' monitors";
    }
    std::unique_ptr<Load> Busy;
    if (H.What == Hiccup::Stress) {
        Busy = std::make_unique<Load>();
        ASSERT_TRUE(Busy->Running()) << "stress-ng did not start";
    }
    std::thread Harm([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(At));
        switch (H.What) {
        case Hiccup::Freeze:
            Server->Freeze();
            std::this_thread::sleep_for(std::chrono::duration<double>(H.Seconds));
            Server->Thaw();
            break;
        case Hiccup::Suspend:
            Pactl("suspend-sink nrsink 1", Address);
            std::this_thread::sleep_for(std::chrono::duration<double>(H.Seconds));
            Pactl("suspend-sink nrsink 0", Address);
            break;
        case Hiccup::SwitchDefault: Pactl("set-default-sink hdmi", Address); break;
        case Hiccup::UnloadSink: Pactl("unload-module " + Module, Address); break;
        case Hiccup::Restart:
            Server->Kill();
            Server = std::make_unique<PrivatePulse>(Dir);
            break;
        case Hiccup::Stress: break;
        }
    });
    RunResult R = RunChime({Dir + "/numbers.wav", Device}, Server->Env(), Length + 30);
    Harm.join();
    std::map<std::string, std::string> Played;
    if (Recording) Played = Recording->Stop();
    Busy.reset();

    EXPECT_FALSE(R.TimedOut);
    if (Ends) {
        EXPECT_EQ(R.ExitCode, 3) << Shown(R);
        EXPECT_LE(R.Seconds, At + 1.0) << "exit 3 within a second of the fault";
        std::string Line = Reported(R);
        EXPECT_NE(Line.find(Address), std::string::npos) << "the message names the server: " << Line;
        EXPECT_EQ(Line.find("has not answered"), std::string::npos) << "the server answered throughout: " << Line;
        return;
    }
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(Shown(R), "");
    // A bound with room for a loaded machine, not a speed goal: the time
    // that a freeze took and half a second besides; a suspended sink, or
    // none, the usual second.
    const double Pause = H.What == Hiccup::Freeze || H.What == Hiccup::Suspend ? H.Seconds : 0;
    EXPECT_LE(R.Seconds, Length + Pause + (H.What == Hiccup::Freeze ? 0.5 : 1.0));
    // A sink that is suspended, or a stream that moves to another sink,
    // drops the 20 ms or so that the sink had taken but not played, for
    // paplay too.
    const size_t Dropped = 44100 * 30 / 1000;
    if (H.What == Hiccup::SwitchDefault) {
        // The stream may follow the default or stay; either way every frame
        // but those was played on one sink or the other.
        std::set<size_t> All = Arrived(Played["nrsink"]), Moved = Arrived(Played["hdmi"]);
        All.insert(Moved.begin(), Moved.end());
        EXPECT_GE(All.size(), Frames - Dropped) << "frames that reached neither sink";
        return;
    }
    EXPECT_TRUE(Silent(Played["hdmi"])) << "a sink that was not chosen played something";
    // While the server is frozen, or the sink suspended, its paced sink
    // stops; after it, the sink catches up with the time it missed, as
    // silence.
    const size_t Allowed = size_t((Pause > 0 ? Pause + 0.5 : 0) * 44100);
    EXPECT_EQ(Misarrived(Played["nrsink"], Frames, 1, 0, Allowed, H.What == Hiccup::Suspend ? Dropped : 0), "")
        << "recorded " << Played["nrsink"].size() / 4 << " frames";
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, Hiccups, ::testing::ValuesIn(HiccupCases(false)), HiccupName);
INSTANTIATE_TEST_SUITE_P(DISABLED_PulseAudio, Hiccups, ::testing::ValuesIn(HiccupCases(true)), HiccupName);
