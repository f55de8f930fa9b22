// Files that ordinary tools write but few readers expect, and files that are
// no audio at all: each one plays exactly, or is refused with one clear line
// and its exit code; and whatever its header claims, the run ends in bounded
// time and memory.
#include "e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace e2e;

namespace {

#ifdef CHIME_SANITIZED
const bool Sanitized = true;
#else
const bool Sanitized = false;
#endif

const int64_t MiB = 1 << 20;
const int64_t GiB = int64_t(1) << 30;

// What a row's file is, and what must reach the device when it plays.
struct Made {
    explicit Made(std::string P) : Path(std::move(P)) {}
    std::string Path;
    std::string Played;                     // what the capture must hold; for a refused file, at most a prefix of
    int64_t BufferBytes = 0;                // the eleven buffers of its real format
    std::map<std::string, std::string> Env;  // extra environment of the run
};

struct Hostile {
    const char* Name;
    std::function<Made(const std::string& Dir)> Make;
    int Exit;
    const char* Reason;      // what the one line says after the file's name; "" when it plays
    const char* NotOnWine;   // why the row is skipped under Wine, or nullptr
};
void PrintTo(const Hostile& H, std::ostream* Os) { *Os << H.Name; }

const char* const NotAudio = "not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)";
const char* const BadFormat = "the device cannot play this format";

// A file of Size bytes that begins with Head and holds zeros after it, with no
// disk blocks behind the zeros.
void WriteSparse(const std::string& Path, const std::string& Head, int64_t Size) {
    WriteFile(Path, Head);
    ASSERT_EQ(truncate(Path.c_str(), Size), 0) << Path;
}

// 16-bit stereo at 44100 Hz: its 1/64 s buffer is whole frames on both builds.
std::string Stereo16() { return PcmFmt(1, 2, 44100, 16); }
int64_t Stereo16Buffers() { return 11 * 2756; }

// Float samples in [-1, 1): a converting layer would mangle NaNs.
std::string FloatData(int Samples) {
    std::string Data;
    for (int i = 0; i < Samples; i++) {
        float F = static_cast<float>(((i * 7919) % 2000 - 1000) / 1000.0);
        Data.append(reinterpret_cast<const char*>(&F), 4);
    }
    return Data;
}

uint32_t Crc32(const std::string& Bytes) {
    uint32_t C = 0xFFFFFFFF;
    for (char Ch : Bytes) {
        C ^= static_cast<uint8_t>(Ch);
        for (int k = 0; k < 8; k++) C = C & 1 ? 0xEDB88320 ^ (C >> 1) : C >> 1;
    }
    return ~C;
}

std::string Be32(uint32_t V) { return {char(V >> 24), char(V >> 16), char(V >> 8), char(V)}; }

// A PNG image: signature, header, compressed-looking image data, end.
std::string Png() {
    auto PngChunk = [](const std::string& Type, const std::string& Body) {
        return Be32(static_cast<uint32_t>(Body.size())) + Type + Body + Be32(Crc32(Type + Body));
    };
    std::string Header = Be32(640) + Be32(480) + Raw({8, 2, 0, 0, 0});
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", Header) + PngChunk("IDAT", Noise(60000, 21)) +
           PngChunk("IEND", "");
}

// MPEG-2.5 Layer III frames (8 kHz, 8 kbit/s: 72 bytes each) whose main data
// is noise: their side information (9 bytes, all zero) claims none of it, as
// side information of random bytes would break the layer's rules.
std::string Mpeg25() {
    std::string Out;
    for (int i = 0; i < 2000; i++) Out += Raw({0xFF, 0xE3, 0x18, 0xC4}) + std::string(9, '\0') + Noise(59, 100 + i);
    return Out;
}

Made InDir(const std::string& Dir, const std::string& Name, const std::string& Bytes) {
    WriteFile(Dir + "/" + Name, Bytes);
    return Made(Dir + "/" + Name);
}

Made Plays(const std::string& Dir, const std::string& Bytes, const std::string& Data) {
    Made M = InDir(Dir, "legal.wav", Bytes);
    M.Played = Data;
    M.BufferBytes = Stereo16Buffers() * 2;  // float stereo has twice the frame
    return M;
}

// A canonical 16-bit stereo file cut after Length bytes.
Made CutAt(const std::string& Dir, size_t Length) {
    return InDir(Dir, "cut.wav", Wave(Stereo16(), Noise(44100 * 4, 5)).substr(0, Length));
}

// A 44-byte header of the given format, its data claimed to run on to 300 MB.
Made Absurd(const std::string& Dir, uint16_t Channels, uint32_t Rate, uint16_t Align, uint16_t Bits) {
    const int64_t Size = 300 * 1000 * 1000;
    Made M(Dir + "/absurd.wav");
    WriteSparse(M.Path, Riff({Chunk("fmt ", Fmt(1, Channels, Rate, Align, Bits)), "data" + Le32(uint32_t(Size - 44))}),
                Size);
    return M;
}

const Hostile Rows[] = {
    // Legal files that careful writers produce.
    {"ChunksBeforeFmt",
     [](const std::string& Dir) {
         std::string Data = Noise(4 * 12345, 1);
         return Plays(Dir,
                      Riff({Chunk("JUNK", std::string(28, '\0')), Chunk("bext", Noise(602, 2)),
                            Chunk("fmt ", Stereo16()), Chunk("data", Data)}),
                      Data);
     },
     0, "", nullptr},
    {"FloatFmtWithoutCbSize",
     [](const std::string& Dir) {
         std::string Data = FloatData(2 * 20000);
         return Plays(Dir, Riff({Chunk("fmt ", Fmt(3, 2, 44100, 8, 32)), Chunk("data", Data)}), Data);
     },
     0, "", nullptr},
    {"OddChunkWithPadByte",
     [](const std::string& Dir) {
         std::string Data = Noise(4 * 12345, 3);
         return Plays(Dir, Riff({Chunk("fmt ", Stereo16()), Chunk("note", "odd") + '\0', Chunk("data", Data)}),
                      Data);
     },
     0, "", nullptr},
    {"OddChunkWithoutPadByte",
     [](const std::string& Dir) {
         std::string Data = Noise(4 * 12345, 4);
         return Plays(Dir, Riff({Chunk("fmt ", Stereo16()), Chunk("note", "odd"), Chunk("data", Data)}), Data);
     },
     0, "", nullptr},
    // A rate so low that 1/64 s is less than one sample frame: a buffer
    // still holds one frame.
    {"RateBelowOneBlock",
     [](const std::string& Dir) {
         std::string Data = Noise(400, 7);
         Made M = Plays(Dir, Wave(PcmFmt(1, 2, 10, 16), Data), Data);
         M.BufferBytes = 11 * 4;
         return M;
     },
     0, "", nullptr},
    // Truncations: the header, then the data.
    {"CutInRiffId", [](const std::string& Dir) { return CutAt(Dir, 3); }, 1, NotAudio, nullptr},
    {"CutInWaveId", [](const std::string& Dir) { return CutAt(Dir, 10); }, 1, NotAudio, nullptr},
    {"CutInFmt", [](const std::string& Dir) { return CutAt(Dir, 30); }, 1, NotAudio, nullptr},
    {"CutAfterFmt", [](const std::string& Dir) { return CutAt(Dir, 36); }, 1, NotAudio, nullptr},
    {"CutInDataHeader", [](const std::string& Dir) { return CutAt(Dir, 41); }, 1, NotAudio, nullptr},
    {"DataCutShort",
     [](const std::string& Dir) {
         std::string Data = Noise(44100 * 4, 5);
         Made M = Plays(Dir, Wave(Stereo16(), Data).substr(0, 44 + 50000), Data.substr(0, 50000));
         M.BufferBytes = Stereo16Buffers();
         return M;
     },
     0, "", nullptr},
    // Formats no output plays, in a large file.
    {"GigahertzRate", [](const std::string& Dir) { return Absurd(Dir, 2, 1000000000, 4, 16); }, 1, BadFormat,
     nullptr},
    {"MaxChannels", [](const std::string& Dir) { return Absurd(Dir, 65535, 44100, 65535, 8); }, 1, BadFormat,
     nullptr},
    {"MaxBlockAlign", [](const std::string& Dir) { return Absurd(Dir, 2, 44100, 65535, 16); }, 1, BadFormat,
     nullptr},
    // A valid header, then 2 GiB of zeros where the chunks should be.
    {"ZerosAfterHeader",
     [](const std::string& Dir) {
         Made M(Dir + "/zeros.wav");
         std::string Head = Riff({Chunk("fmt ", Stereo16())});
         WriteSparse(M.Path, Head.replace(4, 4, Le32(0xFFFFFFFF)), 36 + 2 * GiB);
         return M;
     },
     1, NotAudio, nullptr},
    // Files that are no audio at all.
    {"Random1", [](const std::string& Dir) { return InDir(Dir, "r1.bin", Noise(100000, 1001)); }, 1, NotAudio,
     nullptr},
    {"Random2", [](const std::string& Dir) { return InDir(Dir, "r2.bin", Noise(100000, 1002)); }, 1, NotAudio,
     nullptr},
    {"Random3", [](const std::string& Dir) { return InDir(Dir, "r3.bin", Noise(100000, 1003)); }, 1, NotAudio,
     nullptr},
    {"Random4", [](const std::string& Dir) { return InDir(Dir, "r4.bin", Noise(100000, 1004)); }, 1, NotAudio,
     nullptr},
    {"Png", [](const std::string& Dir) { return InDir(Dir, "image.png", Png()); }, 1, NotAudio, nullptr},
    // A stream in form, whatever its frames hold: it plays as the decoder decodes it.
    {"Mpeg25",
     [](const std::string& Dir) {
         Made M = InDir(Dir, "low.mp3", Mpeg25());
         M.Played = fixtures::Mpg123Decode(M.Path);
         return M;
     },
     0, "", "Wine's MP3 codec need not decode MPEG-2.5"},
    // A disk that fails part way through the data.
    {"ReadFailsMidFile",
     [](const std::string& Dir) {
         std::string Data = Noise(44100 * 4 * 5, 6);
         Made M = InDir(Dir, "bad-sector.wav", Wave(Stereo16(), Data));
         M.Played = Data;  // what was read before the failure plays
         M.BufferBytes = Stereo16Buffers();
         M.Env = {{"LD_PRELOAD", FAILING_READ_LIBRARY}, {"FAIL_READ_PATH", M.Path}, {"FAIL_READ_AT", "200000"}};
         // A sanitized chime has its runtime first, then the preloaded library.
         const char* Asan = std::getenv("ASAN_OPTIONS");
         M.Env["ASAN_OPTIONS"] = std::string(Asan ? Asan : "") + ":verify_asan_link_order=0";
         return M;
     },
     1, "Input/output error", "the failing read is a Linux preload library"},
    // A name that would rewrite the user's terminal if shown raw.
    {"EscapeInName", [](const std::string& Dir) { return InDir(Dir, "bell\x1b[2J.wav", "not audio\n"); }, 1,
     NotAudio, "a Windows file name cannot hold a control character"},
};

// The peak memory of a run that plays a tiny file: what chime needs anyway.
long BaselineKb() {
    static long Kb = -1;
    if (Kb >= 0) return Kb;
    char Template[] = "/tmp/chime-baseline-XXXXXX";
    std::string Dir = mkdtemp(Template);
    WriteFile(Dir + "/tiny.wav", Wave(PcmFmt(1, 1, 8000, 8), Noise(800, 9)));
    RunResult R = RunChime({Dir + "/tiny.wav", "-1"}, {{"ALSA_TEST_PCM", "null"}});
    Shell("rm -rf '" + Dir + "'");
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    Kb = R.PeakKb;
    return Kb;
}

// Text as a terminal may show it: control characters as \xNN, no newline.
std::string Printable(const std::string& S) {
    std::string Out;
    for (char C : S) {
        char Hex[8];
        std::snprintf(Hex, sizeof Hex, "\\x%02x", static_cast<unsigned char>(C));
        if (C == '\n') continue;
        Out += static_cast<unsigned char>(C) < 0x20 || C == 0x7F ? Hex : std::string(1, C);
    }
    return Out;
}

bool HasControl(const std::string& S) {
    for (char C : S)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return true;
    return false;
}

}  // namespace

class HostileFiles : public E2eTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileFiles, PlayExactlyOrAreRefusedCleanlyInBoundedTimeAndMemory) {
    const Hostile& H = GetParam();
    if (OnWindows() && H.NotOnWine) GTEST_SKIP() << H.NotOnWine;
    Made M = H.Make(Dir);
    if (HasFatalFailure()) return;
    int64_t Size = 0;
    {
        struct stat St;
        ASSERT_EQ(stat(M.Path.c_str(), &St), 0);
        Size = St.st_size;
    }
    // The goal is 1 s per GiB read; the margins are for a loaded machine and
    // a sanitized build.
    const double Budget = 5 + 5.0 * static_cast<double>(Size) / GiB;
    std::map<std::string, std::string> Env = CaptureEnv();
    for (auto& [K, V] : M.Env) Env[K] = V;
    RunResult R = RunChime({M.Path, "-1"}, Env, OnWindows() ? 6 * Budget : Budget);
    // The figures of each row, for comparing builds.
    std::printf("[ hostile  ] %-24s exit %d  %.3f s  %ld KiB  %s\n", H.Name, R.ExitCode, R.Seconds, R.PeakKb,
                Printable(OnWindows() ? Shown(R) : R.Err).c_str());
    ASSERT_FALSE(R.TimedOut) << "still running after " << R.Seconds << " s";

    EXPECT_EQ(R.ExitCode, H.Exit) << Shown(R);
    const std::string Got = Heard(M.Played);
    if (H.Exit == 0) {
        EXPECT_EQ(Shown(R), "");
        EXPECT_EQ(Got.size(), M.Played.size());
        EXPECT_TRUE(Got == M.Played) << "captured bytes differ";
    } else {
        EXPECT_TRUE(Got.size() <= M.Played.size() && M.Played.compare(0, Got.size(), Got) == 0)
            << "a refused file put " << Got.size() << " other bytes on the device";
        std::string Text = Reported(R);
        EXPECT_FALSE(HasControl(Text)) << "a control character reached the user";
        // The file's name, a control character in it shown as its C escape.
        std::string Name = M.Path.substr(M.Path.rfind('/') + 1);
        for (size_t At; (At = Name.find('\x1b')) != std::string::npos;) Name.replace(At, 1, "\\x1b");
        EXPECT_NE(Text.find(Name + ": "), std::string::npos) << Text;
        // Windows words the device's reasons its own way; its code is the same.
        bool DeviceReason = std::string(H.Reason) == BadFormat;
        const std::string Reason = OnWindows() && DeviceReason ? "(MM System Error: 32)" : H.Reason;
        EXPECT_NE(Text.find(Reason), std::string::npos) << Text;
    }

    // Wine's memory and the sanitizers' are no part of chime's bound.
    if (!OnWindows() && !Sanitized) {
        const long BoundKb = BaselineKb() + static_cast<long>((16 * MiB + M.BufferBytes) / 1024);
        EXPECT_LE(R.PeakKb, BoundKb) << "peak memory " << R.PeakKb << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFiles, ::testing::ValuesIn(Rows),
                         [](const auto& Info) { return std::string(Info.param.Name); });
