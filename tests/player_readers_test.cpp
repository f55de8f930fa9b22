// The two header readers over files built in memory.

#include <gtest/gtest.h>

#include <memory>

#include "FakeWaveOut.h"
#include "TestFiles.h"
#include "player_support.h"
#include "user32.h"

namespace {

// Negative on purpose: 0 is a real DataStart, as in most of the MPEG and Ogg rows, so it could not
// show that a reader left the field alone.
const Int64 Untouched = -7;  // what DataStart and DataEnd hold before a reader runs

// One row of a table: an input file and what a reader must make of it. Rows with Recognised false
// carry {}, 0, 0 as filler, since Check compares the record and the offsets just when a header
// came back. The shared_ptr keeps the stream alive as long as its table, and the player is lent
// the raw pointer.
struct ReaderCase {
    const char* Name;
    std::shared_ptr<TTestStream> File;
    bool Recognised;
    Bytes Record;  // the whole record, when recognised
    Int64 DataStart;
    Int64 DataEnd;
};

// Wraps bytes as a stream that a table row can own. Some tests below declare a local stream called
// File, which hides this helper within their scope.
std::shared_ptr<TTestStream> File(const Bytes& B) { return std::make_shared<TTestStream>(B); }

// Overwrites bytes in place, so the length and every later offset stay as they were: putting
// "wave" at 8 of a WAVE file changes its form type alone. At + With.size() must not exceed
// B.size(), because std::copy checks no bounds.
Bytes Replace(Bytes B, size_t At, const Bytes& With) {
    std::copy(With.begin(), With.end(), B.begin() + static_cast<std::ptrdiff_t>(At));
    return B;
}

// Keeps the first Length bytes, to end a file in the middle of a structure. A Length above the
// present size would append zeros instead of cutting.
Bytes Cut(Bytes B, size_t Length) {
    B.resize(Length);
    return B;
}

// Each test gets a new player, points its Stream at a file in memory, calls one reader directly
// and looks at three results: the returned format record, DataStart and DataEnd. Check does this
// for one table row; the tests that also measure reading do it by hand.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fakes are cleared before the player is made, so its constructor meets no state left
        // by an earlier test.
        user32::ResetForTests();
        fake::Device().Reset();
        Player = std::make_unique<TTestPlayer>();
        Player->DataStart = Untouched;
        Player->DataEnd = Untouched;
    }
    void TearDown() override {
        // The player goes first, so its destructor still runs against the fake state that belongs
        // to this test. The reset after it leaves nothing for the next one.
        Player.reset();
        user32::ResetForTests();
    }

    // Reader is a pointer to a member, so one routine serves all three formats. A failing ASSERT
    // returns from Check but not from the caller's loop, so the rows after it still run; the trace
    // puts the row's name into each failure message.
    void Check(const ReaderCase& C, WAVEFORMATEX* (TTestPlayer::*Reader)()) {
        SCOPED_TRACE(C.Name);
        // The stream is lent, not given: the row still owns it, and the player holds this pointer
        // until the next row replaces it.
        Player->Stream = C.File.get();
        WAVEFORMATEX* Format = (Player.get()->*Reader)();
        ASSERT_EQ(Format != nullptr, C.Recognised);
        if (Format) {
            // The size has to agree before the bytes are compared, because the comparison below
            // reads C.Record.size() bytes from Format and a shorter record would be read past its
            // end. A plain PCM record is 18 bytes: sizeof(WAVEFORMATEX) with a cbSize of 0.
            ASSERT_EQ(sizeof(WAVEFORMATEX) + Format->cbSize, C.Record.size());
            const uint8_t* P = reinterpret_cast<const uint8_t*>(Format);
            // Compared as raw bytes, so fields behind the basic structure, such as the MPEG
            // extension, are covered too and no field is left out by oversight.
            EXPECT_EQ(Bytes(P, P + C.Record.size()), C.Record);
            EXPECT_EQ(Player->DataStart, C.DataStart);
            EXPECT_EQ(Player->DataEnd, C.DataEnd);
            // A reader hands its record over to the caller, who releases it with FreeMem rather
            // than delete or free.
            FreeMem(Format);
        }
    }

    std::unique_ptr<TTestPlayer> Player;
};

// --- RIFF WAVE ---

const Bytes Fmt16 = Fmt(WAVE_FORMAT_PCM, 2, 44100, 4, 16);
// The 16 bytes of the fmt chunk plus a cbSize of 0. The reader has to supply that zero itself: a
// 16-byte fmt has no such field, and in an 18-byte PCM fmt the value found there is ignored, as
// the row with a 5 in it shows.
const Bytes PcmRecord = Fmt16 + Le16(0);
// With the canonical layout the data begins at 12 (RIFF header) + 24 (fmt chunk) + 8 (data header)
// = 44, and these 100 bytes end at 144.
const Bytes Data100 = Pattern(100);

std::shared_ptr<TTestStream> ChunkPast2GiB() {
    // A "LIST" of 2^31 bytes: a signed size would walk back; this one lands on "data".
    auto F = std::make_shared<TTestStream>(Int64(0x80000000) + 44 + 108);
    // The RIFF header and fmt chunk take 36 bytes and the LIST header 8, so the LIST body starts
    // at 44. It ends at 2^31 + 44, where the data chunk is placed; its samples start 8 bytes
    // later, at 2^31 + 52, and end at 2^31 + 152, the size given to the stream.
    F->Place(0, Riff({Chunk("fmt ", Fmt16)}) + Bytes("LIST") + Le32(0x80000000));
    F->Place(Int64(0x80000000) + 44, Chunk("data", Data100));
    return F;
}

// A 16-byte format, a cbSize of 2 and two extra bytes, 20 in all. As a fmt chunk it moves the data
// from 44 to 48, and for a non-PCM tag the whole of it is the expected record.
const Bytes Adpcm = Fmt(0x0011, 1, 8000, 256, 4) + Le16(2) + Le16(505);

// Offsets are sums of 8-byte headers and bodies: LIST and fact add 18 + 12 to the 44 of the
// canonical file, giving 74. DataEnd is DataStart plus the claimed size, even beyond the file's
// end. An odd chunk is accepted with or without its pad byte, hence 55 and 56. The last two rows
// guard the size arithmetic: a LIST of 0xFFFFFFF8 read as -8 would lead from 44 back to its own
// header at 36, and 20 + 0xFFFFFFEC is 0 in 32 bits.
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

// Besides the checks of every table, this test requires that a refused file leaves DataStart and
// DataEnd as they were.
TEST_F(ReaderTest, WaveHeaders) {
    for (const ReaderCase& C : WaveCases) {
        // One player serves all rows, and a recognised row leaves its offsets behind. Without this
        // reset the check on the next refused row would see those.
        Player->DataStart = Untouched;
        Player->DataEnd = Untouched;
        Check(C, &TTestPlayer::ReadWaveHeader);
        if (!C.Recognised) {
            EXPECT_EQ(Player->DataStart, Untouched) << C.Name;
            EXPECT_EQ(Player->DataEnd, Untouched) << C.Name;
        }
    }
}

// A stream that counts what is read of it.
class TCountingStream : public TTestStream {
public:
    using TTestStream::TTestStream;
    // Overrides the stream's own Read, so the counts include every call that a reader makes,
    // however many bytes it returns.
    int Read(void* Buffer, int Count) override {
        Calls++;
        // The class name in front is needed: a plain Read would call this override again without
        // end.
        int N = TTestStream::Read(Buffer, Count);
        BytesRead += N;
        return N;
    }
    int Calls = 0;
    // Int64 because the streams counted here can be 2 GiB long, more than an int can count.
    Int64 BytesRead = 0;
};

// Two bounds on the work of the chunk walk: many tiny chunks must not cost one read each, and a
// huge file without chunks must not be read to its end.
TEST_F(ReaderTest, ChunkWalkReadsInBlocksAndStopsAtWhatIsNoChunk) {
    // 100000 empty chunks between "fmt " and "data": read in blocks, not chunk by chunk.
    Bytes Many = Riff({Chunk("fmt ", Fmt16)});
    // A header with size 0, so 8 bytes; the walk has to move on by the header alone or it would
    // stay where it is.
    const Bytes Empty = Chunk("JUNK", {});
    for (int i = 0; i < 100000; i++) Many.insert(Many.end(), Empty.begin(), Empty.end());
    // Many holds 36 + 100000 * 8 = 800036 bytes and the data chunk adds 108. Many itself stays as
    // it was, which lets its size give the expected DataStart below.
    TCountingStream File(Many + Chunk("data", Data100));
    Player->Stream = &File;
    WAVEFORMATEX* Format = Player->ReadWaveHeader();
    ASSERT_NE(Format, nullptr);
    FreeMem(Format);
    // Many.size() is the offset of the data chunk's header, and its samples follow 8 bytes later,
    // at 800044.
    EXPECT_EQ(Player->DataStart, Int64(Many.size()) + 8);
    // No more bytes than the file has, so blocks may not overlap or be read again.
    EXPECT_LE(File.BytesRead, File.GetSize());
    // About 800 KB in 20 calls asks for blocks of some 40 KB on average; a read for each chunk
    // would make 100000 calls.
    EXPECT_LE(File.Calls, 20);

    // A valid header, then 2 GiB that hold no chunk: refused after one block.
    TCountingStream Huge(Int64(2) << 30);
    Huge.Place(0, Riff({Chunk("fmt ", Fmt16)}));
    // 36 is where the walk looks for the chunk after fmt. Zeros there are no chunk id, so the
    // reader has to give up instead of stepping through them 8 bytes at a time.
    Huge.Place(36, Bytes(1 << 20, 0));
    Player->Stream = &Huge;
    EXPECT_EQ(Player->ReadWaveHeader(), nullptr);
    EXPECT_LE(Huge.Calls, 2);
    EXPECT_LE(Huge.BytesRead, 1 << 20);
}

// --- MPEG audio ---


Bytes Mp3Record(unsigned Channels, uint32_t Rate, uint32_t AvgBytes, uint32_t Flags, unsigned BlockSize) {
    // Lays out an MPEGLAYER3WAVEFORMAT: 18 bytes of WAVEFORMATEX, then the 12 that cbSize
    // announces (2 + 4 + 2 + 2 + 2). Block align is 1 and bits per sample 0, as compressed data
    // has no fixed sample size. BlockSize is the frame length without padding, also for rows whose
    // frames are padded.
    return Le16(WAVE_FORMAT_MPEGLAYER3) + Le16(Channels) + Le32(Rate) + Le32(AvgBytes) + Le16(1) + Le16(0) +
           Le16(12) + Le16(MPEGLAYER3_ID_MPEG) + Le32(Flags) + Le16(BlockSize) + Le16(1) + Le16(1393);
}

Bytes Mpeg1Record(unsigned Channels, uint32_t Rate, uint32_t Kbits, unsigned Layer, unsigned Mode,
                  unsigned Emphasis, unsigned Flags = ACM_MPEG_ID_MPEG1) {
    return Le16(WAVE_FORMAT_MPEG) + Le16(Channels) + Le32(Rate) + Le32(Kbits * 1000 / 8) + Le16(1) + Le16(0) +
           Le16(22) + Le16(Layer) + Le32(Kbits * 1000) + Le16(Mode) + Le16(0) + Le16(Emphasis) + Le16(Flags) +
           Le32(0) + Le32(0);
}

// 128 kbit/s is 16000 bytes a second, and a Layer III frame at 44100 Hz is 144 * 128000 / 44100 =
// 417.96 bytes, rounded down to 417.
const Bytes Mp3Default = Mp3Record(2, 44100, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 417);
// Three is the fewest frames that confirm a stream with other data behind it: a first header and
// two that follow where the lengths say. Where the file ends right after a frame, one or two are
// enough.
const Bytes Mp3Frames = MpegFrames(Mp3Header(), 417);  // three frames, 1251 bytes

// Any MPEG audio header from its last three bytes. B1 holds version and layer: FB is MPEG-1 Layer
// III, FD Layer II, FF Layer I, F3 MPEG-2 and E3 MPEG-2.5 Layer III. B2 holds the bit-rate index,
// the sampling rate and the padding bit, so 92 is index 9, rate 0, padded. B3 starts with the
// channel mode and ends with the emphasis: 64 is joint stereo, C4 single channel.
Bytes H(unsigned B1, unsigned B2, unsigned B3) { return Raw({0xFF, B1, B2, B3}); }
// Puts zeros in front, which contain no sync, so B is the first candidate. It serves to move a
// header across a 65536-byte block edge: at 65534 its first two bytes end one block and its last
// two begin the next.
Bytes At(size_t Offset, const Bytes& B) { return Bytes(Offset, 0) + B; }
Bytes Repeat(const Bytes& B, int Times) {
    Bytes R;
    for (int i = 0; i < Times; i++) R += B;
    return R;
}
// A Layer III frame of Length bytes that carries Tag ("Xing", "Info") at Offset.
Bytes InfoFrame(const Bytes& Header, size_t Length, size_t Offset, const Bytes& Tag) {
    // The tag overwrites bytes inside a single frame, so the frame keeps its length. Offset counts
    // from the header: 4 bytes plus the side information, which makes 4 + 32 = 36 for MPEG-1
    // stereo and 4 + 9 = 13 for MPEG-2 mono.
    return Replace(MpegFrames(Header, Length, 1), Offset, Tag);
}
// An APE tag of its header, Items and its footer.
Bytes ApeTag(const Bytes& Items) {
    // Header and footer are 32 bytes each and differ in their flags alone. The size field counts
    // the items and the footer but not the header, so whoever finds the start of the tag from its
    // end has to go back 32 bytes more than it says.
    auto Part = [&](uint32_t Flags) {
        return Bytes("APETAGEX") + Le32(2000) + Le32(static_cast<uint32_t>(Items.size() + 32)) + Le32(1) +
               Le32(Flags) + Bytes(8, 0);
    };
    return Part(0xA0000000) + Items + Part(0x80000000);
}
// An ID3v2.3 tag around Body, claiming Size bytes (Body's own by default),
// the size written 7 bits a byte.
Bytes Id3v2(const Bytes& Body, uint32_t Size = 0) {
    // 0 stands for the body's own size, so a tag with a body cannot be made to claim 0 bytes.
    if (Size == 0) Size = static_cast<uint32_t>(Body.size());
    // Example: 100000 becomes 0, 6, 13, 32, as 6 * 16384 + 13 * 128 + 32 = 100000. The size leaves
    // out the tag's own 10-byte header, so with a body of 20 bytes the audio starts at 30.
    return Bytes("ID3") + Raw({3, 0, 0, (Size >> 21) & 0x7F, (Size >> 14) & 0x7F, (Size >> 7) & 0x7F, Size & 0x7F}) +
           Body;
}
// A title frame in UTF-16 whose text begins with the byte-order mark FF FE and
// "t" (74 00): FF FE 74 00 looks like a Layer I header at 48 kHz, 224 bytes long.
Bytes Utf16Title() {
    // In a file that starts with the tag these bytes lie at 10 + 10 + 1 = 21. The false frame of
    // 224 bytes would end at 245, which is where the skipping row puts a second false header.
    Bytes Text = Raw({0xFF, 0xFE, 0x74, 0x00, 0x65, 0x00, 0x73, 0x00, 0x74, 0x00});
    // The frame size counts the encoding byte and the text, 1 + 10 = 11. Two flag bytes follow,
    // then the encoding, 1 for UTF-16 with a byte-order mark.
    return Bytes("TIT2") + Raw({0, 0, 0, 1 + static_cast<unsigned>(Text.size()), 0, 0, 1}) + Text;
}

// Just the first 1251 bytes are audio. The end of the frames does not set DataEnd, which has to
// come out as the full 5 GiB, a value that 32 bits cannot hold.
std::shared_ptr<TTestStream> HugeMp3() {
    auto F = std::make_shared<TTestStream>(Int64(5) << 30);
    F->Place(0, Mp3Frames);
    return F;
}

// DataStart is the first confirmed header; DataEnd is the file's end or the start of the tags
// behind the audio, even if the frames break off earlier. Following headers must agree in rate and
// mode, while bit rate and padding may change. A free-format rate comes from the measured
// distance: 384 bytes * 48000 / 1152 samples = 16000 a second, and 417 * 44100 / 1152 = 15963.
// With changing bit rates the record takes the lowest: frames of 56, 48 and 64 kbit/s give 6000
// bytes a second and a block of 156.
const ReaderCase MpegCases[] = {
    {"Layer III at 0", File(Mp3Frames), true, Mp3Default, 0, 1251},
    {"padding bit", File(MpegFrames(H(0xFB, 0x92, 0x64), 418)), true,
     Mp3Record(2, 44100, 16000, MPEGLAYER3_FLAG_PADDING_ON, 417), 0, 1254},
    {"single channel Layer III", File(MpegFrames(H(0xFB, 0x90, 0xC4), 417)), true,
     Mp3Record(1, 44100, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 417), 0, 1251},
    {"48000 Hz", File(MpegFrames(H(0xFB, 0x94, 0x64), 384)), true,
     Mp3Record(2, 48000, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 384), 0, 1152},
    {"32000 Hz, 320 kbit/s", File(MpegFrames(H(0xFB, 0xE8, 0x64), 1440)), true,
     Mp3Record(2, 32000, 40000, MPEGLAYER3_FLAG_PADDING_OFF, 1440), 0, 4320},
    {"MPEG-2 Layer III: MPEG-2's rates and bit rates", File(MpegFrames(H(0xF3, 0x90, 0x64), 261)), true,
     Mp3Record(2, 22050, 10000, MPEGLAYER3_FLAG_PADDING_OFF, 261), 0, 783},
    {"MPEG-2 Layer III, 24000 Hz, 8 kbit/s", File(MpegFrames(H(0xF3, 0x14, 0xC4), 24)), true,
     Mp3Record(1, 24000, 1000, MPEGLAYER3_FLAG_PADDING_OFF, 24), 0, 72},
    {"Layer II", File(MpegFrames(H(0xFD, 0x90, 0x64), 522)), true,
     Mpeg1Record(2, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_JOINTSTEREO, 1), 0, 1566},
    {"Layer I", File(MpegFrames(H(0xFF, 0x90, 0x64), 312)), true,
     Mpeg1Record(2, 44100, 288, ACM_MPEG_LAYER1, ACM_MPEG_JOINTSTEREO, 1), 0, 936},
    {"MPEG-2 Layer II", File(MpegFrames(H(0xF5, 0x90, 0x64), 522)), true,
     Mpeg1Record(2, 22050, 80, ACM_MPEG_LAYER2, ACM_MPEG_JOINTSTEREO, 1, 0), 0, 1566},
    {"MPEG-2 Layer I", File(MpegFrames(H(0xF7, 0x90, 0x64), 312)), true,
     Mpeg1Record(2, 22050, 144, ACM_MPEG_LAYER1, ACM_MPEG_JOINTSTEREO, 1, 0), 0, 936},
    {"single channel Layer II", File(MpegFrames(H(0xFD, 0x90, 0xC4), 522)), true,
     Mpeg1Record(1, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_SINGLECHANNEL, 1), 0, 1566},
    {"dual channel, emphasis 3", File(MpegFrames(H(0xFD, 0x90, 0x87), 522)), true,
     Mpeg1Record(2, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_DUALCHANNEL, 4), 0, 1566},
    {"stereo", File(MpegFrames(H(0xFD, 0x90, 0x24), 522)), true,
     Mpeg1Record(2, 44100, 160, ACM_MPEG_LAYER2, ACM_MPEG_STEREO, 1), 0, 1566},

    // MPEG-2.5: Layer III at a quarter of MPEG-1's rates, with MPEG-2's bit rates.
    {"MPEG-2.5 at 8000 Hz, 16 kbit/s, single channel", File(MpegFrames(H(0xE3, 0x28, 0xC4), 144)), true,
     Mp3Record(1, 8000, 2000, MPEGLAYER3_FLAG_PADDING_OFF, 144), 0, 432},
    {"MPEG-2.5 at 11025 Hz, 64 kbit/s", File(MpegFrames(H(0xE3, 0x80, 0x64), 417)), true,
     Mp3Record(2, 11025, 8000, MPEGLAYER3_FLAG_PADDING_OFF, 417), 0, 1251},
    {"MPEG-2.5 at 12000 Hz, 32 kbit/s, padded", File(MpegFrames(H(0xE3, 0x46, 0x64), 193)), true,
     Mp3Record(2, 12000, 4000, MPEGLAYER3_FLAG_PADDING_ON, 192), 0, 579},
    {"MPEG-2.5 Layer II is no stream", File(MpegFrames(H(0xE5, 0x80, 0x64), 417)), false, {}, 0, 0},
    {"MPEG-2.5, a next header of another rate does not confirm",
     File(H(0xE3, 0x28, 0xC4) + Bytes(140, 0) + H(0xE3, 0x24, 0xC4) + Bytes(500, 0)), false, {}, 0, 0},
    {"reserved version", File(MpegFrames(H(0xEB, 0x90, 0x64), 417)), false, {}, 0, 0},

    // Free format: the frame length is the distance to the next header.
    {"free format, 48000 Hz frames of 384 bytes: 128 kbit/s", File(MpegFrames(H(0xFB, 0x04, 0x64), 384)), true,
     Mp3Record(2, 48000, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 384), 0, 1152},
    {"free format, padded frames one byte longer",
     File(MpegFrames(H(0xFB, 0x00, 0x64), 417, 1) + MpegFrames(H(0xFB, 0x02, 0x64), 418, 1) +
          MpegFrames(H(0xFB, 0x00, 0x64), 417, 1)),
     true, Mp3Record(2, 44100, 15963, MPEGLAYER3_FLAG_PADDING_OFF, 417), 0, 1252},
    {"free format, a copy of the header inside the first frame",
     File(Repeat(Replace(MpegFrames(H(0xFB, 0x04, 0x64), 384, 1), 200, H(0xFB, 0x04, 0x64)), 3)), true,
     Mp3Record(2, 48000, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 384), 0, 1152},
    {"free format Layer II", File(MpegFrames(H(0xFD, 0x04, 0x64), 576)), true,
     Mpeg1Record(2, 48000, 192, ACM_MPEG_LAYER2, ACM_MPEG_JOINTSTEREO, 1), 0, 1728},
    {"free format Layer I", File(MpegFrames(H(0xFF, 0x04, 0x64), 384)), true,
     Mpeg1Record(2, 48000, 384, ACM_MPEG_LAYER1, ACM_MPEG_JOINTSTEREO, 1), 0, 1152},
    {"free format, the next header in another mode does not confirm",
     File(MpegFrames(H(0xFB, 0x04, 0x64), 384, 1) + MpegFrames(H(0xFB, 0x04, 0x24), 384, 1) +
          MpegFrames(H(0xFB, 0x04, 0x64), 384, 1) + Pattern(500)),
     false, {}, 0, 0},
    {"free format, frames longer than the largest free-format frame",
     File(MpegFrames(H(0xFB, 0x00, 0x64), 2100)), false, {}, 0, 0},
    {"free format, one following header is not enough",
     File(MpegFrames(H(0xFB, 0x04, 0x64), 384, 2) + Pattern(500)), false, {}, 0, 0},
    {"free format, a single frame has no length", File(MpegFrames(H(0xFB, 0x04, 0x64), 384, 1)), false, {}, 0, 0},

    // Headers whose frame length cannot be known are never confirmed.
    {"bit-rate index 15", File(MpegFrames(H(0xFB, 0xF0, 0x64), 417)), false, {}, 0, 0},
    {"reserved rate, Layer II", File(MpegFrames(H(0xFD, 0x9C, 0x64), 522)), false, {}, 0, 0},
    {"reserved rate, Layer III", File(MpegFrames(H(0xFB, 0x9C, 0x64), 417)), false, {}, 0, 0},

    // Where the stream begins.
    {"layer 0, a reserved version and bit-rate index 15 skipped",
     File(Raw({0xFF, 0xF0, 0xFF, 0xF1, 0xFF, 0xF8, 0xFF, 0xF9, 0xFF, 0xE2, 0xFF, 0xEF, 0x00}) + Mp3Frames), true,
     Mp3Default, 13, 1264},
    {"a false sync before the frames", File(Mp3Header() + Pattern(996) + Mp3Frames), true, Mp3Default, 1000,
     2251},
    {"one following header is not enough",
     File(Mp3Header() + Bytes(413, 0) + Mp3Header() + Bytes(413, 0) + Pattern(500)), false, {}, 0, 0},
    {"two frames that end the file", File(MpegFrames(Mp3Header(), 417, 2)), true, Mp3Default, 0, 834},
    {"a next header of another rate does not confirm",
     File(Mp3Header() + Bytes(413, 0) + H(0xFB, 0x94, 0x64) + Bytes(500, 0)), false, {}, 0, 0},
    {"header at 65532, the last offset of the first block", File(At(65532, Mp3Frames)), true, Mp3Default,
     65532, 66783},
    {"header at 65534, across blocks", File(At(65534, Mp3Frames)), true, Mp3Default, 65534, 66785},
    {"header at 65535, only 0xFF in the first block", File(At(65535, Mp3Frames)), true, Mp3Default, 65535,
     66786},
    {"header in a fourth block", File(At(200000, Mp3Frames)), true, Mp3Default, 200000, 201251},
    {"a single frame that ends the file", File(At(10, MpegFrames(Mp3Header(), 417, 1))), true, Mp3Default, 10,
     427},
    // The audio ends where the tags behind it begin.
    {"a single frame before an ID3v1 tag",
     File(MpegFrames(Mp3Header(), 417, 1) + Bytes("TAG") + Bytes(125, 'x')), true, Mp3Default, 0, 417},
    {"a single frame before APE and ID3v1 tags",
     File(MpegFrames(Mp3Header(), 417, 1) + ApeTag(Pattern(10)) + Bytes("TAG") + Bytes(125, 'x')), true,
     Mp3Default, 0, 417},
    {"a single frame behind an ID3v2 tag", File(Id3v2(Bytes(20, 0)) + MpegFrames(Mp3Header(), 417, 1)), true,
     Mp3Default, 30, 447},
    {"frames in an APE tag behind the audio are not taken",
     File(MpegFrames(Mp3Header(), 417, 1) + ApeTag(Mp3Frames)), true, Mp3Default, 0, 417},
    {"the header alone", File(Mp3Header()), false, {}, 0, 0},
    {"a frame cut short", File(Cut(MpegFrames(Mp3Header(), 417, 1), 300)), false, {}, 0, 0},
    // The title's false header is followed by another where its length ends:
    // only the tag's size keeps the scan out of it.
    {"ID3v2 tag with a UTF-16 title: skipped by its size",
     File(Id3v2(Utf16Title() + Bytes(214, 0) + Raw({0xFF, 0xFE, 0x74, 0x00}) + Bytes(280, 0)) + Mp3Frames), true,
     Mp3Default, 529, 1780},
    {"ID3v2 tag claiming more than the file: its false sync is not confirmed",
     File(Id3v2(Utf16Title() + Bytes(100, 0), 100000) + Mp3Frames), true, Mp3Default, 131, 1382},
    {"MPEG-2.5 frames with a false MPEG-1 sync inside: the MPEG-2.5 stream",
     File(Repeat(Replace(MpegFrames(H(0xE3, 0x90, 0x64), 522, 1), 100, Mp3Header()), 20)), true,
     Mp3Record(2, 11025, 10000, MPEGLAYER3_FLAG_PADDING_OFF, 522), 0, 10440},
    {"a false MPEG-1 sync in junk before MPEG-2.5 frames",
     File(Replace(Pattern(600), 100, Mp3Header()) + MpegFrames(H(0xE3, 0x90, 0x64), 522)), true,
     Mp3Record(2, 11025, 10000, MPEGLAYER3_FLAG_PADDING_OFF, 522), 600, 2166},

    // The bit rate of a variable-rate stream is the lowest of its audio frames.
    {"VBR: the lowest audio frame, not the Xing frame",
     File(InfoFrame(Mp3Header(), 417, 36, "Xing") + MpegFrames(H(0xFB, 0x40, 0x64), 182, 2) +
          MpegFrames(H(0xFB, 0x30, 0x64), 156, 1) + MpegFrames(H(0xFB, 0x50, 0x64), 208, 2)),
     true, Mp3Record(2, 44100, 6000, MPEGLAYER3_FLAG_PADDING_OFF, 156), 0, 1353},
    {"VBR without an info frame",
     File(MpegFrames(Mp3Header(), 417, 2) + MpegFrames(H(0xFB, 0x70, 0x64), 313, 2)), true,
     Mp3Record(2, 44100, 12000, MPEGLAYER3_FLAG_PADDING_OFF, 313), 0, 1460},
    {"CBR behind a LAME Info frame", File(InfoFrame(Mp3Header(), 417, 36, "Info") + Mp3Frames), true,
     Mp3Default, 0, 1668},
    {"MPEG-2 mono VBR, Xing after 9 bytes of side information",
     File(InfoFrame(H(0xF3, 0x90, 0xC4), 261, 13, "Xing") + MpegFrames(H(0xF3, 0x40, 0xC4), 104, 3)), true,
     Mp3Record(1, 22050, 4000, MPEGLAYER3_FLAG_PADDING_OFF, 104), 0, 573},
    {"the walk ends where the stream breaks off",
     File(Mp3Frames + Pattern(50) + MpegFrames(H(0xFB, 0x10, 0x64), 104, 3)), true, Mp3Default, 0, 1613},

    {"DataEnd of a 5 GiB file", HugeMp3(), true, Mp3Default, 0, Int64(5) << 30},
    {"empty file", File({}), false, {}, 0, 0},
    {"three bytes of a header", File(Raw({0xFF, 0xFB, 0x90})), false, {}, 0, 0},
    {"10000 bytes of layer-0 syncs", File(Repeat(Raw({0xFF, 0xF9}), 5000)), false, {}, 0, 0},
};

// Refused rows are checked here for the null result alone, so the offsets need no reset between
// rows.
TEST_F(ReaderTest, MpegHeaders) {
    for (const ReaderCase& C : MpegCases) Check(C, &TTestPlayer::ReadMpegHeader);
}

// The scan, its confirmations and the walk over the frames read the file once.
TEST_F(ReaderTest, MpegScanAndWalkReadTheFileOnce) {
    // Holds the bytes rather than a stream, because each run needs its own counting stream that
    // starts from zero.
    struct Case {
        const char* Name;
        Bytes Data;
        bool Recognised;
    };
    // In the first case a frame of 417 bytes would end one byte past the fourth header after it,
    // as 4 * 104 = 416, so no sync is confirmed and each costs a look ahead. The last two are
    // accepted, and the walk for the lowest bit rate then has to go through all their frames
    // without reading them again.
    const Case Cases[] = {
        // A false sync every 104 bytes, each one looked up where its frame would end.
        {"false syncs all through", Repeat(Mp3Header() + Bytes(100, 0), 20000), false},
        // Each one looked for its next header as far as the largest free-format frame.
        // Pairs 300 bytes apart, 2400 from the next pair: each first one finds
        // a next header, but none where that frame would end.
        {"false free-format syncs all through",
         Repeat(H(0xFB, 0x00, 0x64) + Bytes(296, 0) + H(0xFB, 0x00, 0x64) + Bytes(2096, 0), 1500), false},
        {"a long stream after junk", Pattern(100000) + MpegFrames(Mp3Header(), 417, 20000), true},
        {"frames of changing bit rates",
         Repeat(MpegFrames(H(0xFB, 0x40, 0x64), 182, 1) + MpegFrames(H(0xFB, 0x90, 0x64), 417, 1), 10000), true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TCountingStream File(C.Data);
        Player->Stream = &File;
        WAVEFORMATEX* Format = Player->ReadMpegHeader();
        EXPECT_EQ(Format != nullptr, C.Recognised);
        FreeMem(Format);
        // Twice the end of the file (for its tags) beyond one pass.
        EXPECT_LE(File.BytesRead, File.GetSize() + 2 * 128);
        // Reads of 64 KiB with a few to spare: the first case has 2080000 bytes, which allows 31 +
        // 4 = 35 calls. A seek and a read for each false sync would take thousands.
        EXPECT_LE(File.Calls, File.GetSize() / 65536 + 4);
    }
}

// --- Ogg (Vorbis, Opus) and FLAC ---

Bytes Compressed(unsigned Tag, unsigned Channels, uint32_t Rate, uint32_t AvgBytes, unsigned Bits = 0) {
    // A bare 18-byte WAVEFORMATEX whose cbSize is 0, so the codec's own setup data is not in the
    // record. Bits stays 0 except for FLAC, which states a sample size.
    return Le16(Tag) + Le16(Channels) + Le32(Rate) + Le32(AvgBytes) + Le16(1) + Le16(Bits) + Le16(0);
}

// Pages belong together by this number. The row that uses Serial + 1 for its last page shows that
// a foreign page must not supply the length.
const uint32_t Serial = 0x1234ABCD;
// Granule position 0 and flag 2, which marks the beginning of a stream. A page is a 27-byte
// header, a segment table and the packet, so the 30-byte Vorbis header makes 27 + 1 + 30 = 58
// bytes.
Bytes FirstPage(const Bytes& Packet) { return OggPage(Packet, Serial, 0, 2); }
// A stream of Size bytes whose last page ends at Granule samples.
Bytes OggStream(const Bytes& Id, size_t Size, uint64_t Granule) {
    // Flag 4 marks the end of the stream. Granule on this page is what gives the reader the
    // stream's length, less the pre-skip for Opus.
    Bytes Head = FirstPage(Id), Last = OggPage(Pattern(100), Serial, Granule, 4, 9);
    // Filler brings the whole to exactly Size, so the expected rates divide evenly. Size must be
    // at least that of both pages together, since the subtraction is unsigned and would wrap.
    return Head + Pattern(Size - Head.size() - Last.size(), 3) + Last;
}
// The three bit rates come in the order upper, nominal, lower. Here the nominal one alone is set,
// and 128000 / 8 gives the 16000 bytes a second of its record.
const Bytes Stereo128k = VorbisId(2, 44100, 0, 128000, 0);
// 441000 samples at 44100 Hz are 10 seconds, so a file of 100000 bytes comes to 10000 bytes a
// second. The header is 42 bytes: 4 for fLaC, 4 for the block header and 34 for STREAMINFO.
const Bytes Flac = FlacHeader(44100, 2, 16, 441000);

// The data range takes in the codec's headers, so DataStart is 0 unless an ID3v2 tag comes first.
// Upper and lower rates alone are averaged: (160000 + 96000) / 2 / 8 = 16000. For Opus, 240312 -
// 312 samples at 48 kHz are 5 seconds, and 30000 / 5 = 6000. FLAC of unknown length gets 96000 * 6
// * 3 = 1728000. In the continued-packet row 255 bytes fill one segment, which by Ogg's rule means
// more follows, and the lowered segment count removes the one that would end it.
const ReaderCase OggFlacCases[] = {
    {"Vorbis, nominal bit rate", File(FirstPage(Stereo128k) + Pattern(5000)), true,
     Compressed(WAVE_FORMAT_VORBIS, 2, 44100, 16000), 0, 5058},
    {"Vorbis, upper and lower only", File(FirstPage(VorbisId(1, 22050, 160000, 0, 96000))), true,
     Compressed(WAVE_FORMAT_VORBIS, 1, 22050, 16000), 0, 58},
    {"Vorbis, no bit rate: the file's size over its length",
     File(OggStream(VorbisId(2, 48000, 0, 0, 0), 24000, 96000)), true,
     Compressed(WAVE_FORMAT_VORBIS, 2, 48000, 12000), 0, 24000},
    {"Opus: 48 kHz whatever the input rate, size over length less the pre-skip",
     File(OggStream(OpusHead(2, 312, 44100), 30000, 240312)), true, Compressed(WAVE_FORMAT_OPUS, 2, 48000, 6000), 0,
     30000},
    {"Opus in one page: no length, the default rate", File(FirstPage(OpusHead(1, 312, 16000))), true,
     Compressed(WAVE_FORMAT_OPUS, 1, 48000, 16000), 0, 47},
    {"Opus, a last page of another stream does not count",
     File(FirstPage(OpusHead(2, 312, 48000)) + OggPage(Pattern(10), Serial + 1, 480000, 4)), true,
     Compressed(WAVE_FORMAT_OPUS, 2, 48000, 16000), 0, 85},
    {"FLAC: the file's size over its length", File(Flac + Pattern(100000 - 42)), true,
     Compressed(WAVE_FORMAT_FLAC, 2, 44100, 10000, 16), 0, 100000},
    {"FLAC of unknown length: PCM's rate", File(FlacHeader(96000, 6, 24, 0) + Pattern(1000)), true,
     Compressed(WAVE_FORMAT_FLAC, 6, 96000, 1728000, 24), 0, 1042},
    {"FLAC behind an ID3v2 tag", File(Id3v2(Pattern(50)) + Flac + Pattern(958)), true,
     Compressed(WAVE_FORMAT_FLAC, 2, 44100, 1000, 16), 60, 1060},
    // What no output plays is described as it is; the player refuses it.
    {"Vorbis of 0 channels", File(FirstPage(VorbisId(0, 44100, 0, 128000, 0))), true,
     Compressed(WAVE_FORMAT_VORBIS, 0, 44100, 16000), 0, 58},
    {"Vorbis of 255 channels at 0 Hz", File(FirstPage(VorbisId(255, 0, 0, 128000, 0))), true,
     Compressed(WAVE_FORMAT_VORBIS, 255, 0, 16000), 0, 58},
    {"FLAC at 1 MHz", File(FlacHeader(1000000, 1, 16, 0)), true, Compressed(WAVE_FORMAT_FLAC, 1, 1000000, 2000000, 16),
     0, 42},

    {"Ogg of another codec", File(FirstPage(Bytes("\x80theora") + Pattern(40))), false, {}, 0, 0},
    {"Ogg FLAC", File(FirstPage(Bytes("\x7F" "FLAC") + Pattern(40))), false, {}, 0, 0},
    {"Ogg version 1", File(Replace(FirstPage(Stereo128k), 4, Raw({1}))), false, {}, 0, 0},
    {"Vorbis version 1", File(FirstPage(Replace(Stereo128k, 7, Raw({1})))), false, {}, 0, 0},
    {"a Vorbis header cut short", File(FirstPage(Cut(Stereo128k, 29))), false, {}, 0, 0},
    {"a first page cut short", File(Cut(FirstPage(Stereo128k), 50)), false, {}, 0, 0},
    {"a first packet that goes on to the next page",
     File(Replace(FirstPage(Stereo128k + Pattern(225)), 26, Raw({1}))), false, {}, 0, 0},
    {"Opus of major version 1", File(FirstPage(Replace(OpusHead(2, 312, 48000), 8, Raw({16})))), false, {}, 0, 0},
    {"fLaC with another block first", File(Replace(Flac, 4, Raw({0x04}))), false, {}, 0, 0},
    {"a STREAMINFO of 33 bytes", File(Replace(Flac, 7, Raw({33}))), false, {}, 0, 0},
    {"FLAC blocks of 15 samples", File(FlacHeader(44100, 2, 16, 0, 15, 15)), false, {}, 0, 0},
    {"fLaC cut short", File(Cut(Flac, 41)), false, {}, 0, 0},
    {"OggS not at the start", File(Bytes(1, 0) + FirstPage(Stereo128k)), false, {}, 0, 0},
    {"a WAVE file", File(PcmWave(Data100)), false, {}, 0, 0},
    {"empty file", File({}), false, {}, 0, 0},
};

TEST_F(ReaderTest, OggAndFlacHeaders) {
    for (const ReaderCase& C : OggFlacCases) Check(C, &TTestPlayer::ReadOggFlacHeader);
}

// What Debian's encoders write: the rate and channels of the signal, and a
// data rate near the file's own, so that a buffer holds about 1/64 s.
TEST_F(ReaderTest, EncodedOggAndFlacFiles) {
    struct Case {
        const char* Encoder;
        const char* Extension;
        // Rate is what the tone is written with and PlaybackRate what the record must say. They
        // differ for Opus, which decodes at 48000 Hz whatever went in.
        int Rate, Channels;
        unsigned Tag;
        uint32_t PlaybackRate;
    };
    const Case Cases[] = {
        {"oggenc -Q -b 96 -o", "ogg", 44100, 2, WAVE_FORMAT_VORBIS, 44100},
        {"opusenc --quiet --bitrate 48", "opus", 22050, 1, WAVE_FORMAT_OPUS, 48000},
        {"flac -s -f -o", "flac", 48000, 2, WAVE_FORMAT_FLAC, 48000},
    };
    // A writable array and not a literal pointer, because mkdtemp puts the real name in place of
    // the X's.
    char Template[] = "/tmp/chime-readers-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    const std::string Dir = Template;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Encoder);
        const std::string Wav = Dir + "/tone.wav", Out = Dir + "/tone." + C.Extension;
        // Three seconds, the same figure that the expected data rate is divided by further down.
        ASSERT_TRUE(WriteTone(Wav, C.Rate, C.Channels, 3));
        // oggenc and flac take -o before the output; opusenc takes input, then output.
        const std::string Cmd = std::string(C.Encoder) + (C.Extension == std::string("opus") ? " '" + Wav + "' '" + Out + "'"
                                                                                            : " '" + Out + "' '" + Wav + "'");
        // The encoders are real programs and have to be installed; one that is absent makes the
        // shell return nonzero and fails the test here, before its output is read.
        ASSERT_EQ(testfiles::Shell(Cmd + " 2>/dev/null"), 0);
        TTestStream File(testfiles::ReadFile(Out));
        Player->Stream = &File;
        WAVEFORMATEX* Format = Player->ReadOggFlacHeader();
        ASSERT_NE(Format, nullptr);
        EXPECT_EQ(Format->wFormatTag, C.Tag);
        EXPECT_EQ(Format->nChannels, C.Channels);
        EXPECT_EQ(Format->nSamplesPerSec, C.PlaybackRate);
        const double Actual = File.GetSize() / 3.0;
        // The tolerance follows from where the number comes from. Vorbis states a nominal rate in
        // its header, which the encoder meets loosely, so 30 percent is allowed; the other two are
        // worked out from size and length, so 5 percent is enough.
        EXPECT_NEAR(Format->nAvgBytesPerSec, Actual, Actual * (C.Tag == WAVE_FORMAT_VORBIS ? 0.3 : 0.05));
        EXPECT_EQ(Player->DataStart, 0);
        EXPECT_EQ(Player->DataEnd, File.GetSize());
        FreeMem(Format);
    }
    testfiles::Shell("rm -rf '" + Dir + "'");
}

// --- pipes ---

// Read from a pipe, a header is what arrived within the head that the
// stream keeps; the audio runs to the pipe's end, whatever a size claims.
TEST_F(ReaderTest, PipesAreReadWithinTheirHead) {
    // A floor and not an exact value: the reader may choose any number from here up to say that
    // the end is unknown.
    const Int64 PipeEnd = Int64(1) << 60;  // any DataEnd past this is the pipe's end
    // The pipe goes on far beyond the bytes placed at its start, so a reader that searched to the
    // end would show up in Taken.
    const Int64 Long = Int64(1) << 30;      // bytes more than any reader may read
    using Reader = WAVEFORMATEX* (TTestPlayer::*)();
    struct Case {
        const char* Name;
        Bytes Head;
        Int64 Size;
        Reader Read;
        bool Recognised;
        Int64 DataStart, DataEnd;  // PipeEnd: the pipe's end
    };
    // A nonzero data size is still believed, giving 44 + 0x7ffff000, whereas 0 means the pipe's
    // end and not the empty range it gives in a file. An MPEG stream has an exact DataEnd when the
    // pipe ends within what was read, as at 1251. The LIST of 0x10000000 bytes would fit in this
    // pipe, but the data chunk behind it lies past the head, so the file is refused.
    const Case Cases[] = {
        {"espeak-ng's WAVE size 0x7ffff000", Riff({Chunk("fmt ", Fmt16), Chunk("data", Data100, 0x7ffff000)}), Long,
         &TTestPlayer::ReadWaveHeader, true, 44, 44 + 0x7ffff000},
        {"a WAVE data size of 0", Riff({Chunk("fmt ", Fmt16), Chunk("data", {}, 0)}), Long,
         &TTestPlayer::ReadWaveHeader, true, 44, PipeEnd},
        {"a WAVE data size that holds", PcmWave(Data100), Long, &TTestPlayer::ReadWaveHeader, true, 44, 144},
        {"MPEG", Pattern(1000) + Mp3Frames, Long, &TTestPlayer::ReadMpegHeader, true, 1000, PipeEnd},
        {"MPEG ending within the first block", Mp3Frames, 1251, &TTestPlayer::ReadMpegHeader, true, 0, 1251},
        {"Vorbis", FirstPage(Stereo128k), Long, &TTestPlayer::ReadOggFlacHeader, true, 0, PipeEnd},
        {"FLAC", Flac, Long, &TTestPlayer::ReadOggFlacHeader, true, 0, PipeEnd},
        {"MPEG past the head", Bytes(PipeHeadBytes, 0) + Mp3Frames, Long, &TTestPlayer::ReadMpegHeader, false, 0, 0},
        {"garbage", Pattern(100), Long, &TTestPlayer::ReadMpegHeader, false, 0, 0},
        {"a WAVE chunk claiming more than the head",
         Riff({Chunk("fmt ", Fmt16), Chunk("LIST", {}, 0x10000000), Chunk("data", Data100)}), Long,
         &TTestPlayer::ReadWaveHeader, false, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A new pipe for each row, as what has been taken from one cannot be given back and Taken
        // has to count a single reader.
        TPipeTestStream Pipe(C.Size);
        Pipe.Place(0, C.Head);
        Player->Stream = &Pipe;
        // The offsets of the previous row are wiped, so a reader that found its header but did not
        // set them cannot pass on old values.
        Player->DataStart = Player->DataEnd = Untouched;
        WAVEFORMATEX* Format = (Player.get()->*C.Read)();
        EXPECT_EQ(Format != nullptr, C.Recognised);
        FreeMem(Format);
        // Holds for refused input too: a reader has to give up within the head, because what lies
        // past it could not be gone back to.
        EXPECT_LE(Pipe.Taken, PipeHeadBytes);
        // The offsets and the tighter limit below apply to a header that was found; a refused row
        // has given its answer.
        if (!C.Recognised) continue;
        EXPECT_EQ(Player->DataStart, C.DataStart);
        if (C.DataEnd == PipeEnd)
            EXPECT_GE(Player->DataEnd, PipeEnd);
        else
            EXPECT_EQ(Player->DataEnd, C.DataEnd);
        // A reader that found its header waited for no more than a block or
        // two past it: a writer slower than real time is not waited for.
        EXPECT_LE(Pipe.Taken, C.DataStart + 16 * 1024);
    }
}

}  // namespace
