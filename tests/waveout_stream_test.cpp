// Whole FLAC, Ogg Vorbis and Ogg Opus streams decoded in the layer: fed in
// the player's buffers of about 1/64 s, the device gets what each format's
// own decoder makes of the file, FLAC to the sample, at the stream's rate.
#include "waveout_support.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

using namespace wotest;

namespace {

WAVEFORMATEX StreamRecord(WORD tag, WORD channels, DWORD rate, DWORD bytesPerSec, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = bytesPerSec;
    f.nBlockAlign = 1;
    f.wBitsPerSample = bits;
    return f;
}

class StreamTest : public WaveOutTest {
protected:
    // Plays Bytes through the capture output in buffers of BufferBytes;
    // the capture file's name tells the rate, channels and format the
    // output was set to.
    std::string Play(const std::string& bytes, const WAVEFORMATEX& record, size_t bufferBytes, std::string* setTo) {
        Shell("rm -f '" + Dir + "'/cap-*");
        setenv("ALSA_CAPTURE", (Dir + "/cap-%r-%c-%f.raw").c_str(), 1);
        HWAVEOUT h = Open(kCapture, &record);
        if (h == nullptr) return {};
        EXPECT_TRUE(PlayRing(h, bytes, bufferBytes));
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        const std::string listed = Dir + "/list";
        Shell("cd '" + Dir + "' && ls cap-*.raw >list 2>/dev/null");
        std::string name = ReadFile(listed);
        if (name.empty()) return {};
        name = name.substr(0, name.find('\n'));
        *setTo = name.substr(4, name.size() - 8);
        return ReadFile(Dir + "/" + name);
    }
    // A tone sweep with noise, as a WAVE file of Bits bits.
    std::string Tone(const std::string& name, int rate, int channels, int bits, double seconds = 2) {
        const std::string wav = Dir + "/" + name + ".wav", tone = Dir + "/" + name + "-16.wav";
        EXPECT_TRUE(WriteTone(tone, rate, channels, seconds));
        EXPECT_EQ(Shell("sox '" + tone + "' -b " + std::to_string(bits) + " '" + wav + "'"), 0);
        return wav;
    }
};

// What reaches the device against the formats' own decoders: flac -d
// exactly (24-bit streams come out as the top 24 bits of 32), oggdec and
// opusdec at 48 kHz within what rounding a float decoder's output differs
// by; the stream's own rate and channels whatever the record guessed.
TEST_F(StreamTest, DecodedAsTheFormatsOwnDecodersDecode) {
    struct Case {
        const char* name;
        WORD tag;
        int rate, channels, bits;
        std::string encode, decode;  // commands, with IN and OUT after them
        int recordRate;              // what the record says
        const char* setTo;           // rate-channels-format of the output
    };
    const std::string flacDecode = "flac -d --silent -f --force-raw-format --endian=little --sign=signed -o";
    const Case cases[] = {
        {"a.flac", WAVE_FORMAT_FLAC, 44100, 2, 16, "flac --silent -f -o", flacDecode, 44100, "44100-2-S16_LE"},
        {"b.flac", WAVE_FORMAT_FLAC, 8000, 1, 16, "flac --silent -f --blocksize=576 -o", flacDecode, 8000,
         "8000-1-S16_LE"},
        {"c.flac", WAVE_FORMAT_FLAC, 48000, 2, 24, "flac --silent -f -8 -o", flacDecode, 48000, "48000-2-S32_LE"},
        {"a.ogg", WAVE_FORMAT_VORBIS, 44100, 2, 16, "oggenc -Q -o", "oggdec -Q -R -o", 44100, "44100-2-S16_LE"},
        {"b.ogg", WAVE_FORMAT_VORBIS, 22050, 1, 16, "oggenc -Q -q 1 -o", "oggdec -Q -R -o", 22050, "22050-1-S16_LE"},
        {"a.opus", WAVE_FORMAT_OPUS, 48000, 2, 16, "opusenc --quiet", "opusdec --quiet --rate 48000", 48000,
         "48000-2-S16_LE"},
        // Opus decodes at 48 kHz whatever rate went in.
        {"b.opus", WAVE_FORMAT_OPUS, 16000, 1, 16, "opusenc --quiet --bitrate 24", "opusdec --quiet --rate 48000",
         48000, "48000-1-S16_LE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = Tone(c.name, c.rate, c.channels, c.bits), file = Dir + "/" + c.name,
                          raw = file + ".ref";
        const bool flacLike = c.encode.compare(0, 4, "flac") == 0;
        // "... -o OUT IN", else "... IN OUT".
        auto run = [](const std::string& command, const std::string& in, const std::string& out) {
            const bool outFirst = command.back() == 'o';
            return Shell(command + " '" + (outFirst ? out : in) + "' '" + (outFirst ? in : out) + "' 2>/dev/null");
        };
        ASSERT_EQ(run(c.encode, wav, file), 0);
        ASSERT_EQ(run(c.decode, file, raw), 0);
        const std::string bytes = ReadFile(file), ref = ReadFile(raw);
        ASSERT_GT(ref.size(), 10000u);
        const DWORD perSecond = DWORD(bytes.size() / 2);
        const WAVEFORMATEX record =
            StreamRecord(c.tag, WORD(c.channels), DWORD(c.recordRate), perSecond, flacLike ? WORD(c.bits) : 0);
        std::string setTo;
        const std::string got = Play(bytes, record, std::max<size_t>(perSecond / 64, 16), &setTo);
        EXPECT_EQ(setTo, c.setTo);
        if (c.bits == 24) {
            // The capture's 32-bit samples against flac's 24-bit ones.
            ASSERT_EQ(got.size(), ref.size() / 3 * 4);
            size_t differ = 0;
            for (size_t i = 0, j = 0; j + 2 < ref.size(); i += 4, j += 3)
                if (got.compare(i + 1, 3, ref, j, 3) != 0 || got[i] != 0) differ++;
            EXPECT_EQ(differ, 0u) << "samples that differ from flac's";
        } else if (flacLike) {
            EXPECT_EQ(got.size(), ref.size());
            EXPECT_TRUE(got == ref) << "not flac's samples";
        } else {
            const size_t frame = 2u * c.channels;
            EXPECT_NEAR(double(got.size() / frame), double(ref.size() / frame), 0.0);
            EXPECT_GE(Snr(got, ref), 60) << "dB against the format's own decoder";
        }
    }
}

// The buffers' sizes change nothing: one of a few bytes, the header split
// anywhere, a stream whose last page or frame comes alone. A file played
// twice over (the player's loop) is the stream twice, and a reset in the
// middle of one starts afresh.
TEST_F(StreamTest, BuffersLoopsAndResetsChangeNothing) {
    for (const char* kind : {"flac", "ogg", "opus"}) {
        SCOPED_TRACE(kind);
        const std::string wav = Tone(kind, 48000, 2, 16, 1), file = Dir + "/t." + kind;
        const std::string encode = std::string(kind) == "flac"  ? "flac --silent -f -o '" + file + "' '" + wav + "'"
                                   : std::string(kind) == "ogg" ? "oggenc -Q -o '" + file + "' '" + wav + "'"
                                                                : "opusenc --quiet '" + wav + "' '" + file + "'";
        ASSERT_EQ(Shell(encode), 0);
        const WORD tag = std::string(kind) == "flac" ? WAVE_FORMAT_FLAC
                         : std::string(kind) == "ogg" ? WAVE_FORMAT_VORBIS
                                                      : WAVE_FORMAT_OPUS;
        const std::string bytes = ReadFile(file);
        const WAVEFORMATEX record = StreamRecord(tag, 2, 48000, DWORD(bytes.size()), tag == WAVE_FORMAT_FLAC ? 16 : 0);
        std::string setTo;
        const std::string whole = Play(bytes, record, bytes.size(), &setTo);
        ASSERT_GT(whole.size(), 48000u * 4 * 9 / 10);
        for (size_t bufferBytes : {size_t{7}, size_t{333}, bytes.size() - 1})
            EXPECT_TRUE(Play(bytes, record, bufferBytes, &setTo) == whole) << "in buffers of " << bufferBytes;
        EXPECT_TRUE(Play(bytes + bytes, record, 4096, &setTo) == whole + whole) << "played twice over";

        unlink(Capture().c_str());
        setenv("ALSA_CAPTURE", Capture().c_str(), 1);
        HWAVEOUT h = Open(kCapture, &record);
        WAVEHDR* part = Prepared(h, bytes.substr(0, bytes.size() / 2));
        const size_t done = Count(MM_WOM_DONE);
        ASSERT_EQ(waveOutWrite(h, part, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == done + 1; }));
        ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
        const size_t before = ReadFile(Capture()).size();
        EXPECT_TRUE(PlayRing(h, bytes, 4096));
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        const std::string all = ReadFile(Capture());
        EXPECT_TRUE(all.size() >= before && all.compare(before, std::string::npos, whole) == 0)
            << "after a reset: " << all.size() - before << " bytes, alone " << whole.size();
    }
}

// A record the layer cannot take as a stream is refused; garbage under a
// good record plays nothing and the device still gives every buffer back.
TEST_F(StreamTest, BadRecordsAreRefusedAndGarbagePlaysNothing) {
    WAVEFORMATEX blocks = StreamRecord(WAVE_FORMAT_VORBIS, 2, 44100, 16000, 0);
    blocks.nBlockAlign = 4;
    WAVEFORMATEX many = StreamRecord(WAVE_FORMAT_FLAC, 9, 44100, 16000, 16);
    for (const WAVEFORMATEX& bad : {blocks, many})
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &bad, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    for (WORD tag : {WORD(WAVE_FORMAT_FLAC), WORD(WAVE_FORMAT_VORBIS), WORD(WAVE_FORMAT_OPUS)}) {
        SCOPED_TRACE(tag);
        const WAVEFORMATEX record = StreamRecord(tag, 2, 48000, 16000, 16);
        EXPECT_EQ(waveOutOpen(nullptr, kNull, &record, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
        std::string setTo;
        EXPECT_EQ(Play(Noise(20000, 7), record, 250, &setTo).size(), 0u);
    }
}

}  // namespace

namespace {

// 5.1 comes out in ALSA's order (FL FR RL RR FC LFE) from FLAC, which keeps
// WAVE's (FL FR FC LFE BL BR), and from Vorbis and Opus, whose encoders turn
// WAVE's order into theirs: each output channel holds its own tone (the
// LFE's a low one, as the encoders keep only the low end there).
TEST_F(StreamTest, SurroundComesInAlsasOrder) {
    const std::string wav = Dir + "/s6.wav";
    ASSERT_EQ(Shell("sox -n -r 48000 -c 6 -b 16 '" + wav +
                    "' synth 1 sine 300 sine 500 sine 700 sine 60 sine 1100 sine 1300 gain -10 2>/dev/null"),
              0);
    ASSERT_EQ(Shell("sox '" + wav + "' -t raw '" + wav + ".raw'"), 0);
    const std::string pcm = ReadFile(wav + ".raw");
    const size_t alsa[6] = {0, 1, 4, 5, 2, 3};
    std::string want(pcm.size(), '\0');
    for (size_t f = 0; f + 12 <= pcm.size(); f += 12)
        for (size_t c = 0; c < 6; c++) want.replace(f + 2 * c, 2, pcm, f + 2 * alsa[c], 2);
    const struct {
        const char* file;
        WORD tag;
        std::string encode;
    } cases[] = {
        {"s6.flac", WAVE_FORMAT_FLAC, "flac --silent -f -o OUT IN"},
        {"s6.ogg", WAVE_FORMAT_VORBIS, "oggenc -Q -o OUT IN"},
        {"s6.opus", WAVE_FORMAT_OPUS, "opusenc --quiet IN OUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string command = c.encode, file = Dir + "/" + c.file;
        command.replace(command.find("IN"), 2, "'" + wav + "'");
        command.replace(command.find("OUT"), 3, "'" + file + "'");
        ASSERT_EQ(Shell(command + " 2>/dev/null"), 0);
        const std::string bytes = ReadFile(file);
        const WAVEFORMATEX record =
            StreamRecord(c.tag, 6, 48000, DWORD(bytes.size()), c.tag == WAVE_FORMAT_FLAC ? 16 : 0);
        std::string setTo;
        const std::string got = Play(bytes, record, bytes.size() / 64, &setTo);
        ASSERT_EQ(setTo, "48000-6-S16_LE");
        if (c.tag == WAVE_FORMAT_FLAC) {
            EXPECT_TRUE(got == want) << "not the file's samples in ALSA's order";
        } else {
            // Lossy, and Opus delays: each channel against the tone it should
            // hold, over the middle of the sound.
            const size_t quarter = 48000 * 12 / 4;
            EXPECT_GE(Snr(got.substr(quarter, 2 * quarter), want.substr(quarter, 2 * quarter)), 10);
        }
    }
}

}  // namespace
