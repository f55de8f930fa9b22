// What the Linux wave-out layer says about its devices beyond the caps
// record: the driver messages, and a failed open in ALSA's words.
#include "waveout_support.h"

#include "winmm/open_failure.h"

#include <alsawave.h>

#include <cerrno>
#include <cstdlib>
#include <string>

using namespace wotest;

namespace {

HWAVEOUT Device(UINT id) { return reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(id)); }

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

    // The tests' configuration lists "default" after the four test PCMs.
    DWORD preferred = 0, flags = 1;
    ASSERT_EQ(waveOutMessage(Device(WAVE_MAPPER), DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                             reinterpret_cast<DWORD_PTR>(&flags)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(preferred, 4u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(waveOutMessage(Device(0), DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                             reinterpret_cast<DWORD_PTR>(&flags)),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutMessage(Device(0), 0x1234, 0, 0), MMSYSERR_NOTSUPPORTED);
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
    EXPECT_STREQ(text, "no sound card behind ALSA's default output (No such file or directory)");
    ASSERT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "the device cannot play this format");

    // A device number out of range reaches no PCM: the layer's own words.
    EXPECT_EQ(waveOutOpen(&h, waveOutGetNumDevs(), &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(waveOutGetErrorTextA(MMSYSERR_BADDEVICEID, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "no such device");
}

}  // namespace
