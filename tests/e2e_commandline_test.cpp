// Raw command lines, as Windows hands them to a program, and how they split
// into the path and the device number (on Linux the shell splits the line,
// and the splitter's own tests cover the same table); empty arguments on
// both builds; and the sharing of the file with other programs.
#include "e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

TEST_F(E2eTest, RawCommandLinesGiveThePathAndTheDevice) {
    if (!OnWindows()) GTEST_SKIP() << "raw command lines are the Windows build's";
    const int N = DeviceNumber("capture");
    ASSERT_GE(N, 1) << "no capture device listed";
    const std::string Dev = std::to_string(N);
    char HexDev[16];
    snprintf(HexDev, sizeof HexDev, "%X", static_cast<unsigned>(N));

    // Two folders whose names differ only in a run of spaces, with different
    // data, so that the file played shows how the path was rebuilt.
    mkdir((Dir + "/My  Music").c_str(), 0755);
    mkdir((Dir + "/My Music").c_str(), 0755);
    const std::string Two = Dir + "/My  Music/a.wav", One = Dir + "/My Music/a.wav";
    const std::string TwoData = Noise(4000, 21), OneData = Noise(4000, 22);
    WriteFile(Two, Wave(PcmFmt(1, 1, 8000, 8), TwoData));
    WriteFile(One, Wave(PcmFmt(1, 1, 8000, 8), OneData));

    struct Case {
        std::string Line;
        int Exit;
        const std::string* Played;  // the data the device gets, or none
        std::string Reports;        // a text the one report holds, or none
    };
    const Case Cases[] = {
        {"chime \"" + Two + "\" -1", 0, &TwoData, ""},           // a quoted path keeps its two spaces
        {"chime " + Two + " " + Dev, 0, &OneData, ""},            // unquoted, it is rebuilt with one
        {"chime \"" + One + " \" " + Dev, 0, &OneData, ""},       // a space before the closing quote goes
        {"chime \"" + One + "\" $" + HexDev, 0, &OneData, ""},
        {"chime \"" + One + "\" 0x" + HexDev, 0, &OneData, ""},
        {"chime \"" + One + "\" +" + Dev, 0, &OneData, ""},
        {"chime \"" + One + "\" $10", 2, nullptr, "no such device: $10"},  // device 16, not there
        {"chime \"" + One + "\" 0x10", 2, nullptr, "no such device: 0x10"},
        {"chime \"" + One + "\" " + Dev + " \"\"", 0, &OneData, ""},  // an empty quoted last argument
        {"chime\t\"" + One + "\"\t \t" + Dev + "  ", 0, &OneData, ""},  // tabs and runs of blanks
        {"chime \"" + Dir + "/My Mu\"\"sic/a.wav\" " + Dev, 0, &OneData, ""},  // quotes closed and reopened
        {"chime \"" + One + " " + Dev, 2, nullptr, "'" + One + " " + Dev + "'"},  // the device swallowed
        {"chime \"" + One + "\" \"   \"", 2, nullptr, "no device given"},   // blanks in quotes: an empty number
        {"chime \"" + One + "\"", 2, nullptr, "'" + One + "' is a file"},  // the file name taken as the number
        {"chime \"\" \"\"", 0, nullptr, ""},                 // only pairs of quotes: no argument
        {"chime", 0, nullptr, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Line);
        unlink(Capture().c_str());
        RunResult R = RunChimeRaw(C.Line, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << R.Err << Shown(R);
        if (C.Reports.empty()) {
            EXPECT_EQ(Shown(R), "");
        } else {
            std::string Text = Reported(R);
            EXPECT_NE(Text.find(C.Reports), std::string::npos) << Text;
        }
        const std::string Played = C.Played ? *C.Played : std::string();
        EXPECT_TRUE(Heard(Played) == Played) << "the wrong data was played";
        EXPECT_EQ(CaptureFormat(), C.Played ? "8000 1 U8" : "");
    }
}

// What a user types beyond the path and the device: "--" before the path,
// a volume, and a file given without its device, which says what to type.
TEST_F(E2eTest, CommandLinesAsUsersTypeThem) {
    const std::string File = Dir + "/tone.wav", Data = Noise(4000, 25);
    const std::string Dashed = Dir + "/--volume=50 tone.wav";  // a name that reads as an option
    WriteFile(File, Wave(PcmFmt(1, 1, 8000, 8), Data));
    WriteFile(Dashed, Wave(PcmFmt(1, 1, 8000, 8), Data));
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        bool Played;
        std::string Reports;  // how the one report begins (the whole of it, but the system's reason), or none
    };
    const Case Cases[] = {
        {{"--", File, "-1"}, 0, true, ""},
        {{"--volume=100", "--", File, "-1"}, 0, true, ""},
        {{Dashed, "-1"}, 0, true, ""},  // a file that exists is never options
        {{File}, 2, false, "no device given: '" + File + "' is a file; the device number comes last, e.g. chime " +
                               File + " -1"},
        {{"--volume=50", File}, 2, false,
         "no device given: '" + File + "' is a file; the device number comes last, e.g. chime --volume=50 " + File +
             " -1"},
        {{Dir + "/nosuch.wav"}, 2, false, "no device given, and no such file: '" + Dir + "/nosuch.wav'"},
        {{"--", Dir + "/nosuch.wav", "-1"}, 1, false, Dir + "/nosuch.wav: "},
        {{"--volume=abc", File, "-1"}, 4, false,
         "not a volume: 'abc'; give 0 to 100 (percent) or a level up to 0dB, such as --volume=-6dB"},
        {{"--volume=150", File, "-1"}, 4, false,
         "not a volume: '150'; give 0 to 100 (percent) or a level up to 0dB, such as --volume=-6dB"},
        {{"-q", File, "-1"}, 1, false, "-q " + File + ": "},  // no option: a path word
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(C.Args));
        unlink(Capture().c_str());
        RunResult R = RunChime(C.Args, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << Shown(R);
        if (C.Reports.empty()) {
            EXPECT_EQ(Shown(R), "");
        } else {
            std::string Text = Reported(R);
            EXPECT_EQ(C.Exit == 1 ? Text.substr(0, C.Reports.size()) : Text, C.Reports);
        }
        const std::string Played = C.Played ? Data : std::string();
        EXPECT_TRUE(Heard(Played) == Played) << "the wrong data was played";
    }
}

// An empty argument, as a script's unset "$SOUND" gives, is skipped on both
// builds: it neither ends the list nor stands for the file or the device.
TEST_F(E2eTest, EmptyArgumentsAreSkipped) {
    const std::string File = Dir + "/alarm.wav", Data = Noise(4000, 24);
    WriteFile(File, Wave(PcmFmt(1, 1, 8000, 8), Data));
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        bool Played;
        std::string Reports;  // how the one report begins, or none
    };
    const Case Cases[] = {
        {{"", "-1"}, 1, false, "\"\": "},  // chime "$UNSET" -1: the file cannot be opened
        {{"", "", "-1"}, 1, false, "\"\": "},
        {{File, "", "-1"}, 0, true, ""},   // the word before the empty one is still the file
        {{"", File, "-1"}, 0, true, ""},
        {{File, "-1", ""}, 0, true, ""},   // an empty last word leaves -1 the device
        {{""}, 0, false, ""},              // nothing but empty words: no argument at all
        {{"", ""}, 0, false, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(C.Args));
        unlink(Capture().c_str());
        RunResult R = RunChime(C.Args, CaptureEnv(), 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << Shown(R);
        if (C.Reports.empty()) {
            EXPECT_EQ(Shown(R), "");
        } else {
            std::string Text = Reported(R);
            EXPECT_EQ(Text.rfind(C.Reports, 0), 0u) << Text;
        }
        const std::string Played = C.Played ? Data : std::string();
        EXPECT_TRUE(Heard(Played) == Played) << "the wrong data was played";
    }
}

// The file is opened for reading while others may read it but not write it:
// a program writing to it, or one that lets no one else in, keeps chime out.
// (Linux has no such sharing rules: there the file is opened in every case.)
TEST_F(E2eTest, FileHeldByAnotherProgram) {
    if (!OnWindows()) GTEST_SKIP() << "sharing rules are the Windows build's";
    const std::string File = Dir + "/a.wav", Data = Noise(4000, 23);
    WriteFile(File, Wave(PcmFmt(1, 1, 8000, 8), Data));
    struct Case {
        const char* Mode;
        int Exit;
    };
    for (const Case& C : {Case{"read", 0}, Case{"write", 1}, Case{"alone", 1}}) {
        SCOPED_TRACE(C.Mode);
        unlink(Capture().c_str());
        auto Env = CaptureEnv();
        Env["CHIME_HOLD"] = File;
        Env["CHIME_HOLD_MODE"] = C.Mode;
        RunResult R = RunChimeRaw("chime " + File + " -1", Env, 10);
        EXPECT_FALSE(R.TimedOut);
        EXPECT_EQ(R.ExitCode, C.Exit) << R.Err << Shown(R);
        if (C.Exit == 0) {
            EXPECT_EQ(Shown(R), "");
            EXPECT_TRUE(Heard(Data) == Data);
            EXPECT_EQ(CaptureFormat(), "8000 1 U8");
        } else {
            std::string Text = Reported(R);
            EXPECT_EQ(Text.rfind(File + ": ", 0), 0u) << Text;
            EXPECT_EQ(ReadFile(Capture()), "");
        }
    }
}
