// The RIFF WAVE reader over files built in memory.

#include <gtest/gtest.h>

#include "player_reader_fixture.h"

namespace {

// Runs the WAVE header reader over streams built in memory and compares the format record and data
// range it yields with values worked out by hand. The table drives the fixture's file check, which
// frees each record it gets; refused rows must also leave the player's range as it was. Two
// further tests bound the cost: one counts reads and bytes over a long chunk walk and over a
// stream that stops making sense, the other feeds the reader from pipes, where the end is unknown
// and going back is limited.
const Bytes PcmRecord = Fmt16 + Le16(0);

// The stream stores only its headers and the 100 data bytes; the chunk body between them is
// computed filler, so no 2 GiB are allocated. The virtual size adds 44 bytes up to the end of the
// "LIST" header and 108 for the last chunk, 8 of header and 100 of data.
std::shared_ptr<TTestStream> ChunkPast2GiB() {
    // A "LIST" of 2^31 bytes: a signed size would walk back; this one lands on "data".
    auto F = std::make_shared<TTestStream>(Int64(0x80000000) + 44 + 108);
    F->Place(0, Riff({Chunk("fmt ", Fmt16)}) + Bytes("LIST") + Le32(0x80000000));
    // This must sit exactly where the "LIST" body ends: 12 + 24 + 8 = 44, plus 2^31. The audio
    // then starts 8 bytes later, at 2^31 + 52.
    F->Place(Int64(0x80000000) + 44, Chunk("data", Data100));
    return F;
}

// A 20-byte "fmt " body: 16 common bytes, a cbSize of 2 and the two bytes it counts. Audio right
// after it starts at 12 + 8 + 20 + 8 = 48.
const Bytes Adpcm = Fmt(0x0011, 1, 8000, 256, 4) + Le16(2) + Le16(505);

// Offsets add up from 12 bytes of RIFF header and 8 per chunk header, so the plain layout gives 12
// + 24 + 8 = 44. An odd chunk may or may not be padded: after 3 bytes of "junk" the next header is
// at 47 or 48, and both rows must pass, so rounding up blindly would break one. DataEnd follows
// the claimed size even past the stream's end. The zeros in refused rows are placeholders that are
// never compared.
const ReaderCase WaveCases[] = {
    {"canonical PCM", File(PcmWave(Data100)), true, PcmRecord, 44, 144},
    {"PCM fmt of 18 bytes: 36-37 ignored",
     File(Riff({Chunk("fmt ", Fmt16 + Le16(5)), Chunk("data", Data100)})), true, PcmRecord, 46, 146},
    {"LIST and fact skipped",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", Pattern(10)), Chunk("fact", Le32(9)),
                Chunk("data", Data100)})),
     true, PcmRecord, 74, 174},
    {"non-PCM takes 18 + cbSize", File(Riff({Chunk("fmt ", Adpcm), Chunk("data", Data100)})), true, Adpcm,
     48, 148},
    {"odd chunk skipped unpadded",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("junk", Pattern(3)), Chunk("data", Data100)})), true,
     PcmRecord, 55, 155},
    {"not RIFF but WAVE at 8", File(Replace(PcmWave(Data100), 0, Bytes("XYZW"))), true, PcmRecord, 44, 144},
    {"data size 0", File(PcmWave({})), true, PcmRecord, 44, 44},
    {"data size past 2^31 does not wrap",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("data", Data100, 0x80000000 - 44)})), true, PcmRecord, 44,
     0x80000000},
    {"data size 0xFFFFFFFF (streamed)",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("data", Data100, 0xFFFFFFFF)})), true, PcmRecord, 44,
     44 + Int64(0xFFFFFFFF)},
    {"chunk of 2^31 bytes walks forward", ChunkPast2GiB(), true, PcmRecord, Int64(0x80000000) + 52,
     Int64(0x80000000) + 152},
    // Legal layouts that writers produce besides the canonical one.
    {"JUNK and an odd LIST, padded, before fmt",
     File(Riff({Chunk("JUNK", Bytes(28, 0)), Chunk("LIST", Pattern(5)) + Bytes(1, 0), Chunk("fmt ", Fmt16),
                Chunk("data", Data100)})),
     true, PcmRecord, 94, 194},
    {"float with a 16-byte fmt: no cbSize",
     File(Riff({Chunk("fmt ", Fmt(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 8, 32)), Chunk("data", Data100)})), true,
     Fmt(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 8, 32) + Le16(0), 44, 144},
    {"A-law with a 16-byte fmt, then fact",
     File(Riff({Chunk("fmt ", Fmt(WAVE_FORMAT_ALAW, 1, 8000, 1, 8)), Chunk("fact", Le32(100)),
                Chunk("data", Data100)})),
     true, Fmt(WAVE_FORMAT_ALAW, 1, 8000, 1, 8) + Le16(0), 56, 156},
    {"odd chunk followed by its pad byte",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("junk", Pattern(3)) + Bytes(1, 0), Chunk("data", Data100)})), true,
     PcmRecord, 56, 156},
    {"odd chunk, then a pad byte that is not zero",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("junk", Pattern(3)) + "x", Chunk("data", Data100)})), true,
     PcmRecord, 56, 156},
    {"non-PCM fmt longer than 18 + cbSize: the walk goes on at its end",
     File(Riff({Chunk("fmt ", Adpcm + Pattern(6, 1)), Chunk("data", Data100)})), true, Adpcm, 54, 154},
    {"cbSize claiming more than its fmt chunk is cut to the chunk",
     File(Riff({Chunk("fmt ", Fmt(0x0011, 1, 8000, 256, 4) + Le16(30) + Le16(505)), Chunk("data", Data100)})),
     true, Adpcm, 48, 148},
    {"a second fmt is not taken",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("fmt ", Adpcm), Chunk("data", Data100)})), true, PcmRecord, 72,
     172},
    {"fmt shorter than 16 bytes", File(Riff({Chunk("fmt ", Cut(Fmt16, 14)), Chunk("data", Data100)})), false,
     {}, 0, 0},
    {"data before fmt", File(Riff({Chunk("data", Data100), Chunk("fmt ", Fmt16)})), false, {}, 0, 0},
    {"zeros where a chunk id should be", File(Riff({Chunk("fmt ", Fmt16)}) + Bytes(1000, 0)), false, {}, 0, 0},
    {"a chunk id that is not text",
     File(Riff({Chunk("fmt ", Fmt16), Chunk(Bytes("LI\x01T"), Pattern(4)), Chunk("data", Data100)})), false, {}, 0,
     0},
    {"lower-case wave", File(Replace(PcmWave(Data100), 8, Bytes("wave"))), false, {}, 0, 0},
    {"shorter than 38 bytes", File(Cut(PcmWave(Data100), 37)), false, {}, 0, 0},
    {"cbSize tail cut short",
     File(Cut(Riff({Chunk("fmt ", Fmt(0x0011, 1, 8000, 256, 4) + Le16(10) + Pattern(10))}), 42)), false,
     {}, 0, 0},
    {"no data chunk", File(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", Pattern(20))})), false, {}, 0, 0},
    {"chunk header cut short", File(Cut(PcmWave(Data100), 40)), false, {}, 0, 0},
    // Taken as signed, these would step back onto a header already read.
    {"chunk size 2^32 - 8",
     File(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", {}, 0xFFFFFFF8), Chunk("data", Data100)})), false, {},
     0, 0},
    {"fmt size wrapping to 0", File(Riff({Chunk("fmt ", Fmt16, 0xFFFFFFEC), Chunk("data", Data100)})),
     false, {}, 0, 0},
};

TEST_F(ReaderTest, WaveHeaders) {
    for (const ReaderCase& C : WaveCases) {
        // One player serves the whole table, so a range found by an earlier case would otherwise
        // still stand when a refused one is checked.
        Player->DataStart = Untouched;
        Player->DataEnd = Untouched;
        // A fatal assertion in Check returns from Check alone, so the remaining cases still run.
        Check(C, &TTestPlayer::ReadWaveHeader);
        if (!C.Recognised) {
            // A refusal must not leave a half-set range behind. The name is streamed here because
            // the trace set in Check ended when it returned.
            EXPECT_EQ(Player->DataStart, Untouched) << C.Name;
            EXPECT_EQ(Player->DataEnd, Untouched) << C.Name;
        }
    }
}

TEST_F(ReaderTest, ChunkWalkReadsInBlocksAndStopsAtWhatIsNoChunk) {
    // 100000 empty chunks between "fmt " and "data": read in blocks, not chunk by chunk.
    Bytes Many = Riff({Chunk("fmt ", Fmt16)});
    // With no body, each of these moves the walk on by just its 8-byte header.
    const Bytes Empty = Chunk("JUNK", {});
    for (int i = 0; i < 100000; i++) Many.insert(Many.end(), Empty.begin(), Empty.end());
    TCountingStream File(Many + Chunk("data", Data100));
    Player->Stream = &File;
    WAVEFORMATEX* Format = Player->ReadWaveHeader();
    ASSERT_NE(Format, nullptr);
    FreeMem(Format);
    // 36 + 100000 * 8 = 800036 bytes come before the "data" header, so the audio starts at 800044.
    EXPECT_EQ(Player->DataStart, Int64(Many.size()) + 8);
    // Reading overlapping blocks again and again would push the total past the stream's size, even
    // with few calls.
    EXPECT_LE(File.BytesRead, File.GetSize());
    EXPECT_LE(File.Calls, 20);

    // A valid header, then 2 GiB that hold no chunk: refused after one block.
    TCountingStream Huge(Int64(2) << 30);
    Huge.Place(0, Riff({Chunk("fmt ", Fmt16)}));
    // The zeros start right where the "fmt " chunk ends, so the next chunk id is four zero bytes.
    // Left unplaced, this stretch would read as filler.
    Huge.Place(36, Bytes(1 << 20, 0));
    Player->Stream = &Huge;
    EXPECT_EQ(Player->ReadWaveHeader(), nullptr);
    // A search onwards for a later chunk would show up here as more calls or more than 1 MiB read.
    EXPECT_LE(Huge.Calls, 2);
    EXPECT_LE(Huge.BytesRead, 1 << 20);
}

TEST_F(ReaderTest, WaveHeadersFromPipes) {
    // The bytes after each head are filler up to 2^30. A data size of 0 means an empty range in a
    // file, but here it leaves the end open, at PipeEnd or beyond. In the last case a "data"
    // header directly follows the "LIST" header, yet it lies inside the 0x10000000 bytes claimed,
    // so finding it there would be wrong.
    const PipeCase Cases[] = {
        {"espeak-ng's WAVE size 0x7ffff000", Riff({Chunk("fmt ", Fmt16), Chunk("data", Data100, 0x7ffff000)}),
         LongPipe, true, 44, 44 + 0x7ffff000, false},
        {"a WAVE data size of 0", Riff({Chunk("fmt ", Fmt16), Chunk("data", {}, 0)}), LongPipe, true, 44, PipeEnd,
         true},
        {"a WAVE data size that holds", PcmWave(Data100), LongPipe, true, 44, 144, false},
        {"a WAVE chunk claiming more than the head",
         Riff({Chunk("fmt ", Fmt16), Chunk("LIST", {}, 0x10000000), Chunk("data", Data100)}), LongPipe, false, 0, 0,
         false},
    };
    // CheckPipe makes a new pipe and resets the range itself, so this loop needs no reset. It also
    // limits how far was read: for audio at 44, no further than 44 + 16384 = 16428.
    for (const PipeCase& C : Cases) CheckPipe(C, &TTestPlayer::ReadWaveHeader);
}

}  // namespace
