// AIFF, AIFF-C, Sun AU, CAF, Wave64 and RIFX files that sox writes, through
// the real binary, against sox's decoding of the same file; headers of
// these formats that chime cannot use are refused in words that name them.
#include "e2e_support.h"

#include <cstdlib>
#include <string>

using namespace e2e;

namespace {

// The signed samples of little-endian raw PCM of Bytes bytes each.
std::vector<long> Samples(const Bytes& B, size_t Bytes) {
    std::vector<long> Out;
    for (size_t At = 0; At + Bytes <= B.size(); At += Bytes) {
        uint32_t V = 0;
        for (size_t I = 0; I < Bytes; I++) V |= uint32_t(uint8_t(B[At + I])) << (8 * I);
        Out.push_back(Bytes == 2 ? long(int16_t(V)) : long(int32_t(V)));
    }
    return Out;
}

}  // namespace

class ContainerTest : public E2eTest {};

TEST_F(ContainerTest, PlayedAsSoxDecodesThem) {
    struct Case {
        const char* Name;   // the file's name: sox takes the container from its extension
        const char* Sox;    // sox's options for it
        unsigned Rate, Channels;
        bool Deep;          // played in 32 bits
        long Tolerance;     // in 32-bit steps: floats are scaled by libsndfile and sox alike, not bit for bit
    };
    const Case Cases[] = {
        {"pcm16.aiff", "-b 16", 44100, 2, false, 0},
        {"pcm8.aiff", "-b 8", 8000, 1, false, 0},
        {"pcm24.aiff", "-b 24", 48000, 2, true, 0},
        {"pcm16.aifc", "-b 16", 22050, 1, false, 0},
        {"float.aifc", "-b 32 -e floating-point", 44100, 2, true, 1 << 16},
        {"pcm16.au", "-b 16", 16000, 1, false, 0},
        {"ulaw.au", "-e mu-law", 8000, 1, false, 0},
        {"alaw.au", "-e a-law", 8000, 2, false, 0},
        {"double.au", "-b 64 -e floating-point", 44100, 1, true, 1 << 16},
        {"pcm16.caf", "-b 16", 44100, 2, false, 0},
        {"pcm24.caf", "-b 24", 96000, 2, true, 0},
        {"alaw.caf", "-e a-law", 8000, 1, false, 0},
        {"pcm16.w64", "-b 16", 44100, 2, false, 0},
        {"mono.w64", "-b 16", 8000, 1, false, 0},
        {"pcm16-rifx.wav", "-b 16 -B", 22050, 2, false, 0},
        {"pcm8-rifx.wav", "-b 8 -B", 8000, 1, false, 0},
        {"float-rifx.wav", "-b 32 -e floating-point -B", 44100, 1, true, 1 << 16},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = Dir + "/" + C.Name, Ref = File + ".ref";
        // Quiet and loud parts: a tone at -40 dB (whose big-endian samples
        // are full of 0xFF bytes), then a sweep at full scale.
        ASSERT_EQ(Shell("sox -n -r " + std::to_string(C.Rate) + " -c " + std::to_string(C.Channels) + " " + C.Sox +
                        " '" + File + "' synth 0.7 sine 440 vol 0.01 : synth 0.7 sine 100-3000 vol 0.9 2>/dev/null"),
                  0);
        const size_t Width = C.Deep ? 4 : 2;
        ASSERT_EQ(Shell("sox -D '" + File + "' -t raw -e signed -b " + std::to_string(8 * Width) + " -L '" + Ref +
                        "' 2>/dev/null"),
                  0);
        const std::vector<long> Want = Samples(ReadFile(Ref), Width);
        ASSERT_GT(Want.size(), C.Rate);
        unlink(Capture().c_str());
        RunResult R = RunChime({File, "-1"}, CaptureEnv());
        if (OnWindows()) {
            // The system's layer has no decoder for these containers and says
            // so in its words; Wave64 holds a WAVE record, which plays as
            // WAVE does.
            if (std::string(C.Name).find(".w64") == std::string::npos) {
                EXPECT_EQ(R.ExitCode, 1) << Shown(R);
                EXPECT_NE(Reported(R).find("(MM System Error: 32)"), std::string::npos) << Reported(R);
                continue;
            }
        }
        EXPECT_EQ(R.ExitCode, 0) << Shown(R);
        EXPECT_EQ(Shown(R), "");
        EXPECT_EQ(CaptureFormat(), AlsaFormat(C.Rate, C.Channels, C.Deep ? "S32_LE" : "S16_LE"));
        const std::vector<long> Got = Samples(ReadFile(Capture()), Width);
        ASSERT_EQ(Got.size(), Want.size()) << "frames: " << Got.size() / C.Channels << " of " << Want.size() / C.Channels;
        size_t Differ = 0, First = Want.size();
        for (size_t I = 0; I < Want.size(); I++)
            if (std::labs(Got[I] - Want[I]) > C.Tolerance && Differ++ == 0) First = I;
        EXPECT_EQ(Differ, 0u) << "samples that differ from sox's, the first at frame " << First / C.Channels;
    }
}

// A header of one of these formats that names what chime cannot play is
// refused in words that say which format it is, before any device opens.
TEST_F(ContainerTest, UnusableHeadersAreNamed) {
    const Bytes Comm = Bytes("COMM") + Raw({0, 0, 0, 24, 0, 1, 0, 0, 0x10, 0, 0, 16, 0x40, 0x0B, 0xFA, 0, 0, 0, 0,
                                            0, 0, 0}) +
                       Bytes("ima4") + Raw({0, 0});
    const Bytes Ima4 = Bytes("FORM") + Raw({0, 0, 0x10, 0x2A}) + Bytes("AIFC") + Comm + Bytes("SSND") +
                       Raw({0, 0, 0x10, 0}) + Bytes(4096, 0);
    const Bytes G721 = Bytes(".snd") + Raw({0, 0, 0, 24, 0, 0, 0x10, 0, 0, 0, 0, 23, 0, 0, 0x1F, 0x40, 0, 0, 0, 1}) +
                       Bytes(4096, 0);
    const Bytes Aac = Bytes("caff") + Raw({0, 1, 0, 0}) + Bytes("desc") + Raw({0, 0, 0, 0, 0, 0, 0, 32}) +
                      Raw({0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0}) + Bytes("aac ") + Bytes(20, 0) + Bytes(4096, 0);
    struct Case {
        const char* Name;
        Bytes File;
        const char* Words;
    };
    const Case Cases[] = {
        {"ima4.aifc", Ima4, "an AIFF-C file compressed as 'ima4', which chime does not play"},
        {"g721.au", G721, "a Sun AU file of encoding 23, which chime does not play"},
        {"aac.caf", Aac, "a CAF file of format 'aac ', which chime does not play"},
        // What sox -B writes for more than 16 bits, which libsndfile cannot read.
        {"extensible-rifx.wav", Bytes("RIFX") + Raw({0, 0, 0x10, 0x3C}) + Bytes("WAVEfmt ") + Raw({0, 0, 0, 40, 0xFF, 0xFE, 0, 1, 0, 0, 0xAC, 0x44}) + Bytes(4128, 0),
         "a RIFX file of format tag 65534, which chime does not play"},
        {"empty.wav", "", "the file is empty"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Dir + "/" + C.Name, C.File);
        unlink(Capture().c_str());
        RunResult R = RunChime({Dir + "/" + C.Name, "-1"}, CaptureEnv());
        EXPECT_EQ(R.ExitCode, 1) << Shown(R);
        EXPECT_NE(Reported(R).find(std::string(C.Name) + ": " + C.Words), std::string::npos) << Shown(R);
        EXPECT_EQ(CaptureFormat(), "") << "something reached the device";
    }
}
