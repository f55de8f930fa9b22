// The one set of builders for the files and audio that the tests feed in:
// RIFF WAVE files and MPEG streams built in code from a few bytes, and
// encoded audio made with Debian's tools. Every suite uses these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace fixtures {

// Raw file bytes (not text: any byte value, zeros included).
using Bytes = std::string;

Bytes Le16(unsigned V);
Bytes Le32(uint32_t V);
// Bytes from their values, for headers written out by hand: Raw({0xFF, 0xFB}).
Bytes Raw(std::initializer_list<unsigned> Values);
// n bytes that differ from their neighbours and from any shifted copy.
Bytes Pattern(size_t N, unsigned Seed = 0);
// The signed 16-bit little-endian sample at byte offset At.
int Sample16(const Bytes& B, size_t At);
// The largest magnitude among the 16-bit samples of B.
int Peak16(const Bytes& B);
// Signal to noise, in dB, of the 16-bit samples of Got against Ref, over
// their common length; 200 when they are equal.
double Snr(const Bytes& Got, const Bytes& Ref);

// --- RIFF WAVE ---

// A chunk whose declared size is the body's, or DeclaredSize when given.
// No pad byte is added: a test that wants one puts it in the body.
Bytes Chunk(const Bytes& Id, const Bytes& Body, int64_t DeclaredSize = -1);
// The 16 bytes of a WAVEFORMATEX without cbSize.
Bytes Fmt(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned BlockAlign, unsigned Bits);
// A "fmt " body with the block alignment of whole bytes per sample; a
// non-PCM one carries a cbSize of 0, as writers of such formats do.
Bytes PcmFmt(unsigned Tag, unsigned Channels, uint32_t Rate, unsigned Bits);
// A WAVE_FORMAT_EXTENSIBLE "fmt " body with the given subformat tag.
Bytes ExtensibleFmt(unsigned SubTag, unsigned Channels, uint32_t Rate, unsigned Bits, uint32_t Mask);
// "RIFF", its size, "WAVE", then the chunks as given.
Bytes Riff(std::initializer_list<Bytes> Chunks);
// A "fmt " chunk of FmtBody, ExtraBefore, the "data" chunk, ExtraAfter.
Bytes Wave(const Bytes& FmtBody, const Bytes& Data, const Bytes& ExtraBefore = "", const Bytes& ExtraAfter = "");
// A canonical 16-bit stereo PCM file around Data.
Bytes PcmWave(const Bytes& Data, uint32_t Rate = 44100);

// --- MPEG ---

// The header FF FB 90 64: MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo.
Bytes Mp3Header();
// Count frames of Length bytes each: Header, then a body of zeros.
Bytes MpegFrames(const Bytes& Header, size_t Length, int Count = 3);
// A Layer I stream written by hand (no Debian tool encodes Layer I): MPEG-1,
// 48 kHz, 384 kbit/s, stereo, 384-byte frames whose decoded audio is not
// silence.
Bytes LayerOne(int Frames);

// --- Ogg and FLAC ---

// One Ogg page holding Packet whole (255 bytes of lacing at most: packets of
// up to 64770 bytes), with its checksum; Type 2 marks a stream's first page.
Bytes OggPage(const Bytes& Packet, uint32_t Serial, uint64_t Granule, unsigned Type = 0, uint32_t Sequence = 0);
// Vorbis's identification header (30 bytes); bit rates of 0 are not given.
Bytes VorbisId(unsigned Channels, uint32_t Rate, int32_t Upper, int32_t Nominal, int32_t Lower);
// Opus's identification header (19 bytes, channel mapping 0).
Bytes OpusHead(unsigned Channels, unsigned PreSkip, uint32_t InputRate);
// "fLaC" and a STREAMINFO block, the last metadata block: 42 bytes.
Bytes FlacHeader(uint32_t Rate, unsigned Channels, unsigned Bits, uint64_t Samples, unsigned MinBlock = 4096,
                 unsigned MaxBlock = 4096);
// A FLAC frame header from its bytes before the CRC-8 (the sync, the codes,
// the number, the sizes that follow), with the CRC-8 appended.
Bytes FlacFrameHeader(const Bytes& Head);

// --- encoded audio (needs sox, lame, twolame, mpg123) ---

// Writes a tone sweep with some noise as a 16-bit WAVE file at Path.
// Returns false when sox failed.
bool WriteTone(const std::string& Path, int Rate, int Channels, double Seconds);
// Encodes the WAVE file Wav into Out with Encoder ("lame -b 128",
// "twolame -b 192", ...); false when the encoder failed.
bool Encode(const std::string& Encoder, const std::string& Wav, const std::string& Out);
// What libmpg123's own player makes of the whole file, as 16-bit PCM.
Bytes Mpg123Decode(const std::string& File, bool Gapless = true);

}  // namespace fixtures
