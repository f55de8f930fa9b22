// Choosing the output by name, the device list and the version, and the
// one shape of every failure report: "chime: FILE: reason" or "chime: reason".
#include "e2e_support.h"

#include <unistd.h>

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
    // Each PCM with ALSA's description; whole names, however long; a filter marked.
    const char* const Lines[] = {
        "\n 0  null                                    discard, not paced\n",
        "\n 2  capture                                 raw capture, not paced\n",
        "\n 4  default                               * raw capture, not paced\n",
        "\n 5  capture_through_a_very_long_name_one    raw capture, by a long name\n",
        "\n 7  filter                                  (filter) plug filter\n",
    };
    for (const char* Line : Lines) EXPECT_NE(List.find(Line), std::string::npos) << Line << List;
    EXPECT_NE(List.find("\n* the default output"), std::string::npos) << List;
    EXPECT_NE(List.find("; (filter) plays only through another output, not by itself"), std::string::npos) << List;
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
        {{Dir + "/text.wav", "-1"}, "capture", 1, Dir + "/text.wav: not a WAVE or MPEG file",
         Dir + "/text.wav: not a WAVE or MPEG file", "", false},
        {{Dir + "/unknown.wav", "-1"}, "capture", 1, Dir + "/unknown.wav: the device cannot play this format",
         Dir + "/unknown.wav: ", "(MM System Error: 32)", false},
        {{Ok, "99"}, "capture", 2, Ok + ": no such device" + Hint, Ok + ": ", "(MM System Error: 2)" + Hint, false},
        {{Ok, "-1"}, "nocard", 1,
         Ok + ": no sound card behind ALSA's default output (No such file or directory)" + Hint, "", "", true},
        {{Ok, "12abc"}, "capture", 2, "no such device: '12abc'" + Hint, "no such device: '12abc'" + Hint, "", false},
        {{Ok}, "capture", 2, "no such device: '" + Ok + "'" + Hint, "no such device: '" + Ok + "'" + Hint, "", false},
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
