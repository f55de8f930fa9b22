// The device list of the shell: choosing a device by name, and the list a
// person reads; on the real wave-out layer with the tests' ALSA outputs.
#include "OutputDevices.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// The suite's server for the layer again, after a test hid it in this process.
bool ShowSoundServer() {
    const char* Suite = std::getenv("CHIME_TEST_PULSE_SERVER");
    if (Suite == nullptr) Suite = std::getenv("PULSE_SERVER");
    if (Suite == nullptr) return false;
    setenv("PULSE_SERVER", Suite, 1);
    return true;
}

const std::vector<TOutputDevice> Devices = {
    {-1, "default", "the default output", true, false},
    {0, "null", "Discard all samples", false, false},
    {1, "Speakers (USB Audio)", "stereo", false, false},
    {2, "speakers (usb audio)", "stereo", false, false},
    {3, "lavrate", "Rate Converter Plugin", false, true},
};

TEST(OutputDevices, FoundByName) {
    struct Case {
        const char* Name;
        bool IgnoreCase;
        int Id;  // -2: not found
    };
    const Case Cases[] = {
        {"default", false, -1},
        {"null", false, 0},
        {"NULL", false, -2},                   // ALSA's names are exact
        {"NULL", true, 0},                     // Windows names ignore case
        {"speakers (usb audio)", true, 2},     // an exact match goes first
        {"SPEAKERS (USB AUDIO)", true, 1},     // then the first that matches loosely
        {"Speakers", true, -2},                // a part of a name is no name
        {"null ", false, -2},
        {"", false, -2},
        {"lavrate", false, 3},                 // listed, so it can be chosen
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Id = -2;
        EXPECT_EQ(FindOutputDevice(Devices, C.Name, C.IgnoreCase, Id), C.Id != -2);
        EXPECT_EQ(Id, C.Id);
    }
}

TEST(OutputDevices, ListForAPerson) {
    EXPECT_EQ(FormatOutputDevices(Devices),
              "-1  default               * the default output\n"
              " 0  null                    Discard all samples\n"
              " 1  Speakers (USB Audio)    stereo\n"
              " 2  speakers (usb audio)    stereo\n"
              " 3  lavrate                 (filter) Rate Converter Plugin\n"
              "* the default output; (filter) plays only through another output, not by itself");
    // With a server: its sinks, then ALSA's PCMs, each group under its
    // heading; the mapper above both, nameless.
    TOutputDevice Sink0{0, "speakers", "Built-in Speakers", true, false, true};
    TOutputDevice Sink1{1, "hdmi", "HDMI Output", false, false, true};
    EXPECT_EQ(FormatOutputDevices({{-1, "", "the sound server's default sink, now Built-in Speakers", true, false, true},
                                   Sink0,
                                   Sink1, {2, "null", "Discard all samples", false, false},
                                   {3, "lavrate", "Rate Converter Plugin", false, true}}),
              "-1            * the sound server's default sink, now Built-in Speakers\n"
              "the sound server's sinks:\n"
              " 0  speakers  * Built-in Speakers\n"
              " 1  hdmi        HDMI Output\n"
              "ALSA's PCMs:\n"
              " 2  null        Discard all samples\n"
              " 3  lavrate     (filter) Rate Converter Plugin\n"
              "* the default output; (filter) plays only through another output, not by itself");
    // No detail, not the default: nothing trails the name.
    EXPECT_EQ(FormatOutputDevices({{0, "a", "", false, false}, {11, "bb", "x", true, false}}),
              " 0  a\n"
              "11  bb  * x\n"
              "* the default output");
}

TEST(OutputDevices, WindowsCapabilitiesInWords) {
    struct Case {
        WORD Channels;
        DWORD Formats;
        DWORD Support;
        const char* Words;
    };
    const Case Cases[] = {
        {2, 0xFFFFF, WAVECAPS_VOLUME, "stereo, 8/16-bit up to 96 kHz, volume control"},
        {1, 0x00444, 0, "mono, 16-bit up to 44.1 kHz"},     // mono 16-bit at 11, 22, 44 kHz
        {6, 0x00001, 0, "6 channels, 8-bit up to 11.025 kHz"},
        {2, 0, 0, "stereo"},
    };
    for (const Case& C : Cases) {
        WAVEOUTCAPSA Caps{};
        Caps.wChannels = C.Channels;
        Caps.dwFormats = C.Formats;
        Caps.dwSupport = C.Support;
        EXPECT_EQ(CapsDetail(Caps), C.Words);
    }
}

// The tests' ALSA configuration lists null, paced, capture, pacedcapture,
// default, two long names alike in their first 31 characters, and a filter.
// Without a sound server, these are all the devices.
TEST(OutputDevices, ListedFromTheWaveOutLayer) {
    testfiles::HideSoundServer();
    std::vector<TOutputDevice> Listed = ListOutputDevices();
    ASSERT_GE(Listed.size(), 8u);
    EXPECT_EQ(Listed[0].Id, -1);
    EXPECT_EQ(Listed[0].Name, "default");
    EXPECT_TRUE(Listed[0].Preferred);
    const char* const One = "capture_through_a_very_long_name_one";
    const char* const Two = "capture_through_a_very_long_name_two";
    int IdOne = -2, IdTwo = -2, IdFilter = -2;
    ASSERT_TRUE(FindOutputDevice(Listed, One, false, IdOne));
    ASSERT_TRUE(FindOutputDevice(Listed, Two, false, IdTwo));
    ASSERT_TRUE(FindOutputDevice(Listed, "filter", false, IdFilter));
    EXPECT_NE(IdOne, IdTwo);
    // The capabilities hold only the first 31 characters; the list has the whole name.
    WAVEOUTCAPSA Caps{};
    ASSERT_EQ(waveOutGetDevCapsA(static_cast<UINT_PTR>(IdOne), &Caps, sizeof Caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(Caps.szPname), std::string(One, 31));
    for (const TOutputDevice& D : Listed) {
        SCOPED_TRACE(D.Name);
        EXPECT_EQ(D.NeedsSlave, D.Id == IdFilter);
        EXPECT_EQ(D.Preferred, D.Name == "default");  // -1, and where ALSA lists it
        if (D.Name == "null") {
            EXPECT_EQ(D.Detail, "discard, not paced");
        }
        if (D.Name == One) {
            EXPECT_EQ(D.Detail, "raw capture, by a long name");
        }
        EXPECT_FALSE(D.Sink);
    }
}

// With the tests' server (scripts/with-pulse): its two sinks come first, in
// its order, the default marked, then the same ALSA PCMs; -1 is the
// server's default sink.
TEST(OutputDevices, ServerSinksComeFirst) {
    if (!ShowSoundServer()) GTEST_SKIP() << "no sound server (scripts/with-pulse starts one)";
    std::vector<TOutputDevice> Listed = ListOutputDevices();
    ASSERT_GE(Listed.size(), 11u);
    struct Row {
        int Id;
        const char* Name;
        const char* Detail;
        bool Preferred, Sink;
    };
    const Row Rows[] = {
        {-1, "", "the sound server's default sink, now test-null", true, false},
        {0, "nrsink", "test-null", true, true},
        {1, "hdmi", "HDMI Output", false, true},
        {2, "paced", "PulseAudio, paced in real time", false, false},
        {5, "default", "raw capture, not paced", false, false},  // ALSA's default is not the mapper's now
        {8, "null", "discard, not paced", false, false},          // what discards comes last
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Id);
        const TOutputDevice& D = Listed[static_cast<size_t>(R.Id + 1)];
        EXPECT_EQ(D.Id, R.Id);
        EXPECT_EQ(D.Name, R.Name);
        EXPECT_EQ(D.Detail, R.Detail);
        EXPECT_EQ(D.Preferred, R.Preferred);
        EXPECT_EQ(D.Sink, R.Sink);
    }
    EXPECT_EQ(Listed.back().Name, "capture_through_a_very_long_name_two");
}

// A name is asked of the layer, which knows what no list holds: sinks by
// description, ALSA names it would open.
TEST(OutputDevices, LookedUpByTheLayer) {
    testfiles::HideSoundServer();
    int Id = 0;
    EXPECT_TRUE(LookUpOutputDevice("capture", Id));
    EXPECT_TRUE(LookUpOutputDevice("plug:capture", Id));
    EXPECT_FALSE(LookUpOutputDevice("Capture", Id));
    EXPECT_FALSE(LookUpOutputDevice("", Id));
}

}  // namespace
