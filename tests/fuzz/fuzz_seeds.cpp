// Writes the seed corpus of the fuzz targets into DIR/readers, DIR/playback
// and DIR/commandline:
//   fuzz_seeds DIR
// Small files of every layout the readers know, so that the fuzzer starts
// from inputs that reach deep into them.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "player_support.h"

namespace {

// Frames of one MPEG header, each as long as the header says, with a body
// of the pattern; Length is the frame's length in bytes.
Bytes Frames(Bytes Header, size_t Length, int Count) {
    Bytes Out;
    for (int i = 0; i < Count; i++) Out = Out + Header + Pattern(Length - 4, static_cast<unsigned>(i));
    return Out;
}

std::vector<std::pair<std::string, Bytes>> Files() {
    const Bytes Mono8 = Fmt(WAVE_FORMAT_PCM, 1, 8000, 1, 8);
    const Bytes Data = Pattern(3000);
    const Bytes Mp3 = Frames(Mp3Header(), 417, 3);  // 128 kbit/s, 44100 Hz
    const Bytes Mp2 = Frames(Raw({0xFF, 0xFD, 0x90, 0x04}), 522, 3);  // Layer II, 160 kbit/s, 44100 Hz
    const Bytes Mpeg2 = Frames(Raw({0xFF, 0xF3, 0x48, 0xC4}), 144, 3);  // MPEG-2 Layer III, 16 kHz, 32 kbit/s
    const Bytes Id3 = "ID3" + Raw({4, 0, 0, 0, 0, 0, 20}) + Pattern(20, 5);
    return {
        {"pcm-canonical.wav", Riff({Chunk("fmt ", Mono8), Chunk("data", Data)})},
        {"pcm-s16-stereo.wav", PcmWave(Pattern(2756 * 2 + 6), 44100)},
        {"pcm-fmt18.wav", Riff({Chunk("fmt ", Mono8 + Le16(0)), Chunk("data", Data)})},
        {"list-between.wav", Riff({Chunk("fmt ", Mono8), Chunk("LIST", "INFOISFT"), Chunk("data", Data)})},
        {"junk-first.wav", Riff({Chunk("JUNK", Bytes(28, '\0')), Chunk("fmt ", Mono8), Chunk("data", Data)})},
        {"odd-chunk-padded.wav",
         Riff({Chunk("fmt ", Mono8), Chunk("note", "odd") + '\0', Chunk("data", Data)})},
        {"odd-chunk-unpadded.wav", Riff({Chunk("fmt ", Mono8), Chunk("note", "odd"), Chunk("data", Data)})},
        {"alaw-fmt16.wav", Riff({Chunk("fmt ", Fmt(6, 1, 8000, 1, 8)), Chunk("data", Data)})},
        {"float-fmt18-fact.wav",
         Riff({Chunk("fmt ", Fmt(3, 1, 8000, 4, 32) + Le16(0)), Chunk("fact", Le32(750)), Chunk("data", Data)})},
        {"extensible.wav", Riff({Chunk("fmt ", ExtensibleFmt(1, 2, 8000, 16, 3)), Chunk("data", Data)})},
        {"data-size-past-end.wav", Riff({Chunk("fmt ", Mono8), Chunk("data", Data, 0xFFFFFFFF)})},
        {"frames.mp3", Mp3},
        {"id3-frames.mp3", Id3 + Mp3},
        {"frames-id3v1.mp3", Mp3 + "TAG" + Bytes(125, '\0')},
        {"frames.mp2", Mp2},
        {"mpeg2.mp3", Mpeg2},
        {"mpeg25.mp3", Frames(Raw({0xFF, 0xE3, 0x18, 0xC4}), 72, 3)},
        {"free-format.mp3", Frames(Raw({0xFF, 0xFB, 0x04, 0x64}), 384, 3)},  // 48 kHz, 384-byte frames
        {"riff-around-mp3.wav", "RIFF" + Le32(1000) + "WAVE" + Mp3},
        {"vorbis.ogg", OggPage(VorbisId(2, 44100, 0, 128000, 0), 1, 0, 2) + OggPage(Pattern(300), 1, 44100, 4, 1)},
        {"opus.opus", OggPage(OpusHead(1, 312, 16000), 9, 0, 2) + OggPage(Pattern(300), 9, 48312, 4, 1)},
        {"stream.flac", FlacHeader(44100, 2, 16, 4096) + Pattern(2000)},
        {"frames.flac", FlacFrameHeader(Raw({0xFF, 0xF8, 0xC9, 0x18, 0x00})) + Pattern(2000) +
                            FlacFrameHeader(Raw({0xFF, 0xF8, 0xC9, 0x18, 0x01})) + Pattern(300)},
    };
}

const char* const CommandLines[] = {
    "chime.exe sounds\\chime.wav -1",
    "\"C:\\Program Files\\chime.exe\" \"My Music\\Door Bell.mp3\" 0",
    "chime a b  c.wav $10",
    "chime \"\" x.wav 0x7FFFFFFF",
    "chime \"unclosed  quote.wav -2147483648",
    " \t chime x.wav  -$FFFFFFFF  ",
    "chime x.wav +X1f",
    "chime x.wav 2147483648",
};

bool Write(const std::string& Path, const Bytes& B) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(B.data(), static_cast<std::streamsize>(B.size()));
    return static_cast<bool>(Out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string Dir = argv[1];
    for (const char* Sub : {"", "/readers", "/playback", "/commandline"}) mkdir((Dir + Sub).c_str(), 0755);
    bool Ok = true;
    for (const auto& [Name, File] : Files()) {
        Ok = Write(Dir + "/readers/" + Name, File) && Ok;
        // The playback's first byte scripts it: once, twice with three
        // buffers played at a time, and once with filler behind the file
        // whose reads fail part way.
        Ok = Write(Dir + "/playback/once-" + Name, Raw({0x00}) + File) && Ok;
        Ok = Write(Dir + "/playback/twice-" + Name, Raw({0x0A}) + File) && Ok;
        Ok = Write(Dir + "/playback/failing-" + Name, Raw({0x60}) + File) && Ok;
    }
    int N = 0;
    for (const char* Line : CommandLines) Ok = Write(Dir + "/commandline/" + std::to_string(N++), Line) && Ok;
    if (!Ok) std::fprintf(stderr, "fuzz_seeds: cannot write into %s\n", Dir.c_str());
    return Ok ? 0 : 1;
}
