// The FLAC decoder testbench (public, CC0), where it lies beside the source
// tree in ../shared/testdata/flac-cellar; not part of the project, so the
// tests that use it skip when it is absent. Its files against `flac -d`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testbench {

// The folder, or empty when it is not there.
std::string Folder();
// Its FLAC files as "group/name.flac" (subset, uncommon, faulty), in order.
std::vector<std::string> Files();

// What flac -d makes of a file: each sample's value, left-justified in its
// container as flac's WAVE output has it (12 bits in 16, 20 in 24).
struct Reference {
    int status = -1;  // flac's exit status
    unsigned rate = 0, channels = 0, bits = 0, containerBits = 0;  // as the WAVE header says
    std::vector<int32_t> samples;
};
// ThroughErrors: with -F, which decodes on past a change of format, in the
// stream's first format. Dir takes the decoded file.
Reference Decode(const std::string& path, const std::string& dir, bool throughErrors = false);

// How many of the frames the layer gave (16- or 32-bit samples, in ALSA's
// order for 5.1 and 7.1) are flac's, frame by frame from the start.
size_t SameFrames(const std::string& got, unsigned gotBits, const Reference& ref);

}  // namespace testbench
