// What the Linux wave-out layer says about its devices beyond the caps
// record: the driver messages, and a failed open in ALSA's words.
#include "waveout_support.h"

#include "winmm/open_failure.h"

#include <alsawave.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

using namespace wotest;

namespace {

HWAVEOUT Device(UINT id) { return reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(id)); }

// The device the layer gives a name; -2 when it gives none.
long long Found(const char* name) {
    UINT id = 0;
    MMRESULT r = waveOutMessage(Device(WAVE_MAPPER), WODM_ALSA_FINDDEVICE, reinterpret_cast<DWORD_PTR>(name),
                                reinterpret_cast<DWORD_PTR>(&id));
    if (r == MMSYSERR_BADDEVICEID) return -2;
    EXPECT_EQ(r, MMSYSERR_NOERROR);
    return id;
}

std::vector<ALSAPCMINFOA> AllDevices() {
    DWORD count = 0;
    EXPECT_EQ(waveOutMessage(Device(WAVE_MAPPER), WODM_ALSA_GETDEVICES, 0, reinterpret_cast<DWORD_PTR>(&count)),
              MMSYSERR_MOREDATA);
    std::vector<ALSAPCMINFOA> list(count);
    EXPECT_EQ(waveOutMessage(Device(WAVE_MAPPER), WODM_ALSA_GETDEVICES, reinterpret_cast<DWORD_PTR>(list.data()),
                             reinterpret_cast<DWORD_PTR>(&count)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(count, list.size());
    return list;
}

// The suite's server for the layer, for one test (the fixture hides it).
class ServerDevicesTest : public WaveOutTest {
protected:
    void SetUp() override {
        WaveOutTest::SetUp();
        const char* suite = std::getenv("CHIME_TEST_PULSE_SERVER");
        if (suite == nullptr) GTEST_SKIP() << "no sound server (scripts/with-pulse starts one)";
        Server = suite;
        setenv("PULSE_SERVER", suite, 1);
    }
    void TearDown() override {
        unsetenv("PULSE_SERVER");
        WaveOutTest::TearDown();
    }
    std::string Server;
};

TEST_F(WaveOutTest, DriverMessagesTellWhatTheCapsCannot) {
    ALSAPCMINFOA info{};
    ASSERT_EQ(waveOutMessage(Device(kCapture), WODM_ALSA_GETPCMINFO, reinterpret_cast<DWORD_PTR>(&info), sizeof info),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(info.szName, "capture");
    EXPECT_STREQ(info.szDescription, "raw capture, not paced");
    EXPECT_FALSE(info.fNeedsSlave);
    ASSERT_EQ(waveOutMessage(Device(WAVE_MAPPER), WODM_ALSA_GETPCMINFO, reinterpret_cast<DWORD_PTR>(&info),
                             sizeof info),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(info.szName, "default");
    EXPECT_EQ(waveOutMessage(Device(waveOutGetNumDevs()), WODM_ALSA_GETPCMINFO, reinterpret_cast<DWORD_PTR>(&info),
                             sizeof info),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutMessage(Device(0), WODM_ALSA_GETPCMINFO, reinterpret_cast<DWORD_PTR>(&info), sizeof info - 1),
              MMSYSERR_INVALPARAM);

    // The tests' configuration lists "default" after three heard test PCMs.
    DWORD preferred = 0, flags = 1;
    ASSERT_EQ(waveOutMessage(Device(WAVE_MAPPER), DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                             reinterpret_cast<DWORD_PTR>(&flags)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(preferred, 3u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(waveOutMessage(Device(0), DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                             reinterpret_cast<DWORD_PTR>(&flags)),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutMessage(Device(0), 0x1234, 0, 0), MMSYSERR_NOTSUPPORTED);
}

// Without a server: the whole list in one message is ALSA's, as device by
// device; and a name is looked up without a list.
TEST_F(WaveOutTest, WholeListAndNamesWithoutAServer) {
    std::vector<ALSAPCMINFOA> list = AllDevices();
    ASSERT_EQ(list.size(), waveOutGetNumDevs() + 1);
    EXPECT_EQ(list[0].uDeviceID, WAVE_MAPPER);
    EXPECT_STREQ(list[0].szName, "default");
    EXPECT_TRUE(list[0].fDefault);
    EXPECT_STREQ(list[kCapture + 1].szName, "capture");
    EXPECT_EQ(list[kCapture + 1].uDeviceID, kCapture);
    for (const ALSAPCMINFOA& info : list) EXPECT_FALSE(info.fSink) << info.szName;
    ALSAPCMINFOA few[2];
    DWORD count = 2;
    EXPECT_EQ(waveOutMessage(Device(WAVE_MAPPER), WODM_ALSA_GETDEVICES, reinterpret_cast<DWORD_PTR>(few),
                             reinterpret_cast<DWORD_PTR>(&count)),
              MMSYSERR_MOREDATA);
    EXPECT_EQ(count, list.size());
    EXPECT_STREQ(few[1].szName, list[1].szName);

    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"capture", true},       // listed
        {"plug:capture", true},  // defined, not listed: opened as it is
        {"hw:31", true},         // defined: whether a card answers is the open's to say
        {"nocard", true},
        {"Capture", false},      // ALSA's names are exact
        {"nosuch:0", false},
        {"pcm.null", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Found(c.name) != -2, c.found);
    }
    // A name keeps its number; it plays where the name says.
    const long long plug = Found("plug:capture");
    EXPECT_EQ(Found("plug:capture"), plug);
    EXPECT_NE(Found("capture"), plug);
    const WAVEFORMATEX format = Pcm(WAVE_FORMAT_PCM, 1, 8000, 8);
    HWAVEOUT h = Open(static_cast<UINT>(plug), &format);
    ASSERT_NE(h, nullptr);
    const std::string data = Noise(800, 5);
    WAVEHDR* hdr = Prepared(h, data);
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof *hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 1; }));
    EXPECT_EQ(waveOutUnprepareHeader(h, hdr, sizeof *hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(ReadFile(Capture()), data);
    // Other messages that take only the mapper.
    UINT id = 0;
    EXPECT_EQ(waveOutMessage(Device(0), WODM_ALSA_FINDDEVICE, reinterpret_cast<DWORD_PTR>("capture"),
                             reinterpret_cast<DWORD_PTR>(&id)),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutMessage(Device(WAVE_MAPPER), WODM_ALSA_FINDDEVICE, 0, reinterpret_cast<DWORD_PTR>(&id)),
              MMSYSERR_INVALPARAM);
}

// With a server: its sinks are 0 and up, then ALSA's PCMs; names find a
// sink by name or by description in any case, before ALSA's.
TEST_F(ServerDevicesTest, SinksFirstAndFoundByName) {
    std::vector<ALSAPCMINFOA> list = AllDevices();
    ASSERT_GE(list.size(), 4u);
    EXPECT_STREQ(list[0].szName, "");
    EXPECT_TRUE(list[0].fSink);
    EXPECT_STREQ(list[1].szName, "nrsink");
    EXPECT_TRUE(list[1].fDefault);
    EXPECT_STREQ(list[2].szName, "hdmi");
    EXPECT_STREQ(list[2].szDescription, "HDMI Output");
    EXPECT_FALSE(list[2].fDefault);
    EXPECT_TRUE(list[2].fSink);
    // ALSA's PCMs follow the sinks (a test may add one of its own meanwhile).
    size_t first = 1;
    while (first < list.size() && list[first].fSink) first++;
    ASSERT_LT(first, list.size());
    EXPECT_STREQ(list[first].szName, "paced");
    EXPECT_EQ(list[first].uDeviceID, first - 1);
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "hdmi");
    ASSERT_EQ(waveOutGetDevCapsA(static_cast<UINT>(first - 1), &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "paced");
    EXPECT_EQ(waveOutGetDevCapsA(static_cast<UINT>(list.size() + 100), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    DWORD preferred = 0, flags = 0;
    ASSERT_EQ(waveOutMessage(Device(WAVE_MAPPER), DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                             reinterpret_cast<DWORD_PTR>(&flags)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(preferred, 0u);

    const long long hdmi = Found("hdmi");
    ASSERT_NE(hdmi, -2);
    struct Case {
        const char* name;
        long long same;  // the device it must be the same as; -2: none found
    };
    const Case cases[] = {
        {"HDMI Output", hdmi},
        {"hdmi output", hdmi},  // a description in any case
        {"HDMI", -2},           // a sink's name is exact
        {"HDMI Out", -2},       // a part of a description is none
        {"paced", Found("paced")},
        {"nosuch", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Found(c.name), c.same);
    }
    ALSAPCMINFOA info{};
    ASSERT_EQ(waveOutMessage(Device(static_cast<UINT>(hdmi)), WODM_ALSA_GETPCMINFO, reinterpret_cast<DWORD_PTR>(&info),
                             sizeof info),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(info.szName, "hdmi");
    EXPECT_TRUE(info.fSink);
}

// A sink found by name stays that sink: gone by the open, the open fails
// and says so, rather than play elsewhere. On a server of the test's own,
// whose sinks no other test counts.
TEST_F(ServerDevicesTest, SinkGoneBeforeTheOpen) {
    WriteFile(Dir + "/test.pa", "load-module module-native-protocol-unix socket=" + Dir +
                                    "/native auth-anonymous=1\n"
                                    "load-module module-null-sink sink_name=stays\n");
    const std::string env = "HOME='" + Dir + "' XDG_RUNTIME_DIR='" + Dir + "' PULSE_RUNTIME_PATH='" + Dir +
                            "' PULSE_STATE_PATH='" + Dir + "/state' ";
    ASSERT_EQ(Shell(env + "pulseaudio -D -n -F '" + Dir + "/test.pa' --system=no --use-pid-file=no "
                          "--exit-idle-time=-1 --realtime=no --high-priority=no --disable-shm=yes "
                          "--log-target=file:'" + Dir + "/pa.log'"),
              0);
    const std::string server = "unix:" + Dir + "/native";
    const std::string pactl = "pactl -s '" + server + "' ";
    setenv("PULSE_SERVER", server.c_str(), 1);
    const std::string module = Dir + "/module";
    Shell(pactl + "load-module module-null-sink sink_name=doomed >'" + module + "'");
    const long long doomed = Found("doomed");
    const int unloaded = Shell(pactl + "unload-module " + ReadFile(module));
    const WAVEFORMATEX format = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);
    HWAVEOUT h = nullptr;
    MMRESULT r = waveOutOpen(&h, static_cast<UINT>(doomed), &format, 0, 0, CALLBACK_NULL);
    char text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(r, text, sizeof text);
    const long long after = Found("doomed");
    Shell(pactl + "exit");
    ASSERT_NE(doomed, -2);
    ASSERT_EQ(unloaded, 0);
    ASSERT_NE(r, MMSYSERR_NOERROR);
    EXPECT_NE(r, MMSYSERR_BADDEVICEID);  // the device is known; its sink is not there
    EXPECT_NE(std::string(text).find("\"doomed\""), std::string::npos) << text;
    EXPECT_EQ(after, -2);
}

TEST(OpenFailureWords, SayWhichPcmAndWhy) {
    EXPECT_EQ(winmm::OpenFailureWords("default", -ENOENT),
              "no sound card behind ALSA's default output (No such file or directory)");
    EXPECT_EQ(winmm::OpenFailureWords("default", -ENODEV), "no sound card behind ALSA's default output (No such device)");
    // Elsewhere the same errno has other causes (a server not running, a
    // filter with nothing behind it): ALSA's words alone.
    EXPECT_EQ(winmm::OpenFailureWords("jack", -ENOENT), "ALSA cannot open \"jack\": No such file or directory");
    EXPECT_EQ(winmm::OpenFailureWords("pulse", -ECONNREFUSED), "ALSA cannot open \"pulse\": Connection refused");
    EXPECT_EQ(winmm::OpenFailureWords("hw:0", -EBUSY), "\"hw:0\" is busy (Device or resource busy)");
    EXPECT_EQ(winmm::PulsePluginWords("pulse", "nosuch", -EIO),
              "the sound server has no sink \"nosuch\", or refused the stream of \"pulse\" (ALSA's pulse plugin: "
              "Input/output error)");
    EXPECT_EQ(winmm::PulsePluginWords("pulse", "", -EIO),
              "the sound server refused the stream of \"pulse\" (ALSA's pulse plugin: Input/output error)");
}

// The sink a pulse plugin PCM asks for: its argument, else PULSE_SINK.
TEST(OpenFailureWords, PulsePluginSink) {
    struct Case {
        const char* pcm;
        const char* env;  // PULSE_SINK, or none
        const char* sink;
    };
    const Case cases[] = {
        {"pulse:hdmi", nullptr, "hdmi"},       {"pulse:'hdmi'", "other", "hdmi"},
        {"pulse:DEVICE=hdmi", nullptr, "hdmi"}, {"pulse", "nosuch", "nosuch"},
        {"pulse", nullptr, ""},                 {"default", "x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pcm);
        if (c.env)
            setenv("PULSE_SINK", c.env, 1);
        else
            unsetenv("PULSE_SINK");
        EXPECT_EQ(winmm::PulsePluginSink(c.pcm), c.sink);
    }
    unsetenv("PULSE_SINK");
}

// The words of a failed open answer for its code until the next open.
TEST_F(WaveOutTest, FailedOpenInAlsasWords) {
    const WAVEFORMATEX format = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);
    const char* saved = std::getenv("ALSA_TEST_PCM");
    std::string restore = saved ? saved : "";
    setenv("ALSA_TEST_PCM", "nocard", 1);
    HWAVEOUT h = nullptr;
    MMRESULT r = waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (saved)
        setenv("ALSA_TEST_PCM", restore.c_str(), 1);
    else
        unsetenv("ALSA_TEST_PCM");
    ASSERT_EQ(r, MMSYSERR_BADDEVICEID);
    char text[MAXERRORLENGTH];
    ASSERT_EQ(waveOutGetErrorTextA(r, text, sizeof text), MMSYSERR_NOERROR);
    // With no server either, the words say both.
    EXPECT_STREQ(text, "no sound server is running, and no sound card behind ALSA's default output (No such file or "
                       "directory)");
    ASSERT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "the device cannot play this format");

    // A device number out of range reaches no PCM: the layer's own words.
    EXPECT_EQ(waveOutOpen(&h, waveOutGetNumDevs(), &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(waveOutGetErrorTextA(MMSYSERR_BADDEVICEID, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "no such device");
}

}  // namespace
