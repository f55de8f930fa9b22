// Standard input, FIFOs and /dev/fd/N through the real binary: what a pipe
// delivers reaches the output exactly as the same file does from a disk,
// however slowly it comes and wherever it stops.
#include "e2e_support.h"

#include <sys/stat.h>

using namespace e2e;

class PipeTest : public E2eTest {
protected:
    // What playing Path from the disk put on the output.
    std::string FromDisk(const std::string& Path) {
        unlink(Capture().c_str());
        RunResult R = RunChime({Path, "-1"}, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        std::string Got = ReadFile(Capture());
        unlink(Capture().c_str());
        return Got;
    }
    std::string Fifo() {
        std::string Path = Dir + "/fifo";
        EXPECT_EQ(mkfifo(Path.c_str(), 0644), 0);
        return Path;
    }
};

// Each way in plays every sample of the file, and nothing else.
TEST_F(PipeTest, APipePlaysAsTheFileDoes) {
    // 16-bit stereo noise at 22050 Hz, 1.5 s; an MP3 made of a tone.
    const std::string Data = Noise(22050 * 4 * 3 / 2, 11);
    const std::string Wav = Dir + "/noise.wav", Mp3 = Dir + "/tone.mp3", Tone = Dir + "/tone.wav";
    WriteFile(Wav, Wave(PcmFmt(1, 2, 22050, 16), Data));
    ASSERT_TRUE(WriteTone(Tone, 44100, 2, 2));
    ASSERT_TRUE(Encode("lame -b 128", Tone, Mp3));
    // The end of a pipe cannot be looked at ahead: its tag reaches the decoder.
    const std::string Tagged = Dir + "/tagged.mp3";
    WriteFile(Tagged, ReadFile(Mp3) + "TAG" + std::string(125, 'x'));
    // Cover art of 2 MiB in an ID3v2 tag, more than a pipe's kept head, with
    // false syncs in it: passed by its stated size (written 7 bits a byte).
    const std::string Covered = Dir + "/cover.mp3";
    const size_t Art = 2 << 20;
    WriteFile(Covered, "ID3" + Raw({3, 0, 0, Art >> 21 & 0x7F, Art >> 14 & 0x7F, Art >> 7 & 0x7F, Art & 0x7F}) +
                           Noise(Art, 13) + ReadFile(Mp3));
    // espeak-ng writes its WAVE header before it knows the length: 0x7ffff000.
    const std::string Oversized = Dir + "/oversized.wav";
    WriteFile(Oversized, Riff({Chunk("fmt ", PcmFmt(1, 2, 22050, 16)), Chunk("data", Data, 0x7ffff000)}));
    // sox writing a WAVE file to a pipe, and the same to a file.
    const std::string Sox = "sox -R -n -r 16000 -c 1 -b 16 -t wav - synth 1.2 sine 300-2000 gain -6";
    const std::string SoxWav = Dir + "/sox.wav";
    ASSERT_EQ(Shell(Sox + " > '" + SoxWav + "' 2>/dev/null"), 0);
    const std::string F = Fifo();
    const std::string Speech = "espeak-ng --stdout 'the alarm has gone off'", SpeechWav = Dir + "/speech.wav";
    ASSERT_EQ(Shell(Speech + " > '" + SpeechWav + "'"), 0);

    struct Case {
        std::string Name, Feeder;
        std::vector<std::string> Args;
        std::string Same;  // the file whose playback from the disk it equals
    };
    const std::vector<Case> Cases = {
        {"standard input", "cat '" + Wav + "'", {"-", "-1"}, Wav},
        {"a WAVE size claiming more than arrives", "cat '" + Oversized + "'", {"-", "-1"}, Wav},
        {"espeak-ng", Speech, {"-", "-1"}, SpeechWav},
        {"sox writing to a pipe", Sox + " 2>/dev/null", {"-", "-1"}, SoxWav},
        {"MP3 on standard input", "cat '" + Mp3 + "'", {"-", "-1"}, Mp3},
        {"a FIFO", "cat '" + Wav + "' > '" + F + "'", {F, "-1"}, Wav},
        {"/dev/fd/0", "cat '" + Mp3 + "'", {"/dev/fd/0", "-1"}, Mp3},
        {"an MP3 with an ID3v1 tag", "cat '" + Tagged + "'", {"-", "-1"}, Tagged},
        {"an MP3 behind an ID3v2 tag of 2 MiB", "cat '" + Covered + "'", {"-", "-1"}, Covered},
        // Pauses longer than the output's frozen-server check (5 s) in all:
        // the output waits for the input, it has not frozen.
        {"a writer slower than real time",
         "for i in 0 1 2 3 4 5 6 7 8 9; do dd if='" + Oversized +
             "' bs=4000 skip=$i count=1 2>/dev/null; sleep 0.5; done; dd if='" + Oversized +
             "' bs=4000 skip=10 2>/dev/null",
         {"-", "-1"}, Wav},
        {"a pause of 6 s", "head -c 16000 '" + Mp3 + "'; sleep 6; tail -c +16001 '" + Mp3 + "'", {"-", "-1"}, Mp3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Windows has no /dev/fd: under Wine the name is a file's, which is no pipe.
        if (OnWindows() && C.Args[0] == "/dev/fd/0") continue;
        const std::string Want = FromDisk(C.Same);
        ASSERT_GT(Want.size(), 10000u);
        RunResult R = RunChimeFed(C.Feeder, C.Args, CaptureEnv(), 40);
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
        std::string Got = Heard(Want);
        EXPECT_TRUE(Got == Want) << "heard " << Got.size() << " bytes of " << Want.size();
        unlink(Capture().c_str());
    }
}

// A pipe that ends before its header's size ends the playback normally,
// every sample that arrived heard; a cut in the middle of a frame leaves
// that frame out.
TEST_F(PipeTest, APipeThatEndsEarly) {
    const std::string Data = Noise(44100 * 4, 5);
    const std::string Wav = Dir + "/long.wav";
    WriteFile(Wav, Wave(PcmFmt(1, 2, 44100, 16), Data));
    for (size_t Arrived : {size_t(44100), size_t(44101), size_t(44 + 3)}) {
        SCOPED_TRACE(Arrived);
        RunResult R = RunChimeFed("head -c " + std::to_string(44 + Arrived) + " '" + Wav + "'", {"-", "-1"},
                                  CaptureEnv());
        const std::string Want = Data.substr(0, Arrived - Arrived % 4);
        if (Want.empty()) {
            // Nothing arrived that could be heard.
            EXPECT_EQ(ReadFile(Capture()), "");
            continue;
        }
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_TRUE(Heard(Want) == Want) << ReadFile(Capture()).size() << " bytes heard of " << Want.size();
        unlink(Capture().c_str());
    }
}

// What is not audio ends with exit 1 and one line, after a bounded read:
// input that never ends included.
TEST_F(PipeTest, WhatIsNotAudioIsRefused) {
    struct Case {
        std::string Name, Feeder;
        std::vector<std::string> Args;
        std::string Reason;
    };
    const std::vector<Case> Cases = {
        {"text on standard input", "yes 'not a sound'", {"-", "-1"}, "-: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"},
        {"endless zeros on standard input", "cat /dev/zero", {"-", "-1"}, "-: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"},
        {"endless noise on standard input", "cat /dev/urandom", {"-", "-1"}, "-: not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)"},
        {"an empty pipe", "true", {"-", "-1"}, "-: the file is empty"},
        // Their decoder looks past the data for more chunks and waits for an
        // end that a pipe cannot tell it of.
        {"AU on standard input", "sox -n -r 8000 -t au - synth 1 sine 440", {"-", "-1"},
         "-: a Sun AU file on a pipe, which chime plays only from a file"},
        {"AIFF on standard input", "sox -n -r 8000 -t aiff - synth 1 sine 440", {"-", "-1"},
         "-: an AIFF file on a pipe, which chime plays only from a file"},
        {"/dev/zero", "", {"/dev/zero", "-1"}, "/dev/zero: not a regular file or a pipe"},
        {"/dev/urandom", "", {"/dev/urandom", "-1"}, "/dev/urandom: not a regular file or a pipe"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RunResult R = C.Feeder.empty() ? RunChime(C.Args, CaptureEnv()) : RunChimeFed(C.Feeder, C.Args, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 1) << Shown(R);
        EXPECT_FALSE(R.TimedOut);
        const std::string Text = Reported(R);
        if (!OnWindows()) {
            EXPECT_EQ(Text, C.Reason);
        }
        EXPECT_LT(R.PeakKb, 64 * 1024) << "a bounded read";
    }
}
