// The Ogg (Vorbis, Opus) and FLAC reader over files built in memory, and over
// what Debian's encoders write.

#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "player_reader_fixture.h"

namespace {

// The expected WAVEFORMATEX as its 18 little-endian bytes. Block alignment is fixed at 1 and
// cbSize at 0, so a row states only the fields that differ between codecs; Bits stays 0 for the
// lossy ones.
Bytes Compressed(unsigned Tag, unsigned Channels, uint32_t Rate, uint32_t AvgBytes, unsigned Bits = 0) {
    return Le16(Tag) + Le16(Channels) + Le32(Rate) + Le32(AvgBytes) + Le16(1) + Le16(Bits) + Le16(0);
}

// Shared by the first and the last page of a stream, since the reader takes a length only from a
// page of the same serial. One row uses Serial + 1 to stand for another stream.
const uint32_t Serial = 0x1234ABCD;
// Granule position 0 and header type 2, which in Ogg marks the beginning of a stream.
Bytes FirstPage(const Bytes& Packet) { return OggPage(Packet, Serial, 0, 2); }
// A stream of Size bytes whose last page ends at Granule samples.
Bytes OggStream(const Bytes& Id, size_t Size, uint64_t Granule) {
    // The filler takes up whatever the two pages leave, so the file is exactly Size bytes. Size
    // must be at least both pages together, because the subtraction is unsigned. Type 4 marks the
    // last page of a stream.
    Bytes Head = FirstPage(Id), Last = OggPage(Pattern(100), Serial, Granule, 4, 9);
    return Head + Pattern(Size - Head.size() - Last.size(), 3) + Last;
}
// The arguments after the rate are upper, nominal and lower bits a second; 128000 / 8 gives the
// 16000 bytes a second that the rows expect.
const Bytes Stereo128k = VorbisId(2, 44100, 0, 128000, 0);
// 441000 samples at 44100 Hz are 10 s, so a file of 100000 bytes comes to 10000 bytes a second.
// The header itself takes 42 bytes.
const Bytes Flac = FlacHeader(44100, 2, 16, 441000);

// Accepted rows give the format, then where the data starts and ends. A page adds 28 bytes to a
// short packet, so a 30-byte Vorbis header makes 58. With upper and lower rates only, their mean
// counts: (160000 + 96000) / 2 / 8 = 16000. For Opus, 240312 less the pre-skip of 312 is 240000
// samples, 5 s at 48 kHz, and 30000 / 5 = 6000. FLAC without a length gets 96000 * 6 * 3 =
// 1728000.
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

// Most refused rows change one thing in a header that is otherwise accepted. In the packet that
// goes on, 30 + 225 = 255 bytes need the lacing values 255 and 0; setting the segment count at
// offset 26 to 1 drops the 0, and a packet ending on 255 continues on the next page.
TEST_F(ReaderTest, OggAndFlacHeaders) {
    for (const ReaderCase& C : OggFlacCases) Check(C, &TTestPlayer::ReadOggFlacHeader);
}

// What Debian's encoders write: the rate and channels of the signal, and a
// data rate near the file's own, so that a buffer holds about 1/64 s.
TEST_F(ReaderTest, EncodedOggAndFlacFiles) {
    struct Case {
        const char* Encoder;
        const char* Extension;
        int Rate, Channels;
        unsigned Tag;
        // Differs from Rate for Opus, which decodes at 48000 Hz even though the tone is written at
        // 22050.
        uint32_t PlaybackRate;
    };
    const Case Cases[] = {
        {"oggenc -Q -b 96 -o", "ogg", 44100, 2, WAVE_FORMAT_VORBIS, 44100},
        {"opusenc --quiet --bitrate 48", "opus", 22050, 1, WAVE_FORMAT_OPUS, 48000},
        {"flac -s -f -o", "flac", 48000, 2, WAVE_FORMAT_FLAC, 48000},
    };
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X.
    char Template[] = "/tmp/chime-readers-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    const std::string Dir = Template;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Encoder);
        const std::string Wav = Dir + "/tone.wav", Out = Dir + "/tone." + C.Extension;
        // The tone lasts 3 seconds, and the data rate computed below divides by the same 3.
        ASSERT_TRUE(WriteTone(Wav, C.Rate, C.Channels, 3));
        // oggenc and flac take -o before the output; opusenc takes input, then output.
        const std::string Cmd = std::string(C.Encoder) + (C.Extension == std::string("opus") ? " '" + Wav + "' '" + Out + "'"
                                                                                            : " '" + Out + "' '" + Wav + "'");
        // The encoders must be installed: a failing command ends the test here.
        ASSERT_EQ(testfiles::Shell(Cmd + " 2>/dev/null"), 0);
        TTestStream File(testfiles::ReadFile(Out));
        Player->Stream = &File;
        // The reader hands over an allocated format, which the caller gives back with FreeMem.
        WAVEFORMATEX* Format = Player->ReadOggFlacHeader();
        ASSERT_NE(Format, nullptr);
        EXPECT_EQ(Format->wFormatTag, C.Tag);
        EXPECT_EQ(Format->nChannels, C.Channels);
        EXPECT_EQ(Format->nSamplesPerSec, C.PlaybackRate);
        const double Actual = File.GetSize() / 3.0;
        // Vorbis states a nominal rate that the encoder meets only roughly, hence 30 percent. The
        // other two are computed from size and length and must come within 5 percent.
        EXPECT_NEAR(Format->nAvgBytesPerSec, Actual, Actual * (C.Tag == WAVE_FORMAT_VORBIS ? 0.3 : 0.05));
        // The data range is the whole file, headers included, because the decoder behind the
        // device needs them.
        EXPECT_EQ(Player->DataStart, 0);
        EXPECT_EQ(Player->DataEnd, File.GetSize());
        FreeMem(Format);
    }
    testfiles::Shell("rm -rf '" + Dir + "'");
}

TEST_F(ReaderTest, OggAndFlacHeadersFromPipes) {
    const PipeCase Cases[] = {
        {"Vorbis", FirstPage(Stereo128k), LongPipe, true, 0, PipeEnd, true},
        {"FLAC", Flac, LongPipe, true, 0, PipeEnd, true},
    };
    // Both streams go through the same reader as the files in memory.
    for (const PipeCase& C : Cases) CheckPipe(C, &TTestPlayer::ReadOggFlacHeader);
}

}  // namespace
