// The readers together on real files: what is not sound is taken by none of
// them (the MPEG scan above all, which finds chains of frame headers in x86
// code, font tables and quiet big-endian PCM), and every real stream is
// found where its audio begins.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "player_reader_fixture.h"

namespace {

namespace fs = std::filesystem;

// Count files of Dir (not its subfolders unless Deep) for which Keep holds,
// spread evenly over the sorted list, so that the sample stays the same on
// one machine from run to run.
template <typename TKeep>
std::vector<std::string> Sample(const std::string& Dir, size_t Count, bool Deep, TKeep Keep) {
    std::vector<std::string> All;
    std::error_code Error;
    auto Add = [&](const fs::directory_entry& E) {
        std::error_code Ignored;
        if (E.is_regular_file(Ignored) && E.file_size(Ignored) >= 4096 && E.file_size(Ignored) < (64u << 20) &&
            Keep(E.path().string()))
            All.push_back(E.path().string());
    };
    if (Deep)
        for (const auto& E : fs::recursive_directory_iterator(Dir, fs::directory_options::skip_permission_denied, Error))
            Add(E);
    else
        for (const auto& E : fs::directory_iterator(Dir, Error)) Add(E);
    std::sort(All.begin(), All.end());
    std::vector<std::string> Chosen;
    for (size_t i = 0; i < Count && i < All.size(); i++) Chosen.push_back(All[i * All.size() / std::min(Count, All.size())]);
    return Chosen;
}

bool StartsWith(const std::string& Path, const std::string& Magic) {
    return testfiles::ReadFile(Path).compare(0, Magic.size(), Magic) == 0;
}

bool EndsWith(const std::string& S, const std::string& Tail) {
    return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// Headerless 16-bit PCM: a tone at Level (1 is full scale) in either byte order.
Bytes RawTone(int Rate, int Channels, double Frequency, double Level, bool BigEndian) {
    Bytes Out;
    for (int i = 0; i < Rate * 4; i++) {
        const int V = static_cast<int>(std::lround(32767 * Level * std::sin(2 * M_PI * Frequency * i / Rate)));
        const unsigned U = static_cast<unsigned>(V) & 0xFFFF;
        for (int Ch = 0; Ch < Channels; Ch++) Out += BigEndian ? Raw({U >> 8, U & 0xFF}) : Raw({U & 0xFF, U >> 8});
    }
    return Out;
}

// Which reader takes the stream, if any; its data start in Start.
const char* Taker(TTestPlayer& Player, TStream& Stream, Int64& Start) {
    Player.Stream = &Stream;
    Player.Refusal = "";
    auto Rifx = [&] { return Player.ReadContainerHeader(true); };
    auto Containers = [&] { return Player.ReadContainerHeader(false); };
    auto Wave = [&] { return Player.ReadWaveHeader(); };
    auto OggFlac = [&] { return Player.ReadOggFlacHeader(); };
    auto Mpeg = [&] { return Player.ReadMpegHeader(); };
    const std::pair<const char*, std::function<WAVEFORMATEX*()>> Readers[] = {
        {"RIFX", Rifx}, {"WAVE", Wave}, {"Ogg/FLAC", OggFlac}, {"AIFF/AU/CAF/Wave64", Containers}, {"MPEG", Mpeg}};
    for (const auto& R : Readers) {
        if (WAVEFORMATEX* Format = R.second()) {
            FreeMem(Format);
            Start = Player.DataStart;
            return R.first;
        }
        if (!Player.Refusal.empty()) return "a refusal";
    }
    return nullptr;
}

TEST_F(ReaderTest, WhatIsNotSoundIsTakenByNoReader) {
    std::vector<std::string> Files;
    auto Elf = [](const std::string& P) { return StartsWith(P, "\x7F" "ELF"); };
    for (const auto& P : Sample("/usr/bin", 120, false, Elf)) Files.push_back(P);
    for (const auto& P : Sample("/usr/lib/x86_64-linux-gnu", 80, false, [&](const std::string& P) {
             return P.find(".so") != std::string::npos && Elf(P);
         }))
        Files.push_back(P);
    for (const auto& P : Sample("/usr/share/fonts", 40, true, [](const std::string& P) {
             return EndsWith(P, ".ttf") || EndsWith(P, ".otf");
         }))
        Files.push_back(P);
    for (const auto& P : Sample("/usr/share", 40, true, [](const std::string& P) {
             return EndsWith(P, ".png") || EndsWith(P, ".gz") || EndsWith(P, ".pdf");
         }))
        Files.push_back(P);
    if (Files.size() < 100) GTEST_SKIP() << "this machine holds too few executables, libraries and fonts";
    int Taken = 0;
    for (const auto& Path : Files) {
        TFileStream Stream(Path, fmOpenRead | fmShareDenyWrite);
        Int64 Start = 0;
        if (const char* Who = Taker(*Player, Stream, Start)) {
            ADD_FAILURE() << Path << " taken for " << Who << " from " << Start;
            Taken++;
        }
    }
    EXPECT_EQ(Taken, 0) << "of " << Files.size();

    // Quiet big-endian PCM is full of 0xFF bytes (its negative samples), loud
    // PCM of every byte value.
    for (int Rate : {8000, 22050, 44100, 48000})
        for (int Channels : {1, 2})
            for (double Level : {0.003, 0.01, 0.3, 1.0})
                for (bool Big : {true, false}) {
                    TTestStream Stream(RawTone(Rate, Channels, 440, Level, Big));
                    Int64 Start = 0;
                    const char* Who = Taker(*Player, Stream, Start);
                    EXPECT_EQ(Who, nullptr) << Rate << " Hz, " << Channels << " channels at " << Level
                                            << (Big ? " big-endian" : " little-endian") << ": taken for " << Who
                                            << " from " << Start;
                }
}

// The ISO compliance streams with a reference decode, the legal and the
// nonstandard ones, are found where their frames begin (the first frame
// whose main data the stream holds).
TEST_F(ReaderTest, ComplianceStreamsAreFound) {
    const std::string Dir = fs::path(__FILE__).parent_path().string() + "/../../shared/testdata/mpeg-conformance";
    std::error_code Error;
    if (!fs::is_directory(Dir, Error)) GTEST_SKIP() << Dir << " is not here";
    int Streams = 0;
    for (const auto& E : fs::directory_iterator(Dir)) {
        const std::string Bit = E.path().string();
        if (!EndsWith(Bit, ".bit")) continue;
        const std::string Pcm = Bit.substr(0, Bit.size() - 4) + ".pcm";
        if (!fs::exists(Pcm) || fs::file_size(Pcm) == 0) continue;  // nothing to decode
        Streams++;
        TFileStream Stream(Bit, fmOpenRead | fmShareDenyWrite);
        Int64 Start = -1;
        const char* Who = Taker(*Player, Stream, Start);
        // Seven free-format Layer I frames whose rate changes after the
        // fourth, the last one cut short: no run of free-format frames long
        // enough to trust, the only stream here that is refused.
        if (EndsWith(Bit, "/l2-nonstandard-fl1_fl2_ff.bit")) {
            EXPECT_EQ(Who, nullptr);
            continue;
        }
        EXPECT_STREQ(Who, "MPEG") << Bit;
        // Some begin behind zeros, a cut frame or junk; none this far in.
        EXPECT_LT(Start, 3000) << Bit;
    }
    EXPECT_GT(Streams, 50);
}

// What lame and twolame write at every rate, in each mode, at a low and a
// high bit rate, with a CRC, in free format, in VBR: found at the first frame.
TEST_F(ReaderTest, EncodedStreamsAreFoundAtTheirFirstFrame) {
    char Template[] = "/tmp/chime-streams-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    const std::string Dir = Template;
    std::string Script = "cd '" + Dir + "' || exit 1\n";
    std::vector<std::string> Names;
    for (int Rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        const std::string R = std::to_string(Rate), In = "in" + R + ".wav";
        ASSERT_TRUE(WriteTone(Dir + "/" + In, Rate, 2, 1));
        const bool Lsf = Rate < 32000;
        for (const std::string& Options : {std::string("-m s -b ") + (Lsf ? "8" : "32"), std::string("-m j -b ") + (Lsf ? "160" : "320"),
                                          std::string("-m m -b 64"), std::string("-p -b 64"), std::string("-V 2"),
                                          std::string("--freeformat -b ") + (Lsf ? "150" : "300")}) {
            const std::string Name = "lame" + R + "_" + std::to_string(Names.size()) + ".mp3";
            Script += "lame --quiet " + Options + " " + In + " " + Name + " &\n";
            Names.push_back(Name);
        }
        if (Rate < 16000) continue;
        for (const std::string& Options : {std::string("-m s -b ") + (Lsf ? "32" : "64"), std::string("-m j -b ") + (Lsf ? "160" : "384"),
                                          std::string("-m d -b 128"), std::string("-m m -b 64"), std::string("-p -b 128")}) {
            const std::string Name = "twolame" + R + "_" + std::to_string(Names.size()) + ".mp2";
            Script += "twolame --quiet " + Options + " " + In + " " + Name + " &\n";
            Names.push_back(Name);
        }
    }
    Script += "wait\n";
    testfiles::WriteFile(Dir + "/encode.sh", Script);
    ASSERT_EQ(testfiles::Shell("sh '" + Dir + "/encode.sh' 2>/dev/null"), 0);
    int Found = 0;
    for (const auto& Name : Names) {
        const Bytes Data = testfiles::ReadFile(Dir + "/" + Name);
        if (Data.empty()) continue;  // a combination the encoder refuses (twolame's mono at some rates)
        TTestStream Stream(Data);
        Int64 Start = -1;
        EXPECT_STREQ(Taker(*Player, Stream, Start), "MPEG") << Name;
        EXPECT_EQ(Start, 0) << Name;
        Found++;
    }
    EXPECT_GT(Found, 70);
    testfiles::Shell("rm -rf '" + Dir + "'");
}

}  // namespace
