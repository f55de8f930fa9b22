// The MPEG audio reader over files built in memory.

#include <gtest/gtest.h>

#include "player_reader_fixture.h"

namespace {

// The 12 is the number of bytes that follow it: 2 + 4 + 2 + 2 + 2. A field added here must be
// counted there as well.
Bytes Mp3Record(unsigned Channels, uint32_t Rate, uint32_t AvgBytes, uint32_t Flags, unsigned BlockSize) {
    return Le16(WAVE_FORMAT_MPEGLAYER3) + Le16(Channels) + Le32(Rate) + Le32(AvgBytes) + Le16(1) + Le16(0) +
           Le16(12) + Le16(MPEGLAYER3_ID_MPEG) + Le32(Flags) + Le16(BlockSize) + Le16(1) + Le16(1393);
}

// Kbits fills two fields in different units: 160 gives 20000 bytes a second and, further on,
// 160000 bits a second. Emphasis is the header's two-bit code plus one, so code 0 is passed as 1
// and code 3 as 4. The rows for MPEG-2 pass 0 as Flags. The 22 counts the bytes behind it.
Bytes Mpeg1Record(unsigned Channels, uint32_t Rate, uint32_t Kbits, unsigned Layer, unsigned Mode,
                  unsigned Emphasis, unsigned Flags = ACM_MPEG_ID_MPEG1) {
    return Le16(WAVE_FORMAT_MPEG) + Le16(Channels) + Le32(Rate) + Le32(Kbits * 1000 / 8) + Le16(1) + Le16(0) +
           Le16(22) + Le16(Layer) + Le32(Kbits * 1000) + Le16(Mode) + Le16(0) + Le16(Emphasis) + Le16(Flags) +
           Le32(0) + Le32(0);
}

// At 128 kbit/s a frame is 144 * 128000 / 44100 = 417.96 bytes, cut to 417, and the data rate is
// 128000 / 8 = 16000. This constant and Mp3Frames must stay above MpegCases: objects at namespace
// scope are initialised in order of definition, and the table copies their contents.
const Bytes Mp3Default = Mp3Record(2, 44100, 16000, MPEGLAYER3_FLAG_PADDING_OFF, 417);
const Bytes Mp3Frames = MpegFrames(Mp3Header(), 417);  // three frames, 1251 bytes

// B1 holds the rest of the sync, the version and the layer: 0xFB is MPEG-1 Layer III, 0xF3 MPEG-2,
// 0xE3 MPEG-2.5, and 0xFD and 0xFF are MPEG-1 Layers II and I. B2 has the bit-rate index in its
// high four bits, then two bits of sampling rate and the padding bit 0x02. B3 has the channel mode
// in its top two bits and the emphasis in its lowest two. So 0x92 in B2 is index 9, 44100 Hz,
// padded.
Bytes H(unsigned B1, unsigned B2, unsigned B3) { return Raw({0xFF, B1, B2, B3}); }
// Zeros cannot form a sync, so the first candidate a scan meets is at Offset itself.
Bytes At(size_t Offset, const Bytes& B) { return Bytes(Offset, 0) + B; }
Bytes Repeat(const Bytes& B, int Times) {
    Bytes R;
    for (int i = 0; i < Times; i++) R += B;
    return R;
}
// A Layer III frame of Length bytes that carries Tag ("Xing", "Info") at Offset.
Bytes InfoFrame(const Bytes& Header, size_t Length, size_t Offset, const Bytes& Tag) {
    // The tag overwrites bytes of the frame and leaves its length alone. Offset is the 4-byte
    // header plus the side information: 4 + 32 = 36 for MPEG-1 stereo, 4 + 9 = 13 for MPEG-2 mono.
    return Replace(MpegFrames(Header, Length, 1), Offset, Tag);
}
// An APE tag of its header, Items and its footer.
Bytes ApeTag(const Bytes& Items) {
    // Header and footer are the same 32 bytes apart from Flags. The size covers the items and the
    // footer but not the header: 10 bytes of items state 42, while the whole tag takes 74. A
    // reader that steps back from the footer by the stated size alone lands 32 bytes short of the
    // tag's start.
    auto Part = [&](uint32_t Flags) {
        return Bytes("APETAGEX") + Le32(2000) + Le32(static_cast<uint32_t>(Items.size() + 32)) + Le32(1) +
               Le32(Flags) + Bytes(8, 0);
    };
    // Bit 31 says that the tag has a header, and bit 29, set in the first part alone, marks that
    // part as the header.
    return Part(0xA0000000) + Items + Part(0x80000000);
}
// An ID3v2.3 tag around Body, claiming Size bytes (Body's own by default),
// the size written 7 bits a byte.
// A title frame in UTF-16 whose text begins with the byte-order mark FF FE and
// "t" (74 00): FF FE 74 00 looks like a Layer I header at 48 kHz, 224 bytes long.
Bytes Utf16Title() {
    Bytes Text = Raw({0xFF, 0xFE, 0x74, 0x00, 0x65, 0x00, 0x73, 0x00, 0x74, 0x00});
    return Bytes("TIT2") + Raw({0, 0, 0, 1 + static_cast<unsigned>(Text.size()), 0, 0, 1}) + Text;
}

// The stream states a size of 5 GiB while the test supplies just the three frames at its start.
// The end of its data, 5368709120, does not fit in 32 bits, so a narrowed offset would show. The
// cast comes before the shift because 5 << 30 overflows an int.
std::shared_ptr<TTestStream> HugeMp3() {
    auto F = std::make_shared<TTestStream>(Int64(5) << 30);
    F->Place(0, Mp3Frames);
    return F;
}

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

TEST_F(ReaderTest, MpegHeaders) {
    // Every row goes through the same reader and the same comparison, so a new stream layout needs
    // a new row and no code.
    for (const ReaderCase& C : MpegCases) Check(C, &TTestPlayer::ReadMpegHeader);
}

// The scan, its confirmations and the walk over the frames read the file once.
TEST_F(ReaderTest, MpegScanAndWalkReadTheFileOnce) {
    // A case keeps plain bytes and not a stream, since the counting stream has to be new for each
    // run.
    struct Case {
        const char* Name;
        Bytes Data;
        bool Recognised;
    };
    // The sizes are large so that repeated reading would far exceed the limits below. In the first
    // case a frame would be 417 bytes long, one more than 4 * 104, so each lookup lands on the
    // second byte of a later header and fails. In the second, the first of a pair suggests frames
    // of 300 bytes but finds zeros at 600, and the second of a pair has its next header 2100 bytes
    // away, beyond the largest free-format frame. Both files therefore make the scan try
    // candidates to the end.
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
        // Made anew for each case, so both counters start from zero.
        TCountingStream File(C.Data);
        Player->Stream = &File;
        WAVEFORMATEX* Format = Player->ReadMpegHeader();
        // The record belongs to the caller. EXPECT and not ASSERT is used here so that a failed
        // check still reaches the FreeMem below, which also receives the null of the unrecognised
        // cases.
        EXPECT_EQ(Format != nullptr, C.Recognised);
        FreeMem(Format);
        // Twice the end of the file (for its tags) beyond one pass.
        EXPECT_LE(File.BytesRead, File.GetSize() + 2 * 128);
        // This limits the number of reads as the check above limits the bytes; reading in small
        // pieces would pass that one and fail here. The first case has 2080000 bytes: 31 full
        // blocks of 65536 and a partial one make 32 reads, and the limit of 35 leaves three for
        // the tags at the end and the like.
        EXPECT_LE(File.Calls, File.GetSize() / 65536 + 4);
    }
}

TEST_F(ReaderTest, MpegHeadersFromPipes) {
    // The first two rows differ in what is known of the end: a long pipe gives PipeEnd, while one
    // of 1251 bytes gives its real length. In the third the frames start right behind
    // PipeHeadBytes zeros and are not found, although the same bytes in a file would be: a file is
    // scanned into its fourth block and beyond.
    const PipeCase Cases[] = {
        {"MPEG", Pattern(1000) + Mp3Frames, LongPipe, true, 1000, PipeEnd, true},
        {"MPEG ending within the first block", Mp3Frames, 1251, true, 0, 1251, true},
        {"MPEG past the head", Bytes(PipeHeadBytes, 0) + Mp3Frames, LongPipe, false, 0, 0, false},
        {"garbage", Pattern(100), LongPipe, false, 0, 0, false},
    };
    for (const PipeCase& C : Cases) CheckPipe(C, &TTestPlayer::ReadMpegHeader);
}

}  // namespace
