// The wave-out functions' contract: devices, arguments, formats, header
// flags, the queue and its notifications, on ALSA's instant outputs.
#include "waveout_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace wotest;

namespace {

// Four bytes to a frame, which matters for the buffer sizes below: 2756 bytes are 689 whole
// frames, 1378 are 344 and a half.
const WAVEFORMATEX kCd = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);

// In ALSA's order, but what discards (null, a plug in front of it) after
// what is heard: number 0 is never silence.
TEST_F(WaveOutTest, DeviceListFollowsAlsasPlaybackPcms) {
    // An assertion, since the names below are matched to device numbers 0 to 7 and mean nothing if
    // the count differs.
    ASSERT_EQ(waveOutGetNumDevs(), 8u);
    // (The long names are cut to what the caps record holds.)
    const char* const names[] = {"paced", "capture", "pacedcapture", "default", "capture_through_a_very_long_nam",
                                 "filter", "null", "capture_through_a_very_long_nam"};
    for (UINT i = 0; i < 8; i++) {
        WAVEOUTCAPSA caps;
        // Filled with a byte that is not zero, so that the name ends where it should only if the
        // layer writes the terminator itself.
        std::memset(&caps, 0x55, sizeof caps);
        ASSERT_EQ(waveOutGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, names[i]);
    }
    WAVEOUTCAPSA caps{};
    EXPECT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "default");
    // Numbers run from 0 to the count less one, so the count itself is the first that is refused.
    EXPECT_EQ(waveOutGetDevCapsA(waveOutGetNumDevs(), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

// Device names are cut to what the caps record holds.
TEST_F(WaveOutTest, LongPcmNamesAreCut) {
    std::string config = Dir + "/long.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // layer reads it.
    std::ofstream(config) << "pcm.a_playback_pcm_whose_name_is_longer_than_that { type null hint { show on "
                             "description \"long\" } }\n";
    // Copied into a string, because the pointer getenv returns may not outlive the setenv below.
    std::string saved = std::getenv("ALSA_CONFIG_PATH") ? std::getenv("ALSA_CONFIG_PATH") : "";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    WAVEOUTCAPSA caps{};
    // The results are only kept here and checked after the variable is put back, so that a failed
    // assertion cannot leave later tests with this configuration.
    MMRESULT r = waveOutGetDevCapsA(0, &caps, sizeof caps);
    UINT count = waveOutGetNumDevs();
    setenv("ALSA_CONFIG_PATH", saved.c_str(), 1);
    ASSERT_EQ(r, MMSYSERR_NOERROR);
    // One device: the layer must read the configuration anew after the variable changes, not
    // answer from an earlier list.
    EXPECT_EQ(count, 1u);
    // 31 characters, which with the terminator fill the 32 of szPname.
    EXPECT_STREQ(caps.szPname, "a_playback_pcm_whose_name_is_lo");
}

// Four texts are fixed word for word; for the other codes it is enough that there is some text. A
// code without a meaning is an error, and not a text about an unknown error.
TEST_F(WaveOutTest, ErrorTexts) {
    const struct {
        MMRESULT code;
        const char* text;
    } cases[] = {
        {MMSYSERR_BADDEVICEID, "no such device"},
        {WAVERR_BADFORMAT, "the device cannot play this format"},
        {MMSYSERR_ALLOCATED, "the device is busy"},
        {MMSYSERR_NODRIVER, "the output device failed"},
    };
    char text[MAXERRORLENGTH];
    for (const auto& c : cases) {
        ASSERT_EQ(waveOutGetErrorTextA(c.code, text, sizeof text), MMSYSERR_NOERROR);
        EXPECT_STREQ(text, c.text);
    }
    for (MMRESULT code : {MMSYSERR_ERROR, MMSYSERR_INVALHANDLE, MMSYSERR_NOMEM, MMSYSERR_INVALFLAG,
                          MMSYSERR_INVALPARAM, WAVERR_STILLPLAYING, WAVERR_UNPREPARED}) {
        ASSERT_EQ(waveOutGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        EXPECT_GT(std::strlen(text), 0u);
    }
    EXPECT_EQ(waveOutGetErrorTextA(999, text, sizeof text), MMSYSERR_BADERRNUM);
    // A short buffer is no error: the text is cut to three characters and the terminator.
    char small[4];
    ASSERT_EQ(waveOutGetErrorTextA(MMSYSERR_BADDEVICEID, small, sizeof small), MMSYSERR_NOERROR);
    EXPECT_STREQ(small, "no ");
}

// Each call has one thing wrong, and the code returned must name that thing. They share one handle
// variable, so the check at the end covers all of them.
TEST_F(WaveOutTest, OpenRefusesBadArguments) {
    HWAVEOUT h = nullptr;
    auto window = reinterpret_cast<DWORD_PTR>(Window);
    EXPECT_EQ(waveOutOpen(&h, waveOutGetNumDevs(), &kCd, window, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&h, 12345, &kCd, window, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    // Callbacks by function or by event are refused as flags, though the device and the format are
    // good.
    EXPECT_EQ(waveOutOpen(&h, kCapture, &kCd, window, 0, CALLBACK_FUNCTION), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&h, kCapture, &kCd, window, 0, CALLBACK_EVENT), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&h, kCapture, nullptr, window, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(nullptr, kCapture, &kCd, window, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(h, nullptr);
    // Gives a notification posted by mistake the time to arrive before the list is found empty.
    PumpFor(0.02);
    EXPECT_TRUE(Notes.empty());
}

// The records differ in type and size, so the table keeps each as a string of its bytes and the
// loop reads it back through the common WAVEFORMATEX at its start.
TEST_F(WaveOutTest, FormatsThatCannotPlayAreRefused) {
    auto pcm = [](WORD tag, WORD ch, DWORD rate, WORD bits, int alignDelta = 0) {
        WAVEFORMATEX f = Pcm(tag, ch, rate, bits);
        // Spoils only the block align: 16-bit stereo needs 4 bytes, and the first two cases give 5
        // and 2.
        f.nBlockAlign = static_cast<WORD>(f.nBlockAlign + alignDelta);
        return std::string(reinterpret_cast<const char*>(&f), sizeof f);
    };
    auto bytes = [](const auto& record) { return std::string(reinterpret_cast<const char*>(&record), sizeof record); };
    WAVEFORMATEXTENSIBLE shortExt = Extensible(WAVE_FORMAT_PCM, 2, 44100, 16);
    // The record keeps its full size in memory and only claims a short extension, less than the 22
    // bytes this format needs. The refusal must therefore come from reading cbSize.
    shortExt.Format.cbSize = 10;
    MPEGLAYER3WAVEFORMAT shortL3 = Layer3(44100, 2);
    shortL3.wfx.cbSize = 0;
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"block align too large", pcm(WAVE_FORMAT_PCM, 2, 44100, 16, 1)},
        {"block align too small", pcm(WAVE_FORMAT_PCM, 2, 44100, 16, -2)},
        {"no channels", pcm(WAVE_FORMAT_PCM, 0, 44100, 16)},
        {"rate 0", pcm(WAVE_FORMAT_PCM, 2, 0, 16)},
        {"12-bit PCM", pcm(WAVE_FORMAT_PCM, 1, 8000, 12)},
        {"16-bit float", pcm(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 16)},
        {"16-bit A-law", pcm(WAVE_FORMAT_ALAW, 1, 8000, 16)},
        {"ADPCM", pcm(WAVE_FORMAT_ADPCM, 1, 8000, 4)},
        {"unknown tag", pcm(0x1234, 2, 44100, 16)},
        {"extensible without its extension", bytes(shortExt)},
        {"extensible A-law", bytes(Extensible(WAVE_FORMAT_ALAW, 1, 8000, 8))},
        {"MPEG rate 0", bytes(Layer3(0, 2))},
        {"Layer III rate not an MPEG rate", bytes(Layer3(44000, 2))},
        {"Layer III three channels", bytes(Layer3(44100, 3))},
        {"Layer III without its extension", bytes(shortL3)},
        {"Layer II rate 0", bytes(Layer12(0, 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* f = reinterpret_cast<const WAVEFORMATEX*>(c.record.data());
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, kCapture, f, reinterpret_cast<DWORD_PTR>(Window), 0, CALLBACK_WINDOW),
                  WAVERR_BADFORMAT);
        // The query must give the same answer as the open; it needs no place for a handle, so null
        // is not what is refused here.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, f, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    }
    // A query of a good format opens nothing.
    HWAVEOUT h = nullptr;
    // Here a handle variable and a window are given as well, and the query must leave both alone:
    // no handle, no open message.
    EXPECT_EQ(waveOutOpen(&h, kCapture, &kCd, reinterpret_cast<DWORD_PTR>(Window), 0,
                          CALLBACK_WINDOW | WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
    MPEGLAYER3WAVEFORMAT mp3 = Layer3(22050, 1);
    EXPECT_EQ(waveOutOpen(&h, kNull, &mp3.wfx, reinterpret_cast<DWORD_PTR>(Window), 0,
                          CALLBACK_WINDOW | WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
    EXPECT_EQ(h, nullptr);
    PumpFor(0.02);
    EXPECT_TRUE(Notes.empty());
}

// Open, buffers back one by one in order with the right parameters, close;
// afterwards the handle is dead. The mapper is ALSA's default PCM (here the
// capture).
TEST_F(WaveOutTest, NotificationsFromOpenToClose) {
    HWAVEOUT h = Open(WAVE_MAPPER, &kCd);
    ASSERT_NE(h, nullptr);
    std::vector<WAVEHDR*> headers;
    std::string all;
    // At 4 bytes a frame, 1378 ends in the middle of a frame and the 6 bytes after the empty
    // buffer complete it: 1384 bytes are 346 frames. The device has to carry the half frame from
    // one buffer to the next.
    for (size_t size : {2756u, 1378u, 0u, 6u, 4u, 2756u}) {  // split frames and an empty buffer too
        // Each buffer gets its own seed, so buffers played in the wrong order would show in the
        // captured bytes.
        std::string bytes = Noise(size, static_cast<uint32_t>(headers.size() + 1));
        all += bytes;
        headers.push_back(Prepared(h, bytes));
        EXPECT_EQ(waveOutWrite(h, headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Six returns are awaited: the empty buffer puts nothing in the capture but must come back
    // like the others.
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == headers.size(); }));
    ASSERT_EQ(Notes.front().message, UINT{MM_WOM_OPEN});
    EXPECT_EQ(Notes.front().wParam, reinterpret_cast<WPARAM>(h));
    std::vector<LPARAM> expected;
    for (WAVEHDR* hdr : headers) {
        expected.push_back(reinterpret_cast<LPARAM>(hdr));
        // WHDR_INQUEUE is gone but WHDR_PREPARED stays: playing a buffer does not unprepare it.
        EXPECT_EQ(hdr->dwFlags, DWORD{WHDR_DONE | WHDR_PREPARED});
    }
    // The notifications carry the header's address, so this compares both which buffers came back
    // and in what order.
    EXPECT_EQ(Done(), expected);
    for (const Note& n : Notes)
        if (n.message == MM_WOM_DONE) {
            EXPECT_EQ(n.wParam, reinterpret_cast<WPARAM>(h));
        }

    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_CLOSE) == 1; }));
    EXPECT_EQ(Notes.back().message, UINT{MM_WOM_CLOSE});
    EXPECT_EQ(Notes.back().wParam, reinterpret_cast<WPARAM>(h));
    // Read only after the close. Byte for byte equality means that no half frame was dropped or
    // padded at a buffer's edge.
    EXPECT_EQ(ReadFile(Capture()), all);

    // This header is done and still prepared, so only the dead handle can be the reason for the
    // refusals below.
    WAVEHDR* late = headers.front();
    EXPECT_EQ(waveOutWrite(h, late, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPrepareHeader(h, late, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutUnprepareHeader(h, late, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutSetVolume(h, 0x80008000), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
    // A number that no open returned: the layer must know its handles by looking them up, not by
    // following them as pointers.
    EXPECT_EQ(waveOutClose(reinterpret_cast<HWAVEOUT>(uintptr_t{0xdead})), MMSYSERR_INVALHANDLE);
}

// The volume of an open device: full at the open, then what was set, each
// channel its own word.
TEST_F(WaveOutTest, VolumeOfAnOpenDevice) {
    HWAVEOUT h = Open(kCapture, &kCd);
    ASSERT_NE(h, nullptr);
    // Starts at 0, so that the full volume read next must come from the device.
    DWORD volume = 0;
    ASSERT_EQ(waveOutGetVolume(h, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0xFFFFFFFFu);
    // The halves differ, the low word being the left channel, so channels swapped or merged into
    // one would show.
    EXPECT_EQ(waveOutSetVolume(h, 0x20004000), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(h, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x20004000u);
    EXPECT_EQ(waveOutGetVolume(h, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Takes one header from unprepared to prepared and back, and tries a write at both ends. The
// refused calls must leave it fit for the next step.
TEST_F(WaveOutTest, HeaderFlagsAndArguments) {
    HWAVEOUT h = Open(kCapture, &kCd);
    ASSERT_NE(h, nullptr);
    WAVEHDR hdr{};
    EXPECT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_INVALPARAM);  // no data
    char data[64] = {};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof data;
    EXPECT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(h, nullptr, sizeof hdr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags, DWORD{WHDR_PREPARED});
    EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    // The header was never queued, so no WHDR_DONE is left behind and the flags return to zero.
    EXPECT_EQ(hdr.dwFlags, 0u);
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
    PumpFor(0.05);
    EXPECT_EQ(Count(MM_WOM_DONE), 0u);  // a refused write is never returned
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// A paused device keeps what it is given; a reset returns all of it before
// it returns, and the device plays on afterwards.
TEST_F(WaveOutTest, PauseHoldsBuffersAndResetReturnsThemAtOnce) {
    HWAVEOUT h = Open(kCapture, &kCd);
    ASSERT_NE(h, nullptr);
    // Paused before the first write: this output takes data at once, and the buffers would be gone
    // before the checks.
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    std::vector<LPARAM> expected;
    for (int i = 0; i < 11; i++) {
        WAVEHDR* hdr = Prepared(h, Noise(2756, 100 + i));
        ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(hdr->dwFlags, DWORD{WHDR_PREPARED | WHDR_INQUEUE});
        expected.push_back(reinterpret_cast<LPARAM>(hdr));
    }
    auto* first = reinterpret_cast<WAVEHDR*>(expected.front());
    // A header in the queue can neither be queued a second time nor be unprepared, as the device
    // still holds its data.
    EXPECT_EQ(waveOutWrite(h, first, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(h, first, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    PumpFor(0.1);
    EXPECT_EQ(Count(MM_WOM_DONE), 0u);
    // The refused close leaves the device open with its queue, and the same handle goes on to the
    // reset.
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    // Checked before any message is pumped, so the reset itself must have marked the headers by
    // the time it returned.
    for (LPARAM p : expected) EXPECT_EQ(reinterpret_cast<WAVEHDR*>(p)->dwFlags, DWORD{WHDR_DONE | WHDR_PREPARED});
    // The condition holds at once and the time limit is 0, so a notification posted after the
    // reset returned could be missed: they must all be posted before.
    PumpUntil([] { return true; }, 0);  // only what is posted already
    EXPECT_EQ(Done(), expected);

    // No restart is called in between, so the reset must also have ended the pause.
    std::string after = Noise(1000, 7);
    WAVEHDR* hdr = Prepared(h, after);
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The eleven the reset returned and this one.
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 12; }));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // What the reset returned was never played: the capture holds these 1000 bytes and nothing of
    // the eleven buffers before.
    EXPECT_EQ(ReadFile(Capture()), after);
}

TEST_F(WaveOutTest, RestartReleasesWhatPauseHeldBack) {
    HWAVEOUT h = Open(kCapture, &kCd);
    ASSERT_NE(h, nullptr);
    std::string all;
    WAVEHDR* first = Prepared(h, Noise(2756, 1));
    // The same size and seed give the same bytes again, so the expected capture can be built
    // beside the buffers.
    all += Noise(2756, 1);
    ASSERT_EQ(waveOutWrite(h, first, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The first buffer is waited for before the pause, so that the count of 1 below can only mean
    // that the later three are held.
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 1; }));
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);  // twice is harmless
    for (int i = 2; i <= 4; i++) {
        all += Noise(2756, i);
        ASSERT_EQ(waveOutWrite(h, Prepared(h, Noise(2756, i)), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    PumpFor(0.1);
    EXPECT_EQ(Count(MM_WOM_DONE), 1u);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 4; }));
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);  // not paused: nothing happens
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // Nothing lost, repeated or reordered on either side of the pause.
    EXPECT_EQ(ReadFile(Capture()), all);
}

// With no window to tell, the program learns that a buffer is finished only by asking: the
// unprepare is refused while the buffer is queued and succeeds once it is done, so it serves as
// the condition to wait for.
TEST_F(WaveOutTest, CallbackNullStillMarksBuffersDone) {
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, kCapture, &kCd, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    WAVEHDR* hdr = Prepared(h, Noise(2756));
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Asked through the layer, which reads the flags under its lock.
    EXPECT_TRUE(PumpUntil([&] { return waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR)) == MMSYSERR_NOERROR; }));
    // Unlike a header that was never written, this one keeps WHDR_DONE after the unprepare, which
    // takes away only WHDR_PREPARED.
    EXPECT_EQ(hdr->dwFlags, DWORD{WHDR_DONE});
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // Looked at after the close, so it covers the open and close messages as well as the buffer's.
    EXPECT_TRUE(Notes.empty());
}

}  // namespace
