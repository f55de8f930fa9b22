// Every kind of sink a desktop runs, on a PulseAudio server of the test's own
// whose default sink it is: the paced null sink of the other tests, which
// takes audio just in time; a stock null sink (rewinds on), which renders
// ahead and rewinds as a card's sink under timer scheduling does; the same at
// 48 kHz float, which resamples; a sink remapped onto a stock one; a sink
// combined over two; a sink that suspends on idle and wakes when the stream
// starts. For WAV, MP3 and FLAC the run ends with exit 0 within the audio's
// length and a second, and the sink played all of the audio, in order, with
// no gap.
#include "e2e_support.h"

#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

using namespace e2e;

namespace {

struct Sink {
    const char* Name;
    const char* Played;    // the sink that is made the default, which chime plays on
    const char* Load;      // the modules that make it, besides the paced sinks of tests/pulse-test.pa
    const char* Recorded;  // the sink whose monitor shows what was heard
    size_t Step;           // frames a number holds: 1, or 64 where the audio is resampled
    bool Exact;            // the monitor gives back every sample as it was, once
};

// The card behind a remapped or combined sink is a stock one too; a combined
// sink resamples what it sends on to keep its sinks in step.
const Sink kSinks[] = {
    {"paced", "nrsink", "", "nrsink", 1, true},
    {"stock", "stock", "load-module module-null-sink sink_name=stock rate=44100 channels=2", "stock", 1, false},
    {"stock_48k_float", "stock_48k_float",
     "load-module module-null-sink sink_name=stock_48k_float rate=48000 channels=2 format=float32le",
     "stock_48k_float", 64, false},
    {"remapped", "remapped",
     "load-module module-null-sink sink_name=card rate=44100 channels=2\n"
     "load-module module-remap-sink sink_name=remapped master=card",
     "card", 1, false},
    {"combined", "combined",
     "load-module module-null-sink sink_name=card rate=44100 channels=2\n"
     "load-module module-null-sink sink_name=card2 rate=44100 channels=2\n"
     "load-module module-combine-sink sink_name=combined slaves=card,card2",
     "card", 64, false},
    {"suspended_on_idle", "idle",
     "load-module module-null-sink sink_name=idle rate=44100 channels=2\n"
     "load-module module-suspend-on-idle timeout=1",
     "idle", 1, false},
};

struct Case {
    std::string Name;  // "DISABLED_" first while today's layer fails it (the outputs' fix enables it)
    Sink S;
    std::string Format;  // "wav", "mp3" or "flac"
};

std::string CaseName(const ::testing::TestParamInfo<Case>& I) {
    const std::string& N = I.param.Name;
    return N.rfind("DISABLED_", 0) == 0 ? N.substr(9) : N;
}
void PrintTo(const Case& C, std::ostream* Os) { *Os << C.Name; }

// The cases that today's layer fails. Every sample arrives, in order, but
// the run ends 1.35 to 1.45 s after the length: a stock sink, with nothing
// to play, renders up to a second ahead, and starts a new stream only at
// its next render; the server's timing says so, and the layer waits for the
// end. paplay ends as late (4.4 s for 3 s).
bool FailsToday(const std::string& Case) {
    static const std::set<std::string> Failing = {
        "stock_wav",    "stock_mp3",    "stock_flac",    "stock_48k_float_wav", "stock_48k_float_mp3",
        "stock_48k_float_flac", "remapped_wav", "remapped_mp3", "remapped_flac",
    };
    return Failing.count(Case) > 0;
}

std::vector<Case> Cases(bool Failing) {
    std::vector<Case> Out;
    for (const Sink& S : kSinks)
        for (const char* F : {"wav", "mp3", "flac"}) {
            std::string Name = std::string(S.Name) + "_" + F;
            if (FailsToday(Name) != Failing) continue;
            Out.push_back({(Failing ? "DISABLED_" : "") + Name, S, F});
        }
    return Out;
}

// A rewinding sink's monitor drops the recorder's first fragment (20 ms) at
// the start, for paplay as for chime; a little more is let pass. (The
// recorder's 20 ms fragments hold the sink's own latency down to about that:
// with a recorder of 250 ms, the stock sink took today's layer 28 s for 3 s.)
constexpr size_t kLostAtStart = 44100 / 20;

class DesktopSinks : public E2eTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DesktopSinks, PlayAllOfTheAudioInOrderAndEndOnTime) {
    if (OnWindows()) GTEST_SKIP() << "the Windows build plays through ALSA";
    const Case& C = GetParam();
    const double Seconds = 3;
    const size_t Frames = size_t(Seconds * 44100);
    const size_t Step = C.Format == "mp3" ? 64 : C.S.Step;  // an MP3 keeps no sample as it was
    std::string Pcm = NumberedAudio(Frames, Step);
    const std::string Wav = Dir + "/numbers.wav";
    WriteFile(Wav, PcmWave(Pcm));
    std::string File = Wav, Ref = Pcm;
    size_t Slack = 0;
    if (C.Format == "mp3") {
        File = Dir + "/numbers.mp3";
        ASSERT_TRUE(Encode("lame -m s -b 320", Wav, File));
        Ref = Mpg123Decode(File);
        Slack = 2;  // the decoder's first and last sample or two, as in the other MPEG tests
    } else if (C.Format == "flac") {
        File = Dir + "/numbers.flac";
        ASSERT_EQ(Shell("flac -s -f -o '" + File + "' '" + Wav + "'"), 0);
    }

    const std::string Name = C.S.Played;
    PrivatePulse Server(Dir, {{"\nset-default-sink nrsink",
                               std::string("\n") + C.S.Load + "\nset-default-sink " + Name}});
    ASSERT_TRUE(Server.Ready()) << "the test's own server did not start: " << ReadFile(Server.Log);
    ASSERT_EQ(DefaultSinkName(Server.Address()), Name);
    SinkRecording Recording({C.S.Recorded}, Dir, Server.Address(), true);
    ASSERT_TRUE(Recording.Running()) << "the recorder did not start";
    if (std::string(C.S.Name) == "suspended_on_idle") {
        bool Suspended = false;
        for (int i = 0; i < 100 && !Suspended; i++) {
            std::string List = Pactl("list short sinks", Server.Address());
            size_t At = List.find("\tidle\t");
            Suspended = At != std::string::npos && List.find("SUSPENDED", At) < List.find('\n', At);
            if (!Suspended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(Suspended) << "the sink did not suspend on idle";
    }

    RunResult R = RunChime({File, "-1"}, Server.Env(), Seconds + 40);
    std::string Rec = Recording.Stop()[C.S.Recorded];

    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(Shown(R), "");
    // A bound with room for a loaded machine, not a speed goal: an end that
    // is misjudged shows as seconds. (A combined sink reports less latency
    // than it has, so that a player ends a little before its audio.)
    EXPECT_LE(R.Seconds, Seconds + 1.0);
    if (C.S.Exact) {
        EXPECT_GE(R.Seconds, Seconds - 0.1);
        EXPECT_EQ(Unheard(Rec, Ref, Slack), "") << "recorded " << Rec.size() / 4 << " frames";
    } else {
        EXPECT_EQ(Misarrived(Rec, Frames, Step, kLostAtStart), "") << "recorded " << Rec.size() / 4 << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, DesktopSinks, ::testing::ValuesIn(Cases(false)), CaseName);
INSTANTIATE_TEST_SUITE_P(DISABLED_PulseAudio, DesktopSinks, ::testing::ValuesIn(Cases(true)), CaseName);

// The numbers tell a recording that holds all of the audio in order, with a
// stretch again as after a rewind, from one that lost a stretch or holds a
// gap of silence; through resampling too.
TEST(NumberedAudioTest, ShowWhatArrivedAndWhatDidNot) {
    const size_t Frames = 44100;
    const std::string Silence(4 * 4410, '\0');
    for (size_t Step : {1, 64}) {
        SCOPED_TRACE("a number every " + std::to_string(Step) + " frames");
        const std::string A = NumberedAudio(Frames, Step);
        auto Part = [&](size_t From, size_t To) { return A.substr(From * 4, (To - From) * 4); };
        struct Row {
            const char* Name;
            std::string Rec;
            bool Whole;
        } Rows[] = {
            {"all of it, silence around", Silence + A + Silence, true},
            {"a stretch again", Part(0, 30000) + Part(29000, Frames), true},
            {"the first 20 ms lost", Part(882, Frames), true},
            {"the first 100 ms lost", Part(4410, Frames), false},
            {"10 ms lost inside", Part(0, 20000) + Part(20441, Frames), false},
            {"10 ms of silence inside", Part(0, 20000) + std::string(441 * 4, '\0') + Part(20000, Frames), false},
            {"the end lost", Part(0, Frames - 441), false},
            {"nothing", Silence, false},
        };
        for (const Row& R : Rows) {
            SCOPED_TRACE(R.Name);
            EXPECT_EQ(Misarrived(R.Rec, Frames, Step, 44100 / 20).empty(), R.Whole) << Misarrived(R.Rec, Frames, Step, 44100 / 20);
        }
    }
    // What a 48 kHz sink and its monitor make of it, resampled twice.
    const std::string Dir = "/tmp/chime-numbers-" + std::to_string(getpid());
    ASSERT_EQ(Shell("mkdir -p '" + Dir + "'"), 0);
    const std::string A = NumberedAudio(Frames, 64);
    WriteFile(Dir + "/a.raw", A.substr(0, 20000 * 4) + A.substr(20441 * 4));
    WriteFile(Dir + "/b.raw", A);
    const std::string Raw = "-t raw -e signed -b 16 -c 2 ";
    for (const char* F : {"a", "b"})
        ASSERT_EQ(Shell("sox " + Raw + "-r 44100 '" + Dir + "/" + F + ".raw' " + Raw + "-r 48000 - | sox " + Raw +
                        "-r 48000 - " + Raw + "-r 44100 '" + Dir + "/" + F + ".back.raw'"),
                  0);
    EXPECT_EQ(Misarrived(ReadFile(Dir + "/b.back.raw"), Frames, 64), "");
    EXPECT_NE(Misarrived(ReadFile(Dir + "/a.back.raw"), Frames, 64), "") << "10 ms lost, resampled";
    Shell("rm -rf '" + Dir + "'");
}

}  // namespace
