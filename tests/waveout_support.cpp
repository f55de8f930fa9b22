/*
 * Builds format records for the tests and drives wave-out devices through a hidden window. The
 * window's callback appends each message it gets to Notes and then calls OnNote if one is set;
 * PumpUntil dispatches those messages on the test's own thread, so nothing is recorded while a
 * test is not pumping. PlayRing builds on this: its OnNote refills each buffer that comes back,
 * and PumpUntil runs until none is queued.
 */
#include "waveout_support.h"

#include "user32.h"
#include "winmm/waveout.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace wotest {

// Two channels of 16 bits at 44100 Hz give a block of 4 bytes and 176400 bytes a second. The block
// must be set before the byte rate, which is computed from it.
WAVEFORMATEX Pcm(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

WAVEFORMATEXTENSIBLE Extensible(WORD subTag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format = Pcm(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits);
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = channels == 2 ? 3 : 4;
    const BYTE guidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.SubFormat.Data1[0] = static_cast<BYTE>(subTag);
    f.SubFormat.Data1[1] = static_cast<BYTE>(subTag >> 8);
    std::copy(std::begin(guidTail), std::end(guidTail), &f.SubFormat.Data1[2]);
    return f;
}

MPEGLAYER3WAVEFORMAT Layer3(DWORD rate, WORD channels) {
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = channels;
    f.wfx.nSamplesPerSec = rate;
    f.wfx.nAvgBytesPerSec = 16000;
    f.wfx.nBlockAlign = 1;
    f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    f.wID = MPEGLAYER3_ID_MPEG;
    f.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    // Fixed whatever the rate: at 44100 Hz, 1152 samples at 16000 bytes a second come to 417.96
    // bytes, or 417 without padding.
    f.nBlockSize = 417;
    f.nFramesPerBlock = 1;
    f.nCodecDelay = 1393;
    return f;
}

MPEG1WAVEFORMAT Layer12(DWORD rate, WORD channels) {
    MPEG1WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    f.wfx.nChannels = channels;
    f.wfx.nSamplesPerSec = rate;
    f.wfx.nAvgBytesPerSec = 24000;
    f.wfx.nBlockAlign = 1;
    f.wfx.cbSize = 22;
    f.fwHeadLayer = ACM_MPEG_LAYER2;
    f.dwHeadBitrate = 192000;
    f.fwHeadMode = ACM_MPEG_STEREO;
    f.wHeadEmphasis = 1;
    f.fwHeadFlags = ACM_MPEG_ID_MPEG1;
    return f;
}

void WaveOutTest::SetUp() {
    testfiles::HideSoundServer();
    user32::ResetForTests();
    winmm::ResetForTests();
    char pattern[] = "/tmp/waveout-test-XXXXXX";
    // mkdtemp writes the name into pattern. On failure SetUp returns here with Dir still empty,
    // which TearDown checks before it removes anything.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    setenv("ALSA_TEST_PCM", "capture", 1);
    setenv("ALSA_CAPTURE", Capture().c_str(), 1);
    Window = user32::CreateHiddenWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        Note n{message, wParam, lParam, Clock::now()};
        Notes.push_back(n);
        if (OnNote) OnNote(n);
        return 0;
    });
}

void WaveOutTest::TearDown() {
    winmm::ResetForTests();
    user32::ResetForTests();
    if (!Dir.empty()) Shell("rm -rf '" + Dir + "'");
}

HWAVEOUT WaveOutTest::Open(UINT device, const WAVEFORMATEX* format) {
    HWAVEOUT h = nullptr;
    MMRESULT r = waveOutOpen(&h, device, format, reinterpret_cast<DWORD_PTR>(Window), 0,
                             CALLBACK_WINDOW | WAVE_ALLOWSYNC);
    EXPECT_EQ(r, MMSYSERR_NOERROR);
    return h;
}

WAVEHDR* WaveOutTest::Prepared(HWAVEOUT h, const std::string& bytes) {
    // A deque's push_back leaves its earlier elements in place, so headers and data already handed
    // to a device keep their addresses; a vector could move them. Empty input still gets one byte
    // to point at, with a length of 0.
    blocks_.push_back(bytes.empty() ? std::string(1, '\0') : bytes);
    headers_.push_back(WAVEHDR{});
    WAVEHDR* hdr = &headers_.back();
    hdr->lpData = &blocks_.back()[0];
    hdr->dwBufferLength = static_cast<DWORD>(bytes.size());
    hdr->dwLoops = 1;
    EXPECT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    return hdr;
}

bool WaveOutTest::PumpUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        // Checked after the queue is drained and before the deadline, so even zero seconds handles
        // what is already waiting.
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WaveOutTest::PumpFor(double seconds) {
    PumpUntil([] { return false; }, seconds);
}

size_t WaveOutTest::Count(UINT message) const {
    size_t n = 0;
    for (const Note& note : Notes) n += note.message == message;
    return n;
}

std::vector<LPARAM> WaveOutTest::Done() const {
    std::vector<LPARAM> out;
    for (const Note& note : Notes)
        if (note.message == MM_WOM_DONE) out.push_back(note.lParam);
    return out;
}

bool WaveOutTest::PlayRing(HWAVEOUT h, const std::string& bytes, size_t bufferBytes, double seconds,
                           MMRESULT* refused) {
    size_t next = 0;
    int queued = 0;
    std::vector<WAVEHDR*> ring;
    auto fill = [&](WAVEHDR* hdr) {
        // With 12500 bytes in buffers of 1000, the first eleven take 11000, the next two returned
        // take 1000 and 500, and later ones get 0 and leave the ring.
        size_t n = std::min(bufferBytes, bytes.size() - next);
        std::copy(bytes.begin() + next, bytes.begin() + next + n, hdr->lpData);
        next += n;
        hdr->dwBufferLength = static_cast<DWORD>(n);
        if (n == 0) return;
        EXPECT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        const MMRESULT r = waveOutWrite(h, hdr, sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR && refused != nullptr) {
            // The refused bytes are skipped, since next has already moved on. The caller must
            // start the code at MMSYSERR_NOERROR for the first refusal to be kept.
            if (*refused == MMSYSERR_NOERROR) *refused = r;
            EXPECT_EQ(waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            return;
        }
        EXPECT_EQ(r, MMSYSERR_NOERROR);
        queued++;
    };
    for (int i = 0; i < 11; i++) {
        ring.push_back(Prepared(h, std::string(bufferBytes, '\0')));
        EXPECT_EQ(waveOutUnprepareHeader(h, ring.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    for (WAVEHDR* hdr : ring) fill(hdr);
    // Setting this after the first writes loses nothing, as their messages wait for PumpUntil.
    // Each MM_WOM_DONE is taken for a ring buffer, so no other buffer may be outstanding on entry.
    OnNote = [&](const Note& n) {
        if (n.message != MM_WOM_DONE) return;
        auto* hdr = reinterpret_cast<WAVEHDR*>(n.lParam);
        EXPECT_EQ(waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        queued--;
        fill(hdr);
    };
    bool ok = PumpUntil([&] { return queued == 0; }, seconds);
    // The hook refers to this call's locals, so it must not outlive the call, even after a
    // timeout.
    OnNote = nullptr;
    return ok;
}

}  // namespace wotest
