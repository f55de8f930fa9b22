// The volume that waveOutSetVolume sets, applied to PCM frames where the
// output has no volume of its own (ALSA): each sample scaled in place.
#pragma once

#include "pcm_format.h"

#include <cstddef>
#include <cstdint>

namespace winmm {

// waveOutSetVolume's value: the left channel's gain in the low word, the
// right's in the high word, 0xFFFF full.
struct Volume {
    uint16_t left = 0xFFFF;
    uint16_t right = 0xFFFF;
    static Volume FromWord(uint32_t word) {
        return {static_cast<uint16_t>(word & 0xFFFF), static_cast<uint16_t>(word >> 16)};
    }
    uint32_t Word() const { return static_cast<uint32_t>(right) << 16 | left; }
    bool Full() const { return left == 0xFFFF && right == 0xFFFF; }
    // The gain of channel `index` of `channels` as a linear factor: mono
    // takes the left; otherwise even channels the left, odd ones the right.
    double Gain(unsigned index, unsigned channels) const {
        return (channels == 1 || index % 2 == 0 ? left : right) / 65535.0;
    }
};

// Whether Scale can scale frames of `format`: linear integers, floats, and
// A-law and mu-law (through 16-bit linear).
bool Scalable(snd_pcm_format_t format);

// One G.711 code of `format` (A-law or mu-law) as a 16-bit sample, and back.
int DecodeG711(snd_pcm_format_t format, unsigned char code);
unsigned char EncodeG711(snd_pcm_format_t format, int sample);

// Scales `frames` frames of `format` at `data` by `volume`, rounding to
// the nearest sample value.
void Scale(void* data, size_t frames, const PcmFormat& format, Volume volume);

}  // namespace winmm
