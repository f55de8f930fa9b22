// Ogg Vorbis, Ogg Opus and FLAC files through the real binary, made by
// Debian's encoders from a generated signal, against their own decoders:
// FLAC to the sample, Vorbis and Opus within what two float decoders'
// roundings differ by; on a pipe as from the disk.
#include "e2e_support.h"

#include <cmath>

using namespace e2e;

namespace {

struct Encoded {
    std::string Name;
    unsigned Rate, Channels, Bits;
    std::string Encode, Decode;  // shell commands, IN and OUT replaced
    std::string Format;          // the output's sample format
};

std::string Replaced(std::string Command, const std::string& In, const std::string& Out) {
    Command.replace(Command.find("IN"), 2, "'" + In + "'");
    Command.replace(Command.find("OUT"), 3, "'" + Out + "'");
    return Command;
}

const char* const FlacDecode = "flac -d --silent -f --force-raw-format --endian=little --sign=signed -o OUT IN";

const Encoded Files[] = {
    {"tone.flac", 44100, 2, 16, "flac --silent -f -o OUT IN", FlacDecode, "S16_LE"},
    {"deep.flac", 96000, 1, 24, "flac --silent -f -8 -o OUT IN", FlacDecode, "S32_LE"},
    // The desktop's event sounds: Ogg Vorbis, 44.1 kHz stereo, named .oga.
    {"complete.oga", 44100, 2, 16, "oggenc -Q -o OUT IN", "oggdec -Q -R -o OUT IN", "S16_LE"},
    {"voice.ogg", 16000, 1, 16, "oggenc -Q -q 2 -o OUT IN", "oggdec -Q -R -o OUT IN", "S16_LE"},
    {"tone.opus", 48000, 2, 16, "opusenc --quiet IN OUT", "opusdec --quiet --rate 48000 IN OUT", "S16_LE"},
};

}  // namespace

class StreamFileTest : public E2eTest {
protected:
    // The file made from 1.5 s of a sweep with noise.
    std::string Make(const Encoded& E) {
        const std::string Tone = Dir + "/" + E.Name + "-16.wav", Wav = Dir + "/" + E.Name + ".wav";
        EXPECT_TRUE(WriteTone(Tone, int(E.Rate), int(E.Channels), 1.5));
        EXPECT_EQ(Shell("sox '" + Tone + "' -b " + std::to_string(E.Bits) + " '" + Wav + "'"), 0);
        const std::string File = Dir + "/" + E.Name;
        EXPECT_EQ(Shell(Replaced(E.Encode, Wav, File) + " 2>/dev/null"), 0);
        return File;
    }
};

TEST_F(StreamFileTest, PlayedAsTheirOwnDecodersDecodeThem) {
    for (const Encoded& E : Files) {
        SCOPED_TRACE(E.Name);
        const std::string File = Make(E), Raw = File + ".ref";
        ASSERT_EQ(Shell(Replaced(E.Decode, File, Raw) + " 2>/dev/null"), 0);
        const Bytes Ref = ReadFile(Raw);
        ASSERT_GT(Ref.size(), E.Rate);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, "-1"}, CaptureEnv());
        if (OnWindows()) {
            // The system has no codec for these, and words the reason its
            // own way; its code is the same.
            EXPECT_EQ(R.ExitCode, 1) << Shown(R);
            EXPECT_EQ(Reported(R).rfind(File + ": ", 0), 0u) << Reported(R);
            EXPECT_NE(Reported(R).find("(MM System Error: 32)"), std::string::npos) << Reported(R);
            continue;
        }
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
        EXPECT_EQ(CaptureFormat(), AlsaFormat(E.Rate, E.Channels, E.Format));
        const Bytes Got = ReadFile(Capture());
        if (E.Bits == 24) {
            // 32-bit samples whose top 24 bits are flac's.
            ASSERT_EQ(Got.size(), Ref.size() / 3 * 4);
            size_t Differ = 0;
            for (size_t I = 0, J = 0; J + 2 < Ref.size(); I += 4, J += 3)
                if (Got[I] != 0 || Got.compare(I + 1, 3, Ref, J, 3) != 0) Differ++;
            EXPECT_EQ(Differ, 0u) << "samples that differ from flac's";
        } else if (E.Name.find(".flac") != std::string::npos) {
            EXPECT_TRUE(Got == Ref) << "heard " << Got.size() << " bytes, flac gives " << Ref.size();
        } else {
            EXPECT_EQ(Got.size(), Ref.size());
            EXPECT_GE(Snr(Got, Ref), 60) << "dB against the format's own decoder";
        }
    }
}

// On standard input, however slowly it comes, each plays as from the disk.
TEST_F(StreamFileTest, OnAPipeAsFromTheDisk) {
    if (OnWindows()) GTEST_SKIP() << "the system has no codec for these";
    for (const Encoded& E : Files) {
        SCOPED_TRACE(E.Name);
        const std::string File = Make(E);
        unlink(Capture().c_str());
        ASSERT_EQ(RunChime({File, "-1"}, CaptureEnv()).ExitCode, 0);
        const Bytes Want = ReadFile(Capture());
        ASSERT_GT(Want.size(), E.Rate);
        const std::string Slowly = "for i in 0 1 2 3 4; do dd if='" + File +
                                   "' bs=2000 skip=$i count=1 2>/dev/null; sleep 0.2; done; dd if='" + File +
                                   "' bs=2000 skip=5 2>/dev/null";
        for (const std::string& Feeder : {"cat '" + File + "'", Slowly}) {
            unlink(Capture().c_str());
            RunResult R = RunChimeFed(Feeder, {"-", "-1"}, CaptureEnv(), 30);
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            EXPECT_TRUE(ReadFile(Capture()) == Want) << Feeder;
        }
    }
}
