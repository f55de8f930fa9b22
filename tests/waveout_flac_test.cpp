// Native FLAC decoded in the layer with libFLAC: the FLAC decoder
// testbench's files fed in the player's buffers, each against flac -d.
#include "waveout_support.h"

#include "Testbench.h"

#include <cstdlib>
#include <cstring>

using namespace wotest;

namespace {

WAVEFORMATEX FlacRecord(WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_FLAC;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = rate * channels * bits / 8;
    f.nBlockAlign = 1;
    f.wBitsPerSample = bits;
    return f;
}

std::string ErrorText(MMRESULT code) {
    char text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(code, text, sizeof text);
    return text;
}

class FlacTest : public WaveOutTest {
protected:
    struct Played {
        std::string audio;
        std::string setTo;  // rate-channels-format of the output
        MMRESULT refused = MMSYSERR_NOERROR;
        std::string words;  // the refusal's
    };
    // Bytes through the capture output in the player's ring of BufferBytes.
    Played Play(const std::string& bytes, const WAVEFORMATEX& record, size_t bufferBytes) {
        Played p;
        Shell("rm -f '" + Dir + "'/cap-*");
        setenv("ALSA_CAPTURE", (Dir + "/cap-%r-%c-%f.raw").c_str(), 1);
        HWAVEOUT h = Open(kCapture, &record);
        if (h == nullptr) return p;
        EXPECT_TRUE(PlayRing(h, bytes, bufferBytes, 20, &p.refused));
        if (p.refused != MMSYSERR_NOERROR) p.words = ErrorText(p.refused);
        // The player resets once the last buffer is back, then closes.
        const MMRESULT reset = waveOutReset(h);
        if (reset != MMSYSERR_NOERROR && p.refused == MMSYSERR_NOERROR) {
            p.refused = reset;
            p.words = ErrorText(reset);
        }
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        Shell("cd '" + Dir + "' && ls cap-*.raw >list 2>/dev/null");
        std::string name = ReadFile(Dir + "/list");
        if (name.empty()) return p;
        name = name.substr(0, name.find('\n'));
        p.setTo = name.substr(4, name.size() - 8);
        p.audio = ReadFile(Dir + "/" + name);
        return p;
    }
};

// Every file that flac -d decodes plays as flac -d decodes it, at its own
// rate, channels and depth (16-bit frames up to 16 bits, 32-bit ones above),
// whatever the record guessed. Where flac -d stops at a change of format,
// what comes before the change plays exactly, and the next write is refused
// with words that say what changed and where.
TEST_F(FlacTest, TheTestbenchAsFlacDecodesIt) {
    if (testbench::Folder().empty()) GTEST_SKIP() << "no FLAC testbench beside the source tree";
    struct Stop {
        const char* file;   // the start of its name
        const char* words;  // the refusal's, up to the time; null: none, decoded as by flac -d -F
    };
    const Stop stops[] = {
        {"uncommon/01", "the stream changes its sample rate from 32000 to 24000 Hz at "},
        {"uncommon/02", "the stream changes its channel count from 1 to 2 at "},
        {"uncommon/03", "the stream changes its channel count from 4 to 2 at "},
        {"uncommon/04", "the stream changes its bit depth from 16 to 8 bits at "},
        {"faulty/03", "its frames have a bit depth of 16 bits, its header says 24 bits"},
        {"faulty/04", "its frames have a channel count of 1, its header says 5"},
        // A metadata block longer than the file: its end is the input's.
        {"faulty/11", "the stream ends inside its metadata"},
        // Unparsable bytes before the first frame: flac -d gives up at
        // once, the layer plays from the first frame on.
        {"uncommon/11", nullptr},
    };
    for (const std::string& file : testbench::Files()) {
        SCOPED_TRACE(file);
        const Stop* stop = nullptr;
        for (const Stop& s : stops)
            if (file.compare(0, std::strlen(s.file), s.file) == 0) stop = &s;
        const std::string path = testbench::Folder() + "/" + file;
        const testbench::Reference ref = testbench::Decode(path, Dir, stop != nullptr);
        if (!stop && ref.status != 0) {
            ADD_FAILURE() << "flac -d fails on it";
            continue;
        }
        // The record as the reader makes it from STREAMINFO (as flac's WAVE
        // header has it), the player's buffers of 1/64 s at its rate.
        // Where flac makes nothing, CD audio's.
        const WAVEFORMATEX record = ref.channels ? FlacRecord(WORD(ref.channels), ref.rate, WORD(ref.bits))
                                                 : FlacRecord(2, 44100, 16);
        const Played p = Play(ReadFile(path), record, record.nSamplesPerSec / 64);
        const unsigned bits = p.setTo.find("S32") != std::string::npos ? 32 : 16;
        const size_t frames = p.audio.size() / (bits / 8 * std::max(ref.channels, 1u));
        const size_t same = testbench::SameFrames(p.audio, bits, ref);
        if (!stop || !stop->words) {
            EXPECT_EQ(p.refused, MMSYSERR_NOERROR) << p.words;
            EXPECT_EQ(frames, ref.samples.size() / ref.channels) << p.setTo;
            EXPECT_EQ(same, frames) << "frames as flac's, of " << frames;
            continue;
        }
        EXPECT_EQ(p.refused, WAVERR_BADFORMAT);
        EXPECT_EQ(p.words.compare(0, std::strlen(stop->words), stop->words), 0) << p.words;
        EXPECT_EQ(same, frames) << "frames before the change as flac's, of " << frames;
        if (const char* at = std::strstr(p.words.c_str(), " at ")) {
            // The time named is the length played.
            const double seconds = std::atof(at + 4);
            const double rate = std::atof(p.setTo.c_str());
            EXPECT_NEAR(seconds, frames / rate, 0.05);
            EXPECT_GT(frames, 0u);
        } else {
            EXPECT_EQ(frames, 0u);
        }
    }
}

}  // namespace

namespace {

// Damage plays up to the frame it hits, then the next write is refused with
// where it was; bytes after the last frame (a tag) end nothing; a stream
// that ends before its first frame, or data that holds none, says so at the
// reset that follows the last buffer, rather than leave only silence.
TEST_F(FlacTest, DamageStopsThereAndAnEndWithoutAudioSaysWhy) {
    const std::string wav = Dir + "/tone.wav", flac = Dir + "/tone.flac", raw = Dir + "/tone.raw";
    ASSERT_TRUE(WriteTone(wav, 44100, 2, 2));
    ASSERT_EQ(Shell("flac --silent -f -o '" + flac + "' '" + wav + "'"), 0);
    ASSERT_EQ(Shell("flac -d --silent -f --force-raw-format --endian=little --sign=signed -o '" + raw + "' '" + flac +
                    "'"),
              0);
    const std::string file = ReadFile(flac), ref = ReadFile(raw);
    std::string damaged = file;
    damaged[damaged.size() * 3 / 5] ^= 0x10;
    const struct {
        const char* name;
        std::string bytes;
        const char* words;  // the start of the refusal's; null: none
        bool whole;         // every frame heard, else a part at the start
    } cases[] = {
        {"a bit flipped three fifths in", damaged, "the stream is damaged at ", false},
        {"an ID3v1 tag after the last frame", file + "TAG" + std::string(125, ' '), nullptr, true},
        {"cut inside its metadata", file.substr(0, 50), "the stream ends inside its metadata", false},
        {"no FLAC at all", Noise(20000, 3), "no FLAC stream in the data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = Play(c.bytes, FlacRecord(2, 44100, 16), 689);
        EXPECT_EQ(p.setTo, "44100-2-S16_LE");
        if (!c.words) {
            EXPECT_EQ(p.refused, MMSYSERR_NOERROR) << p.words;
        } else {
            EXPECT_EQ(p.refused, WAVERR_BADFORMAT);
            EXPECT_EQ(p.words.compare(0, std::strlen(c.words), c.words), 0) << p.words;
        }
        if (c.whole) {
            EXPECT_TRUE(p.audio == ref) << p.audio.size() << " bytes heard of " << ref.size();
        } else {
            EXPECT_LT(p.audio.size(), ref.size());
            EXPECT_EQ(ref.compare(0, p.audio.size(), p.audio), 0) << "not the start of flac's samples";
        }
    }
    // What played before the damage is most of it: the frames up to there.
    const Played hit = Play(damaged, FlacRecord(2, 44100, 16), 689);
    EXPECT_GT(hit.audio.size(), ref.size() / 2);
}

}  // namespace
