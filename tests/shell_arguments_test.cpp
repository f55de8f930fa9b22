// The command line as the shell reads it: options, the path words and the
// device that may be left out; and the volume an option asks for.
#include "Arguments.h"
#include "Volume.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Arguments, CommandLines) {
    // What exists in the case's world: two files whose names end in a
    // word that could be a device, and the devices -1 to 2 and "hdmi".
    const std::set<String> Files = {"tone.wav", "My Music/song.mp3", "track 2", "track 5", "track", "-odd.wav"};
    const std::set<String> Devices = {"-1", "0", "1", "2", "hdmi"};
    const auto FileExists = [&](const String& Path) { return Files.count(Path) != 0; };
    const auto NamesDevice = [&](const String& Word) { return Devices.count(Word) != 0; };

    struct Case {
        std::vector<String> Words;
        TRequest Request;
        String Path, Device;  // for Play
        bool HasVolume = false;
        DWORD Volume = 0;
    };
    const TRequest Play = TRequest::Play, Refused = TRequest::Refused;
    const Case Cases[] = {
        {{}, TRequest::Nothing, "", ""},
        {{"tone.wav", "-1"}, Play, "tone.wav", "-1"},
        {{" tone.wav ", " 0 "}, Play, "tone.wav", "0"},
        {{"My", "Music/song.mp3", "0"}, Play, "My Music/song.mp3", "0"},
        // The device left out: one word, or words that join to a file and
        // end in no device.
        {{"tone.wav"}, Play, "tone.wav", "-1"},
        {{"nosuch.wav"}, Play, "nosuch.wav", "-1"},
        {{"-"}, Play, "-", "-1"},
        {{"-1"}, Play, "-1", "-1"},
        {{"My", "Music/song.mp3"}, Play, "My Music/song.mp3", "-1"},
        {{"track", "5"}, Play, "track 5", "-1"},
        {{"track", "2"}, Play, "track", "2"},       // 2 is a device: the rules stay
        {{"tone.wav", "99"}, Play, "tone.wav", "99"},  // no file "tone.wav 99"
        {{"my", "song.mp3"}, Play, "my", "song.mp3"},  // no such file either: the last word is the device
        {{"-", "hdmi"}, Play, "-", "hdmi"},
        // Options before the path; "--" ends them.
        {{"--", "-odd.wav"}, Play, "-odd.wav", "-1"},
        {{"--", "--help", "1"}, Play, "--help", "1"},
        {{"--volume=50", "tone.wav", "-1"}, Play, "tone.wav", "-1", true, 0x20002000},
        {{"--volume", "-6dB", "tone.wav"}, Play, "tone.wav", "-1", true, 0x804D804D},
        {{"--volume=10", "--volume=0", "--", "tone.wav"}, Play, "tone.wav", "-1", true, 0},  // the last one holds
        {{"tone.wav", "--volume=50"}, Play, "tone.wav", "--volume=50"},  // after the path, a device word
        {{"--help"}, TRequest::Help, "", ""},
        {{"-h", "tone.wav"}, TRequest::Help, "", ""},
        {{"--version"}, TRequest::Version, "", ""},
        {{"--devices"}, TRequest::Devices, "", ""},
        {{"--volume=50", "--devices"}, TRequest::Devices, "", "", true, 0x20002000},
        {{"--volume=loud", "--help"}, Refused, "", ""},  // in order, as they stand
        {{"--volume=loud", "tone.wav"}, Refused, "", ""},
        {{"--volume"}, Refused, "", ""},
        {{"--volume=50"}, Refused, "", ""},  // no file
        {{"--"}, Refused, "", ""},
        {{"-odd.wav"}, Refused, "", ""},  // an unknown option, not a path
        {{"--odd.wav", "0"}, Refused, "", ""},
        {{"--Help"}, Refused, "", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(C.Words));
        const TArguments A = ReadArguments(C.Words, FileExists, NamesDevice);
        EXPECT_EQ(A.Request, C.Request);
        EXPECT_EQ(A.Path, C.Path);
        EXPECT_EQ(A.Device, C.Device);
        EXPECT_EQ(A.HasVolume, C.HasVolume);
        if (C.HasVolume) {
            EXPECT_EQ(A.Volume, C.Volume);
        }
        EXPECT_EQ(A.Refusal.empty(), C.Request != Refused) << A.Refusal;
        EXPECT_EQ(A.Refusal.find('\n'), String::npos);
    }
}

// The device is asked about only when the words join to a file: a plain
// "FILE DEVICE" never looks the device up twice.
TEST(Arguments, DevicesLookedUpOnlyForAJoinedFile) {
    int Asked = 0;
    const auto NamesDevice = [&](const String&) { return ++Asked, true; };
    ReadArguments({"tone.wav", "-1"}, [](const String&) { return false; }, NamesDevice);
    EXPECT_EQ(Asked, 0);
    ReadArguments({"tone.wav", "-1"}, [](const String&) { return true; }, NamesDevice);
    EXPECT_EQ(Asked, 1);
}

TEST(Arguments, RefusalsNameTheWord) {
    const auto No = [](const String&) { return false; };
    EXPECT_EQ(ReadArguments({"--volume=loud", "a.wav"}, No, No).Refusal,
              "not a volume: 'loud'; give 0 to 100 (percent) or a level up to 0dB, such as -6dB");
    EXPECT_EQ(ReadArguments({"-q", "a.wav"}, No, No).Refusal, "unknown option: -q; chime --help lists the options");
}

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
        DWORD Volume = 12345;
        EXPECT_EQ(ReadVolume(C.Text, Volume), C.Valid);
        EXPECT_EQ(Volume, C.Valid ? C.Volume : 12345u);
    }
}

}  // namespace
