// The command line as the shell reads it: the path words and the device,
// the options before the path, and the line for a device left out; and the
// volume an option asks for.
#include "Arguments.h"
#include "Volume.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The files of the cases' world.
const std::set<String> Files = {"tone.wav", "My Music/song.mp3", "--volume=50 tone.wav", "-- x.wav"};
// Takes the place of the file system: a path exists only when it equals one of the set's strings
// exactly, so the cases need no files on disk and may give files names that look like options.
bool Exists(const String& Path) { return Files.count(Path) != 0; }

TEST(Arguments, CommandLines) {
    struct Case {
        std::vector<String> Words;
        TRequest Request;
        String Path, Device;  // for Play
        // Rows that leave these two out still check something: that no volume was taken from the
        // words, even where a path word looks like the option.
        bool HasVolume = false;
        // The same level in both 16-bit halves, one for each channel. For 25 percent, 0.25 cubed
        // times 65535 is 1023.98, rounded to 0x0400.
        DWORD Volume = 0;
    };
    const TRequest Play = TRequest::Play;
    const Case Cases[] = {
        {{}, TRequest::Nothing, "", ""},
        {{"tone.wav", "-1"}, Play, "tone.wav", "-1"},
        {{" tone.wav ", " 0 "}, Play, "tone.wav", "0"},
        {{"My", "Music/song.mp3", "0"}, Play, "My Music/song.mp3", "0"},
        {{"tone.wav"}, Play, "", "tone.wav"},  // a word alone is the device
        {{"3"}, Play, "", "3"},
        {{"-", "-1"}, Play, "-", "-1"},
        // Options before a path that names no file.
        {{"--", "tone.wav", "-1"}, Play, "tone.wav", "-1"},
        {{"--", "--help", "1"}, Play, "--help", "1"},
        {{"--", "--", "1"}, Play, "--", "1"},
        {{"--volume=25", "tone.wav", "-1"}, Play, "tone.wav", "-1", true, 0x04000400},
        {{"--volume=-6dB", "--", "tone.wav", "2"}, Play, "tone.wav", "2", true, 0x804D804D},
        {{"--volume=10", "--volume=0", "tone.wav", "-1"}, Play, "tone.wav", "-1", true, 0},  // the last one holds
        {{"--volume=50", "-1"}, Play, "", "-1", true, 0x20002000},
        {{"tone.wav", "--volume=50", "-1"}, Play, "tone.wav --volume=50", "-1"},  // after the path, a path word
        {{"-q", "tone.wav", "-1"}, Play, "-q tone.wav", "-1"},                   // no such option: a path word
        {{"--volume", "50", "tone.wav", "-1"}, Play, "--volume 50 tone.wav", "-1"},
        // A path that names a file plays as it is named.
        {{"--volume=50", "tone.wav", "0"}, Play, "--volume=50 tone.wav", "0"},
        {{"--", "x.wav", "-1"}, Play, "-- x.wav", "-1"},
        {{"--help"}, TRequest::Help, "", ""},
        {{"-h"}, TRequest::Help, "", ""},
        {{"--version"}, TRequest::Version, "", ""},
        {{"--devices"}, TRequest::Devices, "", ""},
        {{"--help", "-1"}, Play, "--help", "-1"},  // only alone
        {{"--volume=loud", "tone.wav", "-1"}, TRequest::Refused, "", ""},
        {{"--volume=", "tone.wav", "-1"}, TRequest::Refused, "", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(C.Words));
        const TArguments A = ReadArguments(C.Words, Exists);
        EXPECT_EQ(A.Request, C.Request);
        // Path and device mean something only for Play; for the other requests they are not
        // compared.
        if (C.Request == Play) {
            EXPECT_EQ(A.Path, C.Path);
            EXPECT_EQ(A.Device, C.Device);
        }
        // Checked for refused lines too: a volume that cannot be read must leave the flag false.
        EXPECT_EQ(A.HasVolume, C.HasVolume);
        // The flag, not the value, tells whether a volume was asked for: --volume=0 gives 0 with
        // the flag set.
        if (C.HasVolume) {
            EXPECT_EQ(A.Volume, C.Volume);
        }
        // A refusal text is there exactly when the request is Refused, so a caller may go by
        // either.
        EXPECT_EQ(A.Refusal.empty(), C.Request != TRequest::Refused) << A.Refusal;
    }
}

// The quoted file name leaves the options out, but the suggested command repeats every word as
// typed and adds -1. When several words name no file together, as in my song.mp3, the last one is
// taken for a mistyped device.
TEST(Arguments, TheLinesThatSayWhatToType) {
    struct Case {
        std::vector<String> Words;
        String Line;
    };
    const Case Cases[] = {
        {{"tone.wav"}, "no device given: 'tone.wav' is a file; the device number comes last, e.g. chime tone.wav -1"},
        {{"My", "Music/song.mp3"},
         "no device given: 'My Music/song.mp3' is a file; the device number comes last, e.g. chime My "
         "Music/song.mp3 -1"},
        {{"--volume=50", "tone.wav"},
         "no device given: 'tone.wav' is a file; the device number comes last, e.g. chime --volume=50 tone.wav -1"},
        {{"nosuch.wav"}, "no device given, and no such file: 'nosuch.wav'"},
        {{"tone.wav", "hdmii"}, "no such device: 'hdmii'; chime --devices lists the outputs"},
        {{"my", "song.mp3"}, "no such device: 'song.mp3'; chime --devices lists the outputs"},
        {{"--volume=loud", "tone.wav", "-1"},
         "not a volume: 'loud'; give 0 to 100 (percent) or a level up to 0dB, such as --volume=-6dB"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(C.Words));
        const TArguments A = ReadArguments(C.Words, Exists);
        // A refused line brings its own text; for the others NoDeviceGiven works it out from the
        // words and what was read from them.
        EXPECT_EQ(A.Request == TRequest::Refused ? A.Refusal : NoDeviceGiven(C.Words, A, Exists), C.Line);
    }
}

// A bare number or a percentage is cubed; a level in dB, its suffix in either case, becomes 10 to
// the power of dB/20. The factor times 65535 is rounded and put in both halves: -20dB gives
// 6553.5, so 6554, which is 0x199A.
TEST(Volume, PercentOnTheCubicScaleAndDecibels) {
    struct Case {
        const char* Text;
        bool Valid;
        DWORD Volume;
    };
    const Case Cases[] = {
        {"100", true, 0xFFFFFFFF},
        {"50", true, 0x20002000},  // 0.5 cubed: 0.125
        {"50%", true, 0x20002000},
        {"12.5", true, 0x00800080},  // 0.125 cubed * 65535 = 127.99
        {"0", true, 0},
        {"-0", true, 0},
        {"0dB", true, 0xFFFFFFFF},
        {"-6dB", true, 0x804D804D},  // 0.501 of 65535
        {"-6db", true, 0x804D804D},
        {"-20.0DB", true, 0x199A199A},  // 0.1
        {"-200dB", true, 0},
        {"", false, 0},
        {"%", false, 0},
        {"dB", false, 0},
        {"loud", false, 0},
        {"101", false, 0},  // a device's volume goes no higher than full
        {"1dB", false, 0},
        {"-10", false, 0},
        {"5 0", false, 0},
        {" 50", false, 0},
        {"1e2", false, 0},
        {"0x10", false, 0},
        {"1.2.3", false, 0},
        {"50%%", false, 0},
        {"50%dB", false, 0},
        {".", false, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        // No row expects this value, so it shows whether ReadVolume wrote to its argument.
        DWORD Volume = 12345;
        EXPECT_EQ(ReadVolume(C.Text, Volume), C.Valid);
        // Text that is refused must leave the caller's volume as it was.
        EXPECT_EQ(Volume, C.Valid ? C.Volume : 12345u);
    }
}

}  // namespace
