// What reaches the device is exactly the bytes written, for every PCM layout
// a WAVE file can carry.
#include "waveout_support.h"

#include <unistd.h>

using namespace wotest;

namespace {

TEST_F(WaveOutTest, CaptureEqualsWhatWasWrittenForEveryLayout) {
    auto plain = [](WORD tag, WORD ch, DWORD rate, WORD bits) {
        WAVEFORMATEX f = Pcm(tag, ch, rate, bits);
        return std::string(reinterpret_cast<const char*>(&f), sizeof f);
    };
    auto ext = [](WORD sub, WORD ch, DWORD rate, WORD bits, DWORD mask = 0) {
        WAVEFORMATEXTENSIBLE f = Extensible(sub, ch, rate, bits);
        if (mask != 0) f.dwChannelMask = mask;
        return std::string(reinterpret_cast<const char*>(&f), sizeof f);
    };
    // 5.1 and 7.1 go out in ALSA's order: the centre and LFE after the rear pair.
    const std::vector<size_t> alsa51 = {0, 1, 4, 5, 2, 3}, alsa71 = {0, 1, 4, 5, 2, 3, 6, 7};
    const struct {
        const char* what;
        std::string record;
        std::vector<size_t> order = {};  // output channel i is the file's order[i]
    } cases[] = {
        {"8-bit unsigned mono", plain(WAVE_FORMAT_PCM, 1, 8000, 8)},
        {"16-bit stereo 22050 (buffers split frames)", plain(WAVE_FORMAT_PCM, 2, 22050, 16)},
        {"24-bit stereo", plain(WAVE_FORMAT_PCM, 2, 48000, 24)},
        {"32-bit mono", plain(WAVE_FORMAT_PCM, 1, 44100, 32)},
        {"32-bit float stereo", plain(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32)},
        {"64-bit float mono", plain(WAVE_FORMAT_IEEE_FLOAT, 1, 32000, 64)},
        {"A-law", plain(WAVE_FORMAT_ALAW, 1, 8000, 8)},
        {"mu-law stereo", plain(WAVE_FORMAT_MULAW, 2, 11025, 8)},
        {"six channels, taken as 5.1", plain(WAVE_FORMAT_PCM, 6, 48000, 16), alsa51},
        {"extensible 5.1 with side speakers", ext(WAVE_FORMAT_PCM, 6, 48000, 24, 0x60F), alsa51},
        {"extensible 7.1 float", ext(WAVE_FORMAT_IEEE_FLOAT, 8, 48000, 32, 0x63F), alsa71},
        {"extensible quad, already in order", ext(WAVE_FORMAT_PCM, 4, 44100, 16, 0x33), {}},
        {"extensible 24-bit PCM", ext(WAVE_FORMAT_PCM, 2, 96000, 24)},
        {"extensible float", ext(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32)},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* f = reinterpret_cast<const WAVEFORMATEX*>(c.record.data());
        unlink(Capture().c_str());
        HWAVEOUT h = Open(kCapture, f);
        ASSERT_NE(h, nullptr);
        size_t bufferBytes = (size_t{f->nBlockAlign} * f->nSamplesPerSec) >> 6;
        // A third of a second and a partial buffer; whole frames.
        std::string bytes = Noise((f->nSamplesPerSec / 3 + 7) * size_t{f->nBlockAlign}, seed++);
        EXPECT_TRUE(PlayRing(h, bytes, bufferBytes));
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        std::string want = bytes;
        if (!c.order.empty()) {
            const size_t frame = f->nBlockAlign, sample = frame / c.order.size();
            want.clear();
            for (size_t at = 0; at < bytes.size(); at += frame)
                for (size_t from : c.order) want.append(bytes, at + from * sample, sample);
        }
        std::string got = ReadFile(Capture());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

// A last buffer that ends inside a frame: the whole frames play, the buffer
// still comes back, and nothing else is heard.
TEST_F(WaveOutTest, TrailingPartialFrameIsDroppedButReturned) {
    WAVEFORMATEX f = Pcm(WAVE_FORMAT_PCM, 2, 44100, 24);
    HWAVEOUT h = Open(kCapture, &f);
    ASSERT_NE(h, nullptr);
    std::string bytes = Noise(6 * 100 + 4, 9);
    WAVEHDR* hdr = Prepared(h, bytes);
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 1; }));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(ReadFile(Capture()) == bytes.substr(0, 600));
}

}  // namespace
