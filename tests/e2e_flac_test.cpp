// FLAC through the real binary: the FLAC decoder testbench's files, each
// against flac -d with the exit code and the words a person sees; and FLAC
// and Ogg streams written to a pipe, with no sample count, heard to the end.
#include "e2e_support.h"

#include "Testbench.h"

#include <cstring>

using namespace e2e;

namespace {

// How a testbench file ends: as flac -d decodes it (Words null, exit 0), or
// with exit 1 and the line's Words, after what flac -d -F decodes before the
// point the words name (all of it for the reader's refusals: nothing).
struct Ending {
    const char* File;   // the start of its name
    const char* Words;  // what the line says after "FILE: ", up to any time
};

const Ending Endings[] = {
    {"uncommon/01", "the stream changes its sample rate from 32000 to 24000 Hz at "},
    {"uncommon/02", "the stream changes its channel count from 1 to 2 at "},
    {"uncommon/03", "the stream changes its channel count from 4 to 2 at "},
    {"uncommon/04", "the stream changes its bit depth from 16 to 8 bits at "},
    // Bytes before the first frame header: no stream the reader knows.
    {"uncommon/11", "not a WAVE or MPEG file"},
    {"faulty/03", "its frames have a bit depth of 16 bits, its header says 24 bits"},
    {"faulty/04", "its frames have a channel count of 1, its header says 5"},
    // Headers the reader does not take (flac -d plays on): no STREAMINFO,
    // STREAMINFO not first, block sizes out of range.
    {"faulty/06", "not a WAVE or MPEG file"},
    {"faulty/07", "not a WAVE or MPEG file"},
    {"faulty/08", "not a WAVE or MPEG file"},
    {"faulty/09", "not a WAVE or MPEG file"},
    {"faulty/11", "the stream ends inside its metadata"},
};

}  // namespace

TEST_F(E2eTest, TheFlacTestbenchAsFlacDecodesIt) {
    if (OnWindows()) GTEST_SKIP() << "the system has no FLAC codec";
    if (testbench::Folder().empty()) GTEST_SKIP() << "no FLAC testbench beside the source tree";
    for (const std::string& File : testbench::Files()) {
        SCOPED_TRACE(File);
        const Ending* End = nullptr;
        for (const Ending& E : Endings)
            if (File.compare(0, std::strlen(E.File), E.File) == 0) End = &E;
        const std::string Path = testbench::Folder() + "/" + File;
        const testbench::Reference Ref = testbench::Decode(Path, Dir, End != nullptr);
        unlink(Capture().c_str());
        const RunResult R = RunChime({Path, "-1"}, CaptureEnv(), 60);
        const Bytes Got = ReadFile(Capture());
        const unsigned Bits = CaptureFormat().find("S32") != std::string::npos ? 32 : 16;
        const size_t Frames = Ref.channels ? Got.size() / (Bits / 8 * Ref.channels) : Got.size();
        EXPECT_EQ(testbench::SameFrames(Got, Bits, Ref), Frames) << "frames as flac's, of " << Frames;
        if (!End) {
            EXPECT_EQ(Ref.status, 0) << "flac -d fails on it";
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            EXPECT_EQ(Shown(R), "");
            EXPECT_EQ(Frames, Ref.samples.size() / Ref.channels);
            continue;
        }
        EXPECT_EQ(R.ExitCode, 1) << Shown(R);
        const std::string Line = Reported(R), Head = Path + ": " + End->Words;
        EXPECT_EQ(Line.compare(0, Head.size(), Head), 0) << Line;
        EXPECT_EQ(Line.find("nothing was heard"), std::string::npos) << Line;
        if (std::strstr(End->Words, " at ")) EXPECT_GT(Frames, 0u);
        else EXPECT_EQ(Frames, 0u);
    }
}

namespace {

// 2.5 s of a sweep with noise, at 44.1 kHz stereo.
std::string Tone(const std::string& Dir) {
    const std::string Wav = Dir + "/tone.wav";
    EXPECT_TRUE(WriteTone(Wav, 44100, 2, 2.5));
    return Wav;
}

}  // namespace

// Encoded as it comes from a pipe, a FLAC stream has no sample count, and
// Ogg's last page is known only once it comes.
// Fed to chime's standard input at once or slowly, on an output that plays
// in real time, every frame of it is heard, as its own decoder gives it.
TEST_F(E2eTest, StreamsWrittenToAPipeAreHeardToTheEnd) {
    if (OnWindows()) GTEST_SKIP() << "the system has no codec for these";
    if (!HavePulse()) GTEST_SKIP() << "no sound server to play in real time";
    const std::string Wav = Tone(Dir);
    const struct {
        const char* Name;
        std::string Encode, Decode;  // to standard output; from the file to raw
        bool Exact;
    } Cases[] = {
        {"flac",
         "sox '" + Wav + "' -t raw - | flac --silent --force-raw-format --endian=little --sign=signed --channels=2 "
         "--bps=16 --sample-rate=44100 -o - -",
         "flac -d --silent -f --force-raw-format --endian=little --sign=signed -o OUT IN", true},
        {"ogg", "oggenc -Q -o - '" + Wav + "'", "oggdec -Q -R -o OUT IN", false},
        {"opus", "opusenc --quiet '" + Wav + "' -", "opusdec --quiet --rate 48000 IN OUT", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = Dir + "/piped." + C.Name, Raw = File + ".raw";
        // Through cat, so that the encoder writes to a pipe.
        ASSERT_EQ(Shell(C.Encode + " 2>/dev/null | cat >'" + File + "'"), 0);
        if (C.Exact) {
            ASSERT_EQ(Shell("metaflac --show-total-samples '" + File + "' | grep -qx 0"), 0);
        }
        std::string Decode = C.Decode;
        Decode.replace(Decode.find("IN"), 2, "'" + File + "'");
        Decode.replace(Decode.find("OUT"), 3, "'" + Raw + "'");
        ASSERT_EQ(Shell(Decode + " 2>/dev/null"), 0);
        const Bytes Ref = ReadFile(Raw);
        const std::string Slowly = "for i in 0 1 2; do dd if='" + File + "' bs=3000 skip=$i count=1 2>/dev/null; "
                                   "sleep 0.3; done; dd if='" + File + "' bs=3000 skip=3 2>/dev/null";
        for (const std::string& Feeder : {"cat '" + File + "'", Slowly}) {
            SCOPED_TRACE(Feeder);
            unlink(Capture().c_str());
            const RunResult R = RunChimeFed(Feeder, {"-", "-1"}, CaptureEnv("pacedcapture"), 30);
            EXPECT_EQ(R.ExitCode, 0) << Shown(R);
            const Bytes Got = ReadFile(Capture());
            if (C.Exact) {
                EXPECT_EQ(Got.size(), Ref.size());
                EXPECT_TRUE(Got == Ref) << "not flac's samples";
            } else {
                EXPECT_EQ(Got.size(), Ref.size()) << "frames heard against the decoder's";
                EXPECT_GE(Snr(Got, Ref), 60) << "dB against the format's own decoder";
            }
        }
    }
}
