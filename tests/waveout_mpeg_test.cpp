// MPEG audio decoded in the layer: fed in the player's 689-byte buffers, the
// device gets what the decoder itself makes of the whole file, at the
// stream's own rate.
#include "waveout_support.h"

#include <unistd.h>

#include <cstdlib>

using namespace wotest;

namespace {

// The largest difference between two equally long runs of 16-bit samples.
int MaxDifference(const std::string& a, const std::string& b) {
    int worst = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        worst = std::max(worst, std::abs(Sample16(a, i) - Sample16(b, i)));
    }
    return worst;
}

class MpegTest : public WaveOutTest {
protected:
    // A tone sweep with noise, encoded by Encoder ("lame -b 128", "twolame -b 192").
    std::string Encoded(const std::string& name, const std::string& encoder, int rate, int channels,
                        double seconds = 2) {
        std::string wav = Dir + "/" + name + ".wav", out = Dir + "/" + name;
        EXPECT_TRUE(WriteTone(wav, rate, channels, seconds));
        EXPECT_TRUE(Encode(encoder, wav, out)) << encoder;
        return out;
    }
    // Plays Bytes through the capture output; the capture file's name tells
    // the rate and channels the output was set to.
    std::string Play(const std::string& bytes, const WAVEFORMATEX* record, std::string* rateAndChannels) {
        Shell("rm -f '" + Dir + "'/cap-*");
        setenv("ALSA_CAPTURE", (Dir + "/cap-%r-%c.raw").c_str(), 1);
        HWAVEOUT h = Open(kCapture, record);
        if (h == nullptr) return {};
        EXPECT_TRUE(PlayRing(h, bytes, record->nSamplesPerSec / 64));
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        std::string found = Dir + "/cap-*.raw";
        std::string listed = Dir + "/list";
        Shell("ls " + found + " >'" + listed + "' 2>/dev/null");
        std::string name = ReadFile(listed);
        if (name.empty()) return {};
        name = name.substr(0, name.find('\n'));
        *rateAndChannels = name.substr(Dir.size() + 5, name.size() - Dir.size() - 9);
        return ReadFile(name);
    }
};

TEST_F(MpegTest, DecodesLikeTheDecoderAtTheStreamsOwnRate) {
    MPEGLAYER3WAVEFORMAT stereo = Layer3(44100, 2), mono = Layer3(44100, 1);
    MPEG1WAVEFORMAT layer2 = Layer12(44100, 2);
    const struct {
        const char* name;
        std::string encoder;
        int rate, channels;
        const WAVEFORMATEX* record;  // as the player's header reader makes it
    } cases[] = {
        {"cbr44.mp3", "lame -b 128", 44100, 2, &stereo.wfx},
        {"vbr44.mp3", "lame -V 2 --add-id3v2 --tt Tagged", 44100, 2, &stereo.wfx},
        // MPEG-2: the record says 44100, the stream 22050.
        {"cbr22.mp3", "lame -b 64", 22050, 2, &stereo.wfx},
        {"vbr16mono.mp3", "lame -V 5", 16000, 1, &mono.wfx},
        {"a.mp2", "twolame -b 192", 44100, 2, &layer2.wfx},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = Encoded(c.name, c.encoder, c.rate, c.channels);
        std::string ref = Mpg123Decode(file);
        ASSERT_GT(ref.size(), 10000u);
        std::string format;
        std::string got = Play(ReadFile(file), c.record, &format);
        EXPECT_EQ(format, std::to_string(c.rate) + "-" + std::to_string(c.channels));
        size_t frameBytes = 2 * c.channels;
        EXPECT_NEAR(double(got.size() / frameBytes), double(ref.size() / frameBytes), 2.0);
        EXPECT_TRUE(Aligned(got, ref, frameBytes, 2)) << "captured " << got.size() << ", decoder " << ref.size();
    }
}

// A stream whose format changes on the way: everything decoded before the
// change is heard before the output is set up anew, and the rest follows
// at its own rate and channels.
TEST_F(MpegTest, FormatChangeMidStream) {
    std::string first = Encoded("a.mp3", "lame -b 128", 44100, 2, 1);
    std::string second = Encoded("b.mp3", "lame -b 64", 22050, 1, 0.5);
    std::string refA = Mpg123Decode(first);
    // Decoded inside a longer stream, the second part's own gapless
    // information does not apply.
    std::string refB = Mpg123Decode(second, false);
    MPEGLAYER3WAVEFORMAT record = Layer3(44100, 2);
    std::string format;
    std::string got = Play(ReadFile(first) + ReadFile(second), &record.wfx, &format);
    ASSERT_GE(got.size(), refA.size() + refB.size());
    EXPECT_TRUE(got.compare(0, refA.size(), refA) == 0);
    EXPECT_LE(got.size() - refA.size() - refB.size(), 2 * 1152u);  // the second part's info frame
    // The decoder carries its state over the change: a rounding step apart.
    EXPECT_LE(MaxDifference(got.substr(got.size() - refB.size()), refB), 2);

    if (!HavePulse()) return;
    // On a paced output the first part is heard to its end before the
    // output changes; the buffers that hold only the second part come back
    // no earlier than that, since the output cannot take them before.
    HWAVEOUT h = Open(kPaced, &record.wfx);
    ASSERT_NE(h, nullptr);
    std::string bytes = ReadFile(first) + ReadFile(second);
    Notes.clear();
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(PlayRing(h, bytes, 689));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    std::vector<Clock::time_point> done;
    for (const Note& n : Notes)
        if (n.message == MM_WOM_DONE) done.push_back(n.when);
    size_t firstOfSecond = ReadFile(first).size() / 689 + 1;  // the first buffer of the second part alone
    ASSERT_GT(done.size(), firstOfSecond);
    double firstPart = refA.size() / 4 / 44100.0, secondPart = (got.size() - refA.size()) / 2 / 22050.0;
    EXPECT_GE(std::chrono::duration<double>(done[firstOfSecond] - start).count(), firstPart - 0.002);
    EXPECT_GE(std::chrono::duration<double>(done.back() - start).count(), firstPart + secondPart);
}

TEST_F(MpegTest, JunkIsNeverHeard) {
    std::string frames = ReadFile(Encoded("a.mp3", "lame -b 128", 44100, 2));
    std::string ref = Mpg123Decode(Dir + "/a.mp3");
    MPEGLAYER3WAVEFORMAT record = Layer3(44100, 2);
    std::string format;

    // Zeros before the frames, a tag and junk after them.
    std::string got = Play(std::string(1000, '\0') + frames + "APETAGEX" + std::string(200, 'x'), &record.wfx,
                           &format);
    EXPECT_TRUE(Aligned(got, ref, 4, 2)) << "captured " << got.size() << ", decoder " << ref.size();

    // Garbage spliced in between frames: what is lost is lost, nothing is
    // louder than the music around it.
    std::string spliced = frames.substr(0, 20000) + Noise(3000, 5) + frames.substr(20000);
    got = Play(spliced, &record.wfx, &format);
    EXPECT_GT(got.size(), ref.size() * 9 / 10);
    EXPECT_LE(Peak16(got), Peak16(ref) * 11 / 10);

    // A false sync at the start of garbage: nothing audible, and it ends.
    got = Play(Mp3Header() + Noise(100000, 77), &record.wfx, &format);
    EXPECT_LT(Peak16(got), 64) << got.size() << " bytes captured";
}

}  // namespace

// A stream of one frame is heard whole: nothing follows the frame to confirm
// it, so the layer tells the decoder that the input has ended. The device's
// position then counts the frames heard, in the unit asked for, or in bytes.
TEST_F(MpegTest, OneFrameIsHeardAndItsPositionCounted) {
    std::string file = Encoded("cbr48.mp3", "lame -t -b 128", 48000, 2, 0.5);
    std::string ref = Mpg123Decode(file).substr(0, 1152 * 4);
    ASSERT_EQ(ref.size(), 1152u * 4);
    MPEGLAYER3WAVEFORMAT record = Layer3(48000, 2);
    setenv("ALSA_CAPTURE", (Dir + "/one.raw").c_str(), 1);
    HWAVEOUT h = Open(kCapture, &record.wfx);
    ASSERT_NE(h, nullptr);
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.sample, 0u);  // nothing heard yet
    EXPECT_TRUE(PlayRing(h, ReadFile(file).substr(0, 384), 750));
    const struct {
        UINT asked, answered;
        DWORD value;
    } units[] = {{TIME_SAMPLES, TIME_SAMPLES, 1152}, {TIME_BYTES, TIME_BYTES, 4608}, {TIME_MS, TIME_BYTES, 4608}};
    for (const auto& u : units) {
        SCOPED_TRACE(u.asked);
        time = {};
        time.wType = u.asked;
        ASSERT_EQ(waveOutGetPosition(h, &time, sizeof time), MMSYSERR_NOERROR);
        EXPECT_EQ(time.wType, u.answered);
        EXPECT_EQ(time.u.cb, u.value);
    }
    EXPECT_EQ(waveOutGetPosition(h, &time, sizeof time - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(h, nullptr, sizeof time), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutGetPosition(h, &time, sizeof time), MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(ReadFile(Dir + "/one.raw") == ref) << "captured " << ReadFile(Dir + "/one.raw").size();
}
