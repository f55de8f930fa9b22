// MPEG audio files through the real binary: what reaches the device equals
// the decoder's own decoding of the whole file.
#include "e2e_support.h"

#include <unistd.h>

#include <cstdlib>

using namespace e2e;

namespace {

// Got holds Ref whole and in order: from some frame up to MaxLead frames
// in, every 16-bit sample within Tolerance of Ref's, and no more than MaxTail
// frames after it. With Gaps, frames of silence in between are let through:
// Wine's output writes them when it finds ALSA's buffer empty (see Heard).
bool Holds(const std::string& Got, const std::string& Ref, size_t FrameBytes, int Tolerance, size_t MaxLead,
           size_t MaxTail, bool Gaps) {
    auto Close = [&](size_t G, size_t R) {
        for (size_t I = 0; I < FrameBytes; I += 2)
            if (std::abs(Sample16(Got, G + I) - Sample16(Ref, R + I)) > Tolerance) return false;
        return true;
    };
    auto Silent = [&](size_t G) { return Got.find_first_not_of('\0', G) >= G + FrameBytes; };
    for (size_t Lead = 0; Lead <= MaxLead; Lead++) {
        size_t G = Lead * FrameBytes, R = 0;
        if (G + Ref.size() > Got.size()) break;
        while (R + FrameBytes <= Ref.size() && G + FrameBytes <= Got.size()) {
            if (Close(G, R)) R += FrameBytes;
            else if (!(Gaps && Silent(G))) break;
            G += FrameBytes;
        }
        if (R + FrameBytes > Ref.size() && Got.size() - G <= MaxTail * FrameBytes) return true;
    }
    return false;
}

// Free format from a CBR stream whose frames need no padding (48 kHz): every
// header's bit-rate index rewritten to 0, the frames keeping their lengths.
bool MakeFreeFormat(const std::string& File, size_t FrameLength) {
    std::string B = ReadFile(File);
    if (B.size() % FrameLength != 0) return false;
    for (size_t At = 0; At < B.size(); At += FrameLength) {
        if (static_cast<unsigned char>(B[At]) != 0xFF || (B[At + 2] & 0xF0) == 0) return false;
        B[At + 2] = static_cast<char>(B[At + 2] & 0x0F);
    }
    WriteFile(File, B);
    return true;
}

}  // namespace

class MpegTest : public E2eTest {
protected:
    // A few seconds of a tone sweep with some noise, as a 16-bit WAVE file.
    std::string Source(int Rate, int Channels, double Seconds) {
        std::string Wav = Dir + "/src-" + std::to_string(Rate) + "-" + std::to_string(Channels) + ".wav";
        EXPECT_TRUE(WriteTone(Wav, Rate, Channels, Seconds));
        return Wav;
    }
    // Captured audio equals the reference but for a sample or two at each end.
    // The output opened at Rate with FrameBytes / 2 channels of 16-bit PCM.
    void ExpectDecodedExactly(const std::string& File, size_t FrameBytes, unsigned Rate) {
        std::string Ref = Mpg123Decode(File);
        ASSERT_GT(Ref.size(), 1000u);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, "-1"}, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
        std::string Got = ReadFile(Capture());
        EXPECT_EQ(CaptureFormat(), AlsaFormat(Rate, unsigned(FrameBytes / 2), "S16_LE")) << File;
        // Wine's codec behind the wave mapper does not use the encoder's
        // gapless information: before the audio it plays the tag frame (as
        // silence) and the encoder's delay, after it the encoder's padding,
        // up to two MPEG frames at either end; and its rounding differs by up
        // to 2. The Linux layer decodes gapless with libmpg123, exactly. Both
        // are right: the audio is there whole and in order.
        bool Whole = OnWindows() ? Holds(Got, Ref, FrameBytes, 2, 2400, 2400, true) : Aligned(Got, Ref, FrameBytes, 2);
        EXPECT_TRUE(Whole) << File << ": captured " << Got.size() << " bytes, the decoder gives " << Ref.size();
    }
};

// Each MP3 opens at the stream's own rate and plays whole; the last three
// are files that the device once heard at the wrong rate or cut short.
TEST_F(MpegTest, Mp3AtItsOwnRateAndToItsEnd) {
    const std::string Wav44 = Source(44100, 2, 3), Wav22 = Source(22050, 2, 3), Wav22m = Source(22050, 1, 2);
    const std::string Wav48 = Source(48000, 2, 2), Wav8m = Source(8000, 1, 2), Wav11 = Source(11025, 2, 2);
    // LAME's VBR of a plain tone: its audio frames are 40 to 56 kbit/s, well
    // below the 128 kbit/s of the tag frame in front of them.
    const std::string Tone = Dir + "/tone.wav";
    ASSERT_EQ(Shell("sox -R -n -r 44100 -c 1 -b 16 '" + Tone + "' synth 8.1 sine 440 gain -12 2>/dev/null"), 0);
    struct Case {
        std::string Name, Encoder, Wav;
        size_t FrameBytes;
        unsigned Rate;
        size_t FreeFormatFrame = 0;  // made free format, frames of this length
    };
    const Case Cases[] = {
        {"cbr44.mp3", "lame -b 128", Wav44, 4, 44100},
        {"vbr44.mp3", "lame -V 2 --add-id3v2 --tt Tagged --ta Someone", Wav44, 4, 44100},
        {"vbr22mono.mp3", "lame -V 5 --add-id3v2 --tt Tagged", Wav22m, 2, 22050},
        // The title, in UTF-16 with its byte order mark, begins FF FE 74 00:
        // a frame header's sync, Layer I at 48 kHz, inside the tag.
        {"utf16-title.mp3", "lame -b 128 --id3v2-utf16 --tt tt", Wav44, 4, 44100},
        {"mpeg2.mp3", "lame -b 64", Wav22, 4, 22050},  // MPEG-2: at 22050 Hz, not an octave up
        {"vbr-8s.mp3", "lame -V 2", Tone, 2, 44100},
        // MPEG-2.5: a quarter of MPEG-1's rates.
        {"mpeg25-8k-mono.mp3", "lame --resample 8 -b 16", Wav8m, 2, 8000},
        {"mpeg25-11k.mp3", "lame --resample 11.025 -b 32", Wav11, 4, 11025},
        {"mpeg25-12k-vbr.mp3", "lame --resample 12 -V 5", Wav11, 4, 12000},
        // Free format: no info frame, whose checksum covers the header.
        {"free.mp3", "lame -t -b 128", Wav48, 4, 48000, 384},
        {"free.mp2", "twolame -b 192", Wav48, 4, 48000, 576},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Mp3 = Dir + "/" + C.Name;
        ASSERT_TRUE(Encode(C.Encoder, C.Wav, Mp3));
        if (C.Name == "utf16-title.mp3") {
            std::string File = ReadFile(Mp3);
            ASSERT_LT(File.find(Raw({0xFF, 0xFE, 0x74, 0x00})), File.find(Raw({0xFF, 0xFB})));
        }
        if (C.FreeFormatFrame) {
            ASSERT_TRUE(MakeFreeFormat(Mp3, C.FreeFormatFrame));
        }
        ExpectDecodedExactly(Mp3, C.FrameBytes, C.Rate);
    }
}

TEST_F(MpegTest, LayerTwoAndLayerOne) {
    std::string Mp2 = Dir + "/a.mp2";
    ASSERT_TRUE(Encode("twolame -b 192", Source(44100, 2, 2), Mp2));
    ExpectDecodedExactly(Mp2, 4, 44100);

    std::string Mp1 = Dir + "/a.mp1";
    WriteFile(Mp1, LayerOne(200));
    ExpectDecodedExactly(Mp1, 4, 48000);
}

TEST_F(MpegTest, JunkAroundFramesIsNeverHeard) {
    std::string Mp3 = Dir + "/a.mp3";
    ASSERT_TRUE(Encode("lame -b 128", Source(44100, 2, 2), Mp3));
    std::string Frames = ReadFile(Mp3);
    // An APE-like tag and zeros after the frames, junk before them.
    WriteFile(Dir + "/junk.mp3", std::string(1000, '\0') + Frames + "APETAGEX" + std::string(200, 'x'));
    ExpectDecodedExactly(Dir + "/junk.mp3", 4, 44100);
}

TEST_F(MpegTest, FalseSyncInGarbageIsRefused) {
    // Garbage whose first "frame header" is a false sync: no frame follows it.
    WriteFile(Dir + "/false.mp3", Mp3Header() + Noise(100000, 77));
    RunResult R = RunChime({Dir + "/false.mp3", "-1"}, CaptureEnv(), 10);
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(R.ExitCode, 1) << Shown(R);
    EXPECT_NE(Reported(R).find("false.mp3: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"), std::string::npos) << Shown(R);
    EXPECT_EQ(ReadFile(Capture()), "");
}

// Files that are not sound but hold chains of what look like frame headers
// (x86 code, font tables, quiet big-endian PCM, whose negative samples begin
// with 0xFF): each ends with exit 1 in one line, nothing reaching the device.
TEST_F(MpegTest, WhatIsNotSoundPlaysNothing) {
    std::vector<std::string> Files;
    for (const char* Path : {"/usr/bin/aplay", "/usr/bin/sox", "/usr/bin/lame", "/usr/lib/x86_64-linux-gnu/libasound.so.2",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
        if (access(Path, R_OK) == 0) Files.push_back(Path);
    // Four seconds of a 440 Hz tone at -40 dB, 16-bit big-endian without a
    // header, mono at 8 kHz and stereo at 44.1 kHz.
    for (const char* Options : {"-r 8000 -c 1", "-r 44100 -c 2"}) {
        const std::string Raw = Dir + "/quiet" + std::to_string(Files.size()) + ".raw";
        ASSERT_EQ(Shell(std::string("sox -n ") + Options + " -b 16 -e signed -B -t raw '" + Raw +
                        "' synth 4 sine 440 vol 0.01"),
                  0);
        Files.push_back(Raw);
    }
    for (const std::string& File : Files) {
        SCOPED_TRACE(File);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, "-1"}, CaptureEnv(), 20);
        EXPECT_EQ(R.ExitCode, 1) << Shown(R);
        EXPECT_NE(Reported(R).find(": not a sound file that chime plays"), std::string::npos) << Shown(R);
        EXPECT_EQ(CaptureFormat(), "") << "something reached the device";
    }
}

TEST_F(MpegTest, PacedMp3TakesItsLength) {
    if (OnWindows()) GTEST_SKIP() << "Wine's output is not paced in real time";
    if (!HavePulse()) GTEST_SKIP() << "needs PULSE_SERVER (scripts/with-pulse)";
    std::string Mp3 = Dir + "/a.mp3";
    ASSERT_TRUE(Encode("lame -b 128", Source(44100, 2, 1.5), Mp3));
    std::string Ref = Mpg123Decode(Mp3);
    double Length = Ref.size() / 4 / 44100.0;
    RunResult R = RunChime({Mp3, "-1"}, CaptureEnv("pacedcapture"));
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_GE(R.Seconds, Length);
    EXPECT_LE(R.Seconds, Length + 0.1);
    EXPECT_EQ(CaptureFormat(), "44100 2 S16_LE");
    EXPECT_NEAR(double(ReadFile(Capture()).size()), double(Ref.size()), 16.0);
}

// Nothing heard is never a success. A stream of one frame, bare or between
// tags, plays its frame (the decoder is told that the input has ended); a
// file the readers take but nothing can be played of ends with exit 1 and
// one line. On Windows the system's codec may give nothing for one frame:
// then it must say so too.
TEST_F(MpegTest, NothingHeardIsNeverSuccess) {
    const std::string Cbr = Dir + "/cbr48.mp3";
    ASSERT_TRUE(Encode("lame -t -b 128", Source(48000, 2, 1), Cbr));
    const std::string Stream = ReadFile(Cbr);
    // The first frame decodes alone as it does at the head of its stream.
    const std::string FirstFrame = Stream.substr(0, 384);
    const std::string FrameAudio = Mpg123Decode(Cbr).substr(0, 1152 * 4);
    ASSERT_EQ(FrameAudio.size(), 1152u * 4);
    const std::string Id3v1 = "TAG" + std::string(125, 'x');
    // An APE tag of 10 bytes of items and its footer, without a header.
    const std::string Ape = std::string(10, 'a') + "APETAGEX" + Le32(2000) + Le32(42) + Le32(1) + Le32(0) +
                            std::string(8, '\0');
    const std::string Id3v2 = "ID3" + Raw({3, 0, 0, 0, 0, 0, 20}) + std::string(20, '\0');
    // The first frame of a VBR stream is the encoder's info frame: no audio.
    const std::string Vbr = Dir + "/vbr.mp3";
    ASSERT_TRUE(Encode("lame -V 2", Source(44100, 2, 1), Vbr));
    const std::string InfoFrame = ReadFile(Vbr).substr(0, 417);
    const std::string Pcm = PcmFmt(1, 2, 44100, 16);
    struct Case {
        std::string Name, File, Heard;  // Heard empty: nothing can be played
        std::string Reason;
    };
    const std::string Short = "nothing to play: the audio data is shorter than one block";
    const std::string Silent = "nothing was heard: the device played none of the audio";
    const Case Cases[] = {
        {"one frame", FirstFrame, FrameAudio, ""},
        {"one frame, then an ID3v1 tag", FirstFrame + Id3v1, FrameAudio, ""},
        {"one frame, then APE and ID3v1 tags", FirstFrame + Ape + Id3v1, FrameAudio, ""},
        {"an ID3v2 tag, then one frame", Id3v2 + FirstFrame, FrameAudio, ""},
        {"the last frame of a stream", Stream + Id3v1, Mpg123Decode(Cbr), ""},
        {"an info frame alone", InfoFrame, "", Silent},
        {"a data chunk of 3 bytes, a block being 4", Wave(Pcm, "abc"), "", Short},
        {"a data chunk cut to 3 bytes by the end of the file", Wave(Pcm, std::string(100, 'a')).substr(0, 47), "",
         Silent},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = Dir + "/case.mp3";
        WriteFile(File, C.File);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, "-1"}, CaptureEnv(), 20);
        EXPECT_FALSE(R.TimedOut);
        std::string Got = ReadFile(Capture());
        if (!C.Heard.empty() && (!OnWindows() || R.ExitCode == 0)) {
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            EXPECT_EQ(Shown(R), "");
            // Wine's codec does not decode gapless: the audio is there, not alone.
            if (OnWindows()) {
                EXPECT_NE(Got.find_first_not_of('\0'), std::string::npos);
            } else {
                EXPECT_TRUE(Got == C.Heard) << "captured " << Got.size() << " bytes of " << C.Heard.size();
            }
            continue;
        }
        EXPECT_EQ(R.ExitCode, 1) << Shown(R);
        std::string Text = Reported(R);
        EXPECT_NE(Text.find(File + ": "), std::string::npos) << Text;
        if (!OnWindows() || C.Reason == Short) {
            EXPECT_NE(Text.find(C.Heard.empty() ? C.Reason : Silent), std::string::npos) << Text;
        }
        EXPECT_EQ(Got.find_first_not_of('\0'), std::string::npos);  // silence at most
    }
}

