/*
 * Runs the flac tool on a testbench file and measures how far a player's output matches it. Files
 * lists names relative to Folder, and Decode turns one file into a Reference by reading the format
 * from flac's WAVE output and the samples from that or from a second, raw output. SameFrames then
 * compares captured bytes with that Reference, so it relies on the channel count and container
 * width Decode filled in.
 */
#include "Testbench.h"

#include "TestFiles.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace testbench {

std::string Folder() {
#ifdef TESTBENCH_DIR
    const std::string dir = TESTBENCH_DIR;
    if (DIR* d = opendir(dir.c_str())) {
        closedir(d);
        return dir;
    }
#endif
    return {};
}

// A group whose folder cannot be opened adds nothing. Names are sorted within their group because
// readdir promises no order.
std::vector<std::string> Files() {
    std::vector<std::string> files;
    const std::string root = Folder();
    if (root.empty()) return files;
    for (const char* group : {"subset", "uncommon", "faulty"}) {
        std::vector<std::string> names;
        if (DIR* d = opendir((root + "/" + group).c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".flac") == 0) names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) files.push_back(std::string(group) + "/" + n);
    }
    return files;
}

namespace {

// The caller keeps at + bytes within b, and bytes at 4 or less.
uint32_t Le(const std::string& b, size_t at, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; i++) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

}  // namespace

// Shifting the sample to the top of 32 bits and back extends its sign: with width 3, 0xFFFFFE
// becomes 0xFFFFFE00, then -2. A partial sample at the end is dropped.
std::vector<int32_t> Samples(const std::string& b, size_t from, size_t to, size_t width, bool unsigned8) {
    std::vector<int32_t> samples;
    for (size_t i = from; i + width <= to; i += width) {
        const uint32_t v = Le(b, i, width);
        samples.push_back(width == 1 && unsigned8 ? int32_t(v) - 128
                                                  : int32_t(v << (32 - 8 * width)) >> (32 - 8 * width));
    }
    return samples;
}

Reference Decode(const std::string& path, const std::string& dir, bool throughErrors) {
    Reference ref;
    const std::string wav = dir + "/flac-reference.wav", raw = dir + "/flac-reference.raw";
    // Output left from an earlier call in the same folder must not pass for this file's when flac
    // writes nothing.
    testfiles::Shell("rm -f '" + wav + "' '" + raw + "'");
    const std::string flac = std::string("flac -d --silent -f ") + (throughErrors ? "-F " : "");
    ref.status = testfiles::Shell(flac + "-o '" + wav + "' '" + path + "' 2>/dev/null");
    // Raw output where flac writes it (8, 16, 24 and 32 bits): its WAVE
    // header is written before the samples, from STREAMINFO, and rewritten
    // at the end only in part when that was wrong.
    const bool rawMade = testfiles::Shell(flac + "--force-raw-format --endian=little --sign=signed -o '" + raw +
                                          "' '" + path + "' 2>/dev/null") == ref.status;
    const std::string b = testfiles::ReadFile(wav);
    // Chunks start at byte 12, after "RIFF", the size and "WAVE".
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = Le(b, at + 4, 4);
        if (id == "fmt " && at + 24 <= b.size()) {
            ref.channels = Le(b, at + 10, 2);
            ref.rate = Le(b, at + 12, 4);
            ref.containerBits = Le(b, at + 22, 2);
            // WAVE_FORMAT_EXTENSIBLE's valid bits, else the container's.
            ref.bits = size > 18 && at + 28 <= b.size() ? Le(b, at + 26, 2) : ref.containerBits;
        } else if (id == "data") {
            const size_t width = ref.containerBits / 8;
            // A zero width would keep Samples from ever advancing.
            if (width == 0) break;
            // Samples narrower than their container come from the WAVE data, which has them
            // left-justified. Raw 8-bit samples are signed, WAVE ones unsigned, hence the
            // differing last argument.
            if (rawMade && ref.bits == ref.containerBits) {
                const std::string r = testfiles::ReadFile(raw);
                ref.samples = Samples(r, 0, r.size(), width, false);
            } else {
                ref.samples = Samples(b, at + 8, std::min<size_t>(b.size(), at + 8 + size), width, true);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return ref;
}

size_t SameFrames(const std::string& got, unsigned gotBits, const Reference& ref) {
    const size_t channels = ref.channels, width = gotBits / 8;
    if (channels == 0 || (width != 2 && width != 4) || ref.containerBits > gotBits) return 0;
    // ALSA's FL FR RL RR FC LFE (SL SR) from WAVE's FL FR FC LFE BL BR (SL SR).
    std::vector<size_t> order(channels);
    for (size_t c = 0; c < channels; c++) order[c] = c;
    // Indexed by ALSA position: output channel 2 (RL) is compared with WAVE channel 4 (BL).
    if (channels == 6) order = {0, 1, 4, 5, 2, 3};
    if (channels == 8) order = {0, 1, 4, 5, 2, 3, 6, 7};
    const unsigned shift = gotBits - ref.containerBits;
    const size_t frames = std::min(got.size() / (width * channels), ref.samples.size() / channels);
    for (size_t f = 0; f < frames; f++)
        for (size_t c = 0; c < channels; c++) {
            const size_t at = (f * channels + c) * width;
            const int32_t have = width == 2 ? int16_t(Le(got, at, 2)) : int32_t(Le(got, at, 4));
            // Widens the reference to the output's size: 0x1234 in 16 bits is expected as
            // 0x12340000 in 32. The shift is done unsigned because the sample may be negative.
            const int32_t want = int32_t(uint32_t(ref.samples[f * channels + order[c]]) << shift);
            if (have != want) return f;
        }
    return frames;
}

}  // namespace testbench
