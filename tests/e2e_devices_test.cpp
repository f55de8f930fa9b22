// Choosing the output by name, the device list and the version, and the
// one shape of every failure report: "chime: FILE: reason" or "chime: reason".
#include "e2e_support.h"

#include <unistd.h>

#include <cctype>
#include <sstream>

using namespace e2e;

namespace {

const std::string Hint = "; chime --devices lists the outputs";

}  // namespace

// Without a sound server: a name is an ALSA PCM's, listed or not, exactly.
TEST_F(E2eTest, DeviceChosenByName) {
    const std::string File = Dir + "/a.wav", Data = Noise(4000, 31);
    WriteFile(File, Wave(PcmFmt(1, 1, 8000, 8), Data));
    struct Case {
        std::string Device;
        int Exit;
        bool Captured;       // the data reached the capture file
        std::string Report;  // the whole report after "chime: ", when it fails
    };
    const auto NoSuch = [](const std::string& Name) { return "no such device: '" + Name + "'" + Hint; };
    // Under Wine the wave-out devices are named "Out: " and the ALSA PCM.
    std::vector<Case> Cases;
    if (OnWindows()) {
        Cases = {
            {"Out: capture", 0, true, ""},
            {"OUT: CAPTURE", 0, true, ""},  // Windows names ignore case
            {"out: null", 0, false, ""},
            {"capture", 2, false, NoSuch("capture")},
            {"Out: nothing like it", 2, false, NoSuch("Out: nothing like it")},
        };
    } else {
        Cases = {
            {"capture", 0, true, ""},
            {" capture ", 0, true, ""},  // trimmed, as a number is
            {"default", 0, true, ""},    // ALSA's, whose PCM the test points at capture
            {"null", 0, false, ""},
            // Longer than a device's capabilities hold, alike in their
            // first 31 characters: each reaches its own output.
            {"capture_through_a_very_long_name_one", 0, true, ""},
            {"capture_through_a_very_long_name_two", 0, false, ""},
            // Not listed, but ALSA opens them, as aplay -D does.
            {"plug:capture", 0, true, ""},
            {"plug:'capture_through_a_very_long_name_two'", 0, false, ""},
            {"filter:capture", 0, true, ""},
            // Defined, with nothing behind it: ALSA's reason, and the pointer.
            {"hw:31", 1, false, "a.wav: ALSA cannot open \"hw:31\": No such file or directory" + Hint},
            {"Capture", 2, false, NoSuch("Capture")},  // ALSA's names are exact
            {"capture_through_a_very_long_name", 2, false, NoSuch("capture_through_a_very_long_name")},
            {"nothing-like-it", 2, false, NoSuch("nothing-like-it")},
            {"nothing:0", 2, false, NoSuch("nothing:0")},
        };
        // ALSA's pulse plugin, on the suite's server: a sink it does not know
        // is named as the cause, not the format.
        if (HavePulse()) {
            Cases.push_back({"pulse:hdmi", 0, false, ""});
            Cases.push_back({"pulse:nosuch", 1, false,
                             "a.wav: the sound server has no sink \"nosuch\", or refused the stream of "
                             "\"pulse:nosuch\" (ALSA's pulse plugin: Input/output error)" +
                                 Hint});
        }
    }
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Device);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, C.Device}, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << Shown(R);
        if (C.Exit == 0) {
            EXPECT_EQ(Shown(R), "");
        } else {
            std::string Text = Reported(R);
            // The file is named by its whole path on Linux.
            if (C.Exit == 1) Text = Text.substr(std::min(Text.size(), Dir.size() + 1));
            EXPECT_EQ(Text, C.Report);
        }
        const std::string Played = C.Captured ? Data : std::string();
        EXPECT_TRUE(Heard(Played) == Played) << "the wrong output played";
        EXPECT_EQ(CaptureFormat(), C.Captured ? "8000 1 U8" : "");
    }
}

namespace {

// Each sink's description, by name, from pactl.
std::map<std::string, std::string> SinkDescriptions() {
    std::map<std::string, std::string> Found;
    std::istringstream In(Pactl("list sinks"));
    std::string Name;
    for (std::string Line; std::getline(In, Line);) {
        size_t At = Line.find_first_not_of(" \t");
        if (At == std::string::npos) continue;
        if (Line.compare(At, 6, "Name: ") == 0) Name = Line.substr(At + 6);
        if (Line.compare(At, 13, "Description: ") == 0 && !Name.empty()) Found[Name] = Line.substr(At + 13);
    }
    return Found;
}

std::string Upper(std::string S) {
    for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return S;
}

}  // namespace

// With a server: a device named as a user types it reaches the sink it
// names, every sample of it, and no other sink plays; an ALSA PCM's name
// still reaches ALSA; a name or number that neither knows ends with 2.
class NamedSinks : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedSinks, EachNameReachesItsSink) {
    if (OnWindows()) GTEST_SKIP() << "the Windows build plays through ALSA";
    if (SuiteServer().empty()) GTEST_SKIP() << "needs a sound server (scripts/with-pulse, scripts/with-pipewire --pulse)";
    const std::vector<std::string> Sinks = SinkNames();
    const std::string Default = DefaultSinkName();
    std::string Other;
    for (const std::string& S : Sinks)
        if (S != Default && Other.empty()) Other = S;
    if (Other.empty()) GTEST_SKIP() << "needs a server with two sinks";
    std::map<std::string, std::string> Descriptions = SinkDescriptions();
    ASSERT_FALSE(Descriptions[Other].empty());
    ASSERT_FALSE(Descriptions[Default].empty());
    size_t OtherNumber = 0;
    while (Sinks[OtherNumber] != Other) OtherNumber++;
    const std::string Past = std::to_string(Sinks.size() + 500);

    const std::string File = Dir + "/a.wav", Ref = Noise(22050 * 4, 41);
    WriteFile(File, PcmWave(Ref));
    struct Case {
        std::string Device;
        int Exit;
        std::string Sink;  // the one that plays it all, or none
    };
    const Case Cases[] = {
        {Other, 0, Other},                                   // a sink's name
        {Upper(Descriptions[Other]), 0, Other},              // its description, in other case
        {std::to_string(OtherNumber), 0, Other},             // its number
        {"pulse:" + Other, 0, Other},                        // ALSA's pulse plugin, not listed
        {Descriptions[Default], 0, Default},
        {"null", 0, ""},                                     // an ALSA PCM, after the sinks
        {"nosuch-sink", 2, ""},
        {Past, 2, ""},                                       // a number past the whole list
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Device);
        SinkRecording Recording(Sinks, Dir);
        ASSERT_TRUE(Recording.Running()) << "parec did not start recording the sinks' monitors";
        RunResult R = RunChime({File, C.Device}, ServerEnv(), 20);
        std::map<std::string, std::string> Played = Recording.Stop();
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << Shown(R);
        if (C.Exit == 0) {
            EXPECT_EQ(Shown(R), "");
        } else {
            std::string Text = Reported(R);
            EXPECT_EQ(Text.substr(Text.size() - std::min(Text.size(), Hint.size())), Hint) << Text;
        }
        for (const std::string& S : Sinks) {
            SCOPED_TRACE("sink " + S);
            if (S == C.Sink)
                EXPECT_EQ(Unheard(Played[S], Ref), "") << "recorded " << Played[S].size() / 4 << " frames";
            else
                EXPECT_TRUE(Silent(Played[S])) << "a sink that was not chosen played something";
        }
    }
}

// Named "pulse_..." so that the PipeWire copy runs under scripts/with-pipewire --pulse.
std::string ServerName(const ::testing::TestParamInfo<const char*>& I) { return I.param; }
INSTANTIATE_TEST_SUITE_P(PulseAudio, NamedSinks, ::testing::Values("pulse_names"), ServerName);
INSTANTIATE_TEST_SUITE_P(PipeWire, NamedSinks, ::testing::Values("pulse_names"), ServerName);

TEST_F(E2eTest, DeviceListHelpsToChoose) {
    RunResult R = RunChime({"--devices"});
    EXPECT_EQ(R.ExitCode, 0);
    std::string List = Informed(R);
    // The default output comes first and is marked.
    EXPECT_EQ(List.rfind("-1  ", 0), 0u) << List;
    EXPECT_NE(List.find(" * "), std::string::npos) << List;
    if (OnWindows()) {
        // Each device with its capabilities in words (Wine's trace shows only
        // the beginning of a long text: the legend at the end is not seen).
        EXPECT_NE(List.find("Out: capture"), std::string::npos) << List;
        EXPECT_NE(List.find("-bit up to "), std::string::npos) << List;
        return;
    }
    // Each PCM with ALSA's description; whole names, however long; a filter
    // marked; what discards (null, a plug in front of it) last.
    const char* const Lines[] = {
        "\n 0  paced                                   PulseAudio, paced in real time\n",
        "\n 1  capture                                 raw capture, not paced\n",
        "\n 3  default                               * raw capture, not paced\n",
        "\n 4  capture_through_a_very_long_name_one    raw capture, by a long name\n",
        "\n 5  filter                                  (filter) plug filter\n",
        "\n 6  null                                    discard, not paced\n"
        " 7  capture_through_a_very_long_name_two    discard, by a long name\n* the default output",
    };
    for (const char* Line : Lines) EXPECT_NE(List.find(Line), std::string::npos) << Line << List;
    EXPECT_NE(List.find("\n* the default output"), std::string::npos) << List;
    EXPECT_NE(List.find("; (filter) plays only through another output, not by itself"), std::string::npos) << List;

    // With the suite's server: its sinks under their heading, the default
    // marked, then the same PCMs under theirs, numbered after the sinks.
    if (SuiteServer().empty()) return;
    List = Informed(RunChime({"--devices"}, ServerEnv()));
    const char* const ServerLines[] = {
        "-1                                        * the sound server's default sink, now test-null\n"
        "the sound server's sinks:\n"
        " 0  nrsink                                * test-null\n"
        " 1  hdmi                                    HDMI Output\n"
        "ALSA's PCMs:\n"
        " 2  paced                                   PulseAudio, paced in real time\n",
        "\n 5  default                                 raw capture, not paced\n",
        "\n 8  null                                    discard, not paced\n",
    };
    for (const char* Line : ServerLines) EXPECT_NE(List.find(Line), std::string::npos) << Line << List;

    // PULSE_SINK steers -1 to its sink, whatever the server's default: the
    // list says so and marks that sink; one the server does not have is named.
    auto Steered = ServerEnv();
    Steered["PULSE_SINK"] = "hdmi";
    List = Informed(RunChime({"--devices"}, Steered));
    EXPECT_EQ(List.rfind("-1                                        * the sink that PULSE_SINK names, HDMI Output\n"
                         "the sound server's sinks:\n"
                         " 0  nrsink                                  test-null\n"
                         " 1  hdmi                                  * HDMI Output\n",
                         0),
              0u)
        << List;
    Steered["PULSE_SINK"] = "hdmii";
    List = Informed(RunChime({"--devices"}, Steered));
    EXPECT_EQ(List.rfind("-1                                        * the sink that PULSE_SINK names, \"hdmii\", which "
                         "the server does not have\n",
                         0),
              0u)
        << List;
}

// A server the user named that does not answer is named, and nothing plays
// through ALSA instead; a sink that PULSE_SINK names and the server lacks is
// named as PULSE_SINK's.
TEST_F(E2eTest, ServerMessagesNameTheirCause) {
    if (OnWindows()) GTEST_SKIP() << "the Windows build plays through ALSA";
    const std::string File = Dir + "/a.wav";
    WriteFile(File, Wave(PcmFmt(1, 1, 8000, 8), Noise(1000)));
    auto Env = CaptureEnv();
    Env["PULSE_SERVER"] = "unix:" + Dir + "/nonexistent/native";
    // -1, and a number, which without the server would be ALSA's capture PCM.
    const int Capturing = DeviceNumber("capture");
    ASSERT_GE(Capturing, 0);
    for (const std::string& Device : {std::string("-1"), std::to_string(Capturing)}) {
        SCOPED_TRACE(Device);
        RunResult R = RunChime({File, Device}, Env, 10);
        EXPECT_EQ(R.ExitCode, 1);
        EXPECT_EQ(Reported(R), File + ": no sound server answers at unix:" + Dir +
                                   "/nonexistent/native, which PULSE_SERVER names (Connection refused)" + Hint);
        EXPECT_EQ(ReadFile(Capture()), "") << "played through ALSA behind the user's back";
    }
    RunResult R;

    if (SuiteServer().empty()) return;
    Env = ServerEnv();
    Env["PULSE_SINK"] = "hdmii";
    R = RunChime({File, "-1"}, Env, 10);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(Reported(R), File + ": the sound server " + SuiteServer() +
                               " has no sink \"hdmii\", which PULSE_SINK names" + Hint);
}

TEST_F(E2eTest, VersionIsShown) {
    RunResult R = RunChime({"--version"});
    EXPECT_EQ(R.ExitCode, 0);
    std::string Text = Informed(R);
    EXPECT_EQ(Text, OnWindows() ? "chime " CHIME_VERSION : "chime " CHIME_VERSION "\n");
}

// Every failure: one report, "chime: " and then the file and the reason, or
// the reason alone where there is no file. On Linux the reason is the
// system's or ALSA's in words; on Windows the wave-out code follows it.
TEST_F(E2eTest, FailureMessagesHaveOneShape) {
    WriteFile(Dir + "/text.wav", "this is not a sound file at all, just some text\n");
    WriteFile(Dir + "/unknown.wav", Wave(PcmFmt(0x3039, 1, 8000, 8), Noise(1000)));
    WriteFile(Dir + "/ok.wav", Wave(PcmFmt(1, 1, 8000, 8), Noise(1000)));
    const std::string Ok = Dir + "/ok.wav";
    const std::string NoDevice =
        "no device given: '" + Ok + "' is a file; the device number comes last, e.g. chime " + Ok + " -1";
    const std::string BadVolume =
        "not a volume: 'loud'; give 0 to 100 (percent) or a level up to 0dB, such as --volume=-6dB";
    struct Case {
        std::vector<std::string> Args;
        std::string Pcm;      // what the default output is
        int Exit;
        std::string Linux;    // the whole report, after "chime: "
        std::string Windows;  // how it begins, and what it ends with
        std::string WindowsEnd;
        bool LinuxOnly;
    };
    const Case Cases[] = {
        {{Dir + "/missing.wav", "-1"}, "capture", 1, Dir + "/missing.wav: No such file or directory",
         Dir + "/missing.wav: ", "", false},
        {{"3"}, "capture", 1, "\"\": No such file or directory", "\"\": ", "", false},
        {{Dir + "/text.wav", "-1"}, "capture", 1, Dir + "/text.wav: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)",
         Dir + "/text.wav: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)", "", false},
        {{Dir + "/unknown.wav", "-1"}, "capture", 1, Dir + "/unknown.wav: the device cannot play this format",
         Dir + "/unknown.wav: ", "(MM System Error: 32)", false},
        {{Ok, "99"}, "capture", 2, "no such device: 99" + Hint, "no such device: 99" + Hint, "", false},
        {{Ok, "-1"}, "nocard", 1,
         Ok + ": no sound server is running, and no sound card behind ALSA's default output (No such file or directory)" +
             Hint,
         "", "", true},
        {{Ok, "12abc"}, "capture", 2, "no such device: '12abc'" + Hint, "no such device: '12abc'" + Hint, "", false},
        {{Ok}, "capture", 2, NoDevice, NoDevice, "", false},
        {{Dir + "/missing.wav"}, "capture", 2, "no device given, and no such file: '" + Dir + "/missing.wav'",
         "no device given, and no such file: '" + Dir + "/missing.wav'", "", false},
        {{"--volume=loud", Ok, "-1"}, "capture", 4, BadVolume, BadVolume, "", false},
        // Control characters in a name are shown escaped: an ESC would
        // otherwise reach the terminal.
        {{Dir + "/a\x1b[2J\n.wav", "-1"}, "capture", 1, Dir + "/a\\x1b[2J\\n.wav: No such file or directory", "", "",
         true},
        {{Ok, "1\x1b]0;title\x07:"}, "capture", 2, "no such device: '1\\x1b]0;title\\x07:'" + Hint, "", "", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Linux);
        if (OnWindows() && C.LinuxOnly) continue;
        unlink(Capture().c_str());
        RunResult R = RunChime(C.Args, CaptureEnv(C.Pcm), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit);
        std::string Text = Reported(R);
        if (OnWindows()) {
            EXPECT_EQ(Text.rfind(C.Windows, 0), 0u) << Text;
            EXPECT_GE(Text.size(), C.WindowsEnd.size());
            EXPECT_EQ(Text.substr(Text.size() - std::min(Text.size(), C.WindowsEnd.size())), C.WindowsEnd) << Text;
        } else {
            EXPECT_EQ(Text, C.Linux);
        }
        EXPECT_EQ(ReadFile(Capture()), "");
    }
}
