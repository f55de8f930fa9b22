// chime's own stream on the sound server (PulseAudio, or pipewire-pulse):
// the sink that the device argument stands for plays every sample and the
// other sinks nothing; a fault of the server ends the run with its own
// cause; a crowd of chimes started at once all play to the end.
// The same cases run on both servers: "PulseAudio/..." under
// scripts/with-pulse, "PipeWire/.../pulse_..." under scripts/with-pipewire --pulse.
#include "e2e_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace e2e;

namespace {

bool OnPipeWire() { return std::getenv("CHIME_PIPEWIRE") != nullptr; }

// Why a case cannot run here, or "".
std::string NoServer() {
    if (OnWindows()) return "the Windows build plays through ALSA";
    if (SuiteServer().empty()) return "needs a sound server (scripts/with-pulse, scripts/with-pipewire --pulse)";
    if (SinkNames().size() < 2) return "needs a server with two sinks";
    return "";
}

// Sets the server's default sink for the scope of a test.
class DefaultSink {
public:
    explicit DefaultSink(const std::string& Sink) : Before(DefaultSinkName()) {
        Pactl("set-default-sink " + Sink);
    }
    ~DefaultSink() { Pactl("set-default-sink " + Before); }

private:
    std::string Before;
};

// The audio a case plays: a file and the samples it holds.
struct Audio {
    std::string File, Ref;
    size_t Slack = 0;
};

Audio MakeAudio(const std::string& Dir, const std::string& Kind, double Seconds) {
    Audio A;
    const size_t Frames = size_t(Seconds * 44100);
    if (Kind == "wav") {
        A.Ref = Noise(Frames * 4, Frames);
        A.File = Dir + "/a.wav";
        WriteFile(A.File, PcmWave(A.Ref));
    } else {
        A.File = Dir + "/a.mp3";
        if (WriteTone(Dir + "/src.wav", 44100, 2, Seconds) && Encode("lame -b 128", Dir + "/src.wav", A.File))
            A.Ref = Mpg123Decode(A.File);
        A.Slack = 2;  // the decoder's first and last sample or two, as in the other MPEG tests
    }
    return A;
}

struct Route {
    const char* Name;
    const char* Device;  // the argument: "-1", or a sink's number
    bool Switched;       // the default sink was changed before the run
    const char* Kind;    // "wav" or "mp3"
};

std::string RouteName(const ::testing::TestParamInfo<Route>& I) { return I.param.Name; }
void PrintTo(const Route& R, std::ostream* Os) { *Os << R.Name; }

const Route kRoutes[] = {
    {"pulse_default_wav", "-1", false, "wav"},
    {"pulse_default_mp3", "-1", false, "mp3"},
    {"pulse_default_after_switch_wav", "-1", true, "wav"},
    {"pulse_number_0_wav", "0", false, "wav"},
    {"pulse_number_1_wav", "1", false, "wav"},
    {"pulse_number_1_mp3", "1", false, "mp3"},
};

}  // namespace

class SinkRoutes : public E2eTest, public ::testing::WithParamInterface<Route> {};

TEST_P(SinkRoutes, TheChosenSinkPlaysEverySampleAndNoOtherPlaysAny) {
    if (std::string Why = NoServer(); !Why.empty()) GTEST_SKIP() << Why;
    const Route& C = GetParam();
    const std::vector<std::string> Sinks = SinkNames();
    std::string Want = DefaultSinkName();
    std::unique_ptr<DefaultSink> Switch;
    if (C.Switched) {
        for (const std::string& S : Sinks)
            if (S != Want) {
                Want = S;
                break;
            }
        Switch = std::make_unique<DefaultSink>(Want);
        ASSERT_EQ(DefaultSinkName(), Want);
    } else if (std::string(C.Device) != "-1") {
        Want = Sinks.at(std::stoul(C.Device));
    }
    Audio A = MakeAudio(Dir, C.Kind, 2);
    ASSERT_FALSE(A.Ref.empty());

    SinkRecording Recording(Sinks, Dir);
    ASSERT_TRUE(Recording.Running()) << "parec did not start recording the sinks' monitors";
    RunResult R = RunChime({A.File, C.Device}, ServerEnv(), 20);
    std::map<std::string, std::string> Played = Recording.Stop();

    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(Shown(R), "");
    for (const std::string& S : Sinks) {
        SCOPED_TRACE("sink " + S);
        if (S == Want)
            EXPECT_EQ(Unheard(Played[S], A.Ref, A.Slack), "") << "recorded " << Played[S].size() / 4 << " frames";
        else
            EXPECT_TRUE(Silent(Played[S])) << "a sink that was not chosen played something";
    }
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, SinkRoutes, ::testing::ValuesIn(kRoutes), RouteName);
INSTANTIATE_TEST_SUITE_P(PipeWire, SinkRoutes, ::testing::ValuesIn(kRoutes), RouteName);

namespace {

struct Fault {
    const char* Name;
    // What the test does to the server once chime plays (on the sink
    // numbered 1, for 5 s); nothing for a server that refuses the client.
    enum What { Kill, FreezeForGood, FreezeBriefly, RemoveSink, Refuse } What;
    int Exit;
    const char* Says;          // in the message
    double AtLeast, AtMost;    // seconds the run takes (bounds for a loaded machine, not speed goals)
};

std::string FaultName(const ::testing::TestParamInfo<Fault>& I) { return I.param.Name; }
void PrintTo(const Fault& F, std::ostream* Os) { *Os << F.Name; }

// The fault comes 0.7 s into the run.
const Fault kFaults[] = {
    {"pulse_server_killed", Fault::Kill, 3, "has gone away", 0.6, 0.7 + 1.0},
    {"pulse_server_frozen", Fault::FreezeForGood, 3, "has not answered for 5 s", 4.5, 0.7 + 5.5 + 1.0},
    // The paced sink stops with its server and catches up after it. chime
    // then ends several seconds late in some runs (paplay ends on time): the
    // bound says that it ends, with every buffer back, not how soon.
    {"pulse_server_frozen_for_1s", Fault::FreezeBriefly, 0, "", 5.0, 18.0},
    {"pulse_sink_removed", Fault::RemoveSink, 3, "went away", 0.6, 0.7 + 1.5},
    {"pulse_server_refuses", Fault::Refuse, 1, "Access denied", 0.0, 3.0},
};

// A server of the test's own that it may harm: PulseAudio, or a second
// pipewire-pulse on the suite's PipeWire, on a socket in Dir.
class OwnServer {
public:
    OwnServer(const std::string& Dir, bool Refusing) : Socket(Dir + "/native") {
        if (!OnPipeWire()) {
            // The local socket takes every client of the server's own user;
            // over TCP, a client with neither the server's cookie nor an
            // address it trusts is refused.
            std::vector<std::pair<std::string, std::string>> Edits;
            if (Refusing) {
                std::string Port = std::to_string(20000 + getpid() % 20000);
                Tcp = "tcp:127.0.0.1:" + Port;
                Edits.push_back({"\nset-default-sink", "\nload-module module-native-protocol-tcp port=" + Port +
                                                           " auth-anonymous=0 auth-ip-acl=10.255.255.254\nset-default-sink"});
            }
            Pulse = std::make_unique<PrivatePulse>(Dir, Edits);
            return;
        }
        Pid = fork();
        if (Pid == 0) {
            setenv("PULSE_RUNTIME_PATH", Dir.c_str(), 1);
            std::FILE* Out = std::freopen((Dir + "/pw-pulse.log").c_str(), "w", stdout);
            std::FILE* Err = std::freopen((Dir + "/pw-pulse.log").c_str(), "a", stderr);
            (void)Out;
            (void)Err;
            execlp("pipewire-pulse", "pipewire-pulse", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && SinkNames(Address()).empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~OwnServer() { Kill(); }
    // Where chime is sent: the refusing TCP port, or the socket.
    std::string Address() const { return Tcp.empty() ? "unix:" + Socket : Tcp; }
    bool Ready() const { return Pulse ? Pulse->Ready() : !SinkNames(Address()).empty(); }
    void Signal(int Sig) {
        if (Pulse) {
            if (Sig == SIGSTOP) Pulse->Freeze();
            if (Sig == SIGCONT) Pulse->Thaw();
            if (Sig == SIGKILL) Pulse->Kill();
        } else if (Pid > 0) {
            kill(Pid, Sig);
        }
    }
    void Kill() {
        if (Pulse) Pulse->Kill();
        if (Pid <= 0) return;
        kill(Pid, SIGCONT);
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
    // A sink of its own to remove while it plays: its number, or -1.
    int AddSink(std::string& Module) {
        Module = Pactl("load-module module-null-sink sink_name=doomed rate=44100 channels=2", Address());
        while (!Module.empty() && std::isspace(static_cast<unsigned char>(Module.back()))) Module.pop_back();
        std::vector<std::string> Names = SinkNames(Address());
        for (size_t i = 0; i < Names.size(); i++)
            if (Names[i] == "doomed") return static_cast<int>(i);
        return -1;
    }

private:
    const std::string Socket;
    std::string Tcp;
    std::unique_ptr<PrivatePulse> Pulse;
    pid_t Pid = -1;
};

}  // namespace

class ServerFaults : public E2eTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ServerFaults, EndWithTheirOwnCause) {
    if (OnWindows()) GTEST_SKIP() << "the Windows build plays through ALSA";
    const Fault& F = GetParam();
    if (F.What == Fault::Refuse && OnPipeWire()) GTEST_SKIP() << "pipewire-pulse has no setting that refuses a client";
    if (OnPipeWire() && SuiteServer().empty()) GTEST_SKIP() << "needs pipewire-pulse (scripts/with-pipewire --pulse)";
    OwnServer Server(Dir, F.What == Fault::Refuse);
    ASSERT_TRUE(Server.Ready()) << "the test's own server did not start";
    std::string Device = "-1", Module;
    if (F.What == Fault::RemoveSink) {
        int Number = Server.AddSink(Module);
        ASSERT_GE(Number, 0) << "no sink to remove";
        Device = std::to_string(Number);
    }
    WriteFile(Dir + "/a.wav", PcmWave(Noise(44100 * 4 * 5)));  // 5 s
    std::thread Harm([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        switch (F.What) {
        case Fault::Kill: Server.Signal(SIGKILL); break;
        case Fault::FreezeForGood: Server.Signal(SIGSTOP); break;
        case Fault::FreezeBriefly:
            Server.Signal(SIGSTOP);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            Server.Signal(SIGCONT);
            break;
        case Fault::RemoveSink: Pactl("unload-module " + Module, Server.Address()); break;
        case Fault::Refuse: break;
        }
    });
    RunResult R = RunChime({Dir + "/a.wav", Device}, {{"PULSE_SERVER", Server.Address()}}, 20);
    Harm.join();
    Server.Kill();
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(R.ExitCode, F.Exit) << Shown(R);
    EXPECT_GE(R.Seconds, F.AtLeast);
    EXPECT_LE(R.Seconds, F.AtMost);
    if (F.Exit == 0) {
        EXPECT_EQ(Shown(R), "");
    } else {
        std::string Line = Reported(R);
        EXPECT_NE(Line.find(F.Says), std::string::npos) << Line;
        EXPECT_NE(Line.find(Server.Address()), std::string::npos) << "the message names the server: " << Line;
    }
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, ServerFaults, ::testing::ValuesIn(kFaults), FaultName);
INSTANTIATE_TEST_SUITE_P(PipeWire, ServerFaults, ::testing::ValuesIn(kFaults), FaultName);

// A crowd of chimes started at once on one server (a storm of
// notifications): the server's listening socket and client table fill for a
// moment, and every chime still plays to its end.
class Crowd : public E2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(Crowd, AllPlayToTheEnd) {
    if (std::string Why = NoServer(); !Why.empty()) GTEST_SKIP() << Why;
    const int N = GetParam();
    WriteFile(Dir + "/a.wav", PcmWave(Noise(44100 * 4 / 2)));  // 0.5 s
    std::vector<RunResult> Results(static_cast<size_t>(N));
    std::vector<std::thread> Runs;
    for (int i = 0; i < N; i++)
        Runs.emplace_back([&, i] { Results[static_cast<size_t>(i)] = RunChime({Dir + "/a.wav", "-1"}, ServerEnv(), 30); });
    for (std::thread& T : Runs) T.join();
    int Played = 0;
    std::string First;
    for (const RunResult& R : Results) {
        if (R.ExitCode == 0 && Shown(R).empty())
            Played++;
        else if (First.empty())
            First = "exit " + std::to_string(R.ExitCode) + ": " + Shown(R);
    }
    EXPECT_EQ(Played, N) << "the first that failed: " << First;
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, Crowd, ::testing::Values(100),
                         [](const ::testing::TestParamInfo<int>& I) { return "pulse_" + std::to_string(I.param); });
INSTANTIATE_TEST_SUITE_P(PipeWire, Crowd, ::testing::Values(100),
                         [](const ::testing::TestParamInfo<int>& I) { return "pulse_" + std::to_string(I.param); });
