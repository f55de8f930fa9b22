/*
 * Scales interleaved samples in place by one of three routes, picked by format: G.711 codes are
 * decoded to 16-bit linear and encoded again, floats are multiplied in host byte order, and
 * integers pass through a signed 64-bit value. The format check comes first, since the integer
 * route relies on the widths it admits. A gain is at most 1, so results need no clamping there.
 * Data must start on a frame boundary, as a sample's position alone picks its channel's gain.
 */
#include "volume_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winmm {

namespace {

// A linear integer sample of any width, byte order and signedness, as
// ALSA's format queries describe it.
struct Linear {
    unsigned bytes;  // physical width
    unsigned bits;   // significant width, in the low bits
    bool isSigned;
    bool little;

    // The result is centred on zero for unsigned formats too: U8 0x80 reads as 0, so scaling moves
    // samples toward the midpoint and not toward 0x00.
    int64_t Read(const unsigned char* p) const {
        uint64_t raw = 0;
        for (unsigned i = 0; i < bytes; i++) raw |= static_cast<uint64_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
        raw &= (uint64_t{1} << bits) - 1;
        const int64_t half = int64_t{1} << (bits - 1);
        if (!isSigned) return static_cast<int64_t>(raw) - half;
        // For 16 bits, 0xFFFF with its sign bit flipped is 0x7FFF, and less 0x8000 that is -1.
        return static_cast<int64_t>(raw ^ static_cast<uint64_t>(half)) - half;  // sign-extended
    }

    // The value must fit the significant bits: higher ones are masked off, not clipped.
    void Write(unsigned char* p, int64_t value) const {
        const int64_t half = int64_t{1} << (bits - 1);
        uint64_t raw = static_cast<uint64_t>(isSigned ? value : value + half) & ((uint64_t{1} << bits) - 1);
        // In a padded format (24 bits in 32) the top byte follows the sign.
        if (isSigned && value < 0 && bits < 8 * bytes) raw |= ~((uint64_t{1} << bits) - 1);
        for (unsigned i = 0; i < bytes; i++) p[little ? i : bytes - 1 - i] = static_cast<unsigned char>(raw >> (8 * i));
    }
};

template <class Float>
void ScaleFloats(unsigned char* p, size_t samples, unsigned channels, Volume volume, bool swap) {
    for (size_t i = 0; i < samples; i++, p += sizeof(Float)) {
        unsigned char bytes[sizeof(Float)];
        std::memcpy(bytes, p, sizeof bytes);
        // The bytes must be in host order before they are read as a number, and are turned back
        // before they are stored.
        if (swap)
            for (size_t j = 0; j < sizeof bytes / 2; j++) std::swap(bytes[j], bytes[sizeof bytes - 1 - j]);
        Float value;
        std::memcpy(&value, bytes, sizeof value);
        value = static_cast<Float>(value * volume.Gain(static_cast<unsigned>(i % channels), channels));
        std::memcpy(bytes, &value, sizeof bytes);
        if (swap)
            for (size_t j = 0; j < sizeof bytes / 2; j++) std::swap(bytes[j], bytes[sizeof bytes - 1 - j]);
        std::memcpy(p, bytes, sizeof bytes);
    }
}

// ITU-T G.711: eight segments of sixteen steps, each segment's steps twice
// the last one's. A code stands for the middle of its step, so a value
// decoded from a code encodes back to it.
constexpr int kSegments = 8;

int AlawToLinear(unsigned char code) {
    code ^= 0x55;  // every other bit is sent inverted
    const int segment = (code >> 4) & 7;
    int value = (code & 0x0F) << 4;
    value += segment == 0 ? 8 : 0x108;
    // Segments 0 and 1 share a step of 16, so doubling starts at segment 2, whose first code gives
    // 0x108 << 1 = 528.
    if (segment > 1) value <<= segment - 1;
    return (code & 0x80) ? value : -value;
}

unsigned char LinearToAlaw(int sample) {
    static const int kEnds[kSegments] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};  // 13-bit magnitudes
    int value = sample >> 3;
    unsigned char mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // The extra -1 matches the decoder's negative side: -8 shifts to -1 and becomes 0, giving
        // code 0x55, which decodes to -8.
        value = -value - 1;
    }
    int segment = 0;
    while (segment < kSegments && value > kEnds[segment]) segment++;
    if (segment == kSegments) return static_cast<unsigned char>(0x7F ^ mask);
    const int step = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<unsigned char>((segment << 4 | step) ^ mask);
}

constexpr int kMulawBias = 0x84;

int MulawToLinear(unsigned char code) {
    code = static_cast<unsigned char>(~code);
    int value = ((code & 0x0F) << 3) + kMulawBias;
    value <<= (code >> 4) & 7;
    // With the bias taken off, 0xFF and 0x7F both decode to 0; encoding 0 gives 0xFF.
    return (code & 0x80) ? kMulawBias - value : value - kMulawBias;
}

unsigned char LinearToMulaw(int sample) {
    static const int kEnds[kSegments] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};  // 14-bit, biased
    const int kClip = 8159;
    int value = sample >> 2;
    unsigned char mask = 0xFF;
    if (value < 0) {
        mask = 0x7F;
        value = -value;
    }
    // The bias of 132 is 33 at this scale. The loudest samples clip to 8159, and 8159 + 33 = 8192
    // lies past the last segment's end, so they take the top code below.
    value = std::min(value, kClip) + (kMulawBias >> 2);
    int segment = 0;
    while (segment < kSegments && value > kEnds[segment]) segment++;
    if (segment == kSegments) return static_cast<unsigned char>(0x7F ^ mask);
    return static_cast<unsigned char>((segment << 4 | ((value >> (segment + 1)) & 0x0F)) ^ mask);
}

bool IsCompanded(snd_pcm_format_t format) { return format == SND_PCM_FORMAT_A_LAW || format == SND_PCM_FORMAT_MU_LAW; }

bool IsFloat(snd_pcm_format_t format) {
    return format == SND_PCM_FORMAT_FLOAT_LE || format == SND_PCM_FORMAT_FLOAT_BE ||
           format == SND_PCM_FORMAT_FLOAT64_LE || format == SND_PCM_FORMAT_FLOAT64_BE;
}

}  // namespace

// Any format but A-law is taken as mu-law, so the caller must have checked it.
int DecodeG711(snd_pcm_format_t format, unsigned char code) {
    return format == SND_PCM_FORMAT_A_LAW ? AlawToLinear(code) : MulawToLinear(code);
}

unsigned char EncodeG711(snd_pcm_format_t format, int sample) {
    return format == SND_PCM_FORMAT_A_LAW ? LinearToAlaw(sample) : LinearToMulaw(sample);
}

bool Scalable(snd_pcm_format_t format) {
    if (IsFloat(format) || IsCompanded(format)) return true;
    const int bits = snd_pcm_format_width(format), physical = snd_pcm_format_physical_width(format);
    // These limits keep Linear's byte loops and bit masks in range.
    return snd_pcm_format_linear(format) == 1 && bits > 0 && physical % 8 == 0 && physical <= 32 && bits <= physical;
}

void Scale(void* data, size_t frames, const PcmFormat& format, Volume volume) {
    if (volume.Full() || !Scalable(format.format) || format.channels == 0) return;
    auto* p = static_cast<unsigned char*>(data);
    const size_t samples = frames * format.channels;
    const bool little = snd_pcm_format_little_endian(format.format) == 1;
    // SND_PCM_FORMAT_FLOAT is ALSA's host-order alias, so this compares the data's byte order with
    // the machine's.
    const bool swap = little != (snd_pcm_format_little_endian(SND_PCM_FORMAT_FLOAT) == 1);
    if (IsCompanded(format.format)) {
        // Through 16-bit linear and back.
        for (size_t i = 0; i < samples; i++, p++) {
            // At half volume (0x8000), mu-law 0x80 decodes to 32124, scales to 16062 and encodes
            // as 0x90: one segment lower, same step.
            const double gain = volume.Gain(static_cast<unsigned>(i % format.channels), format.channels);
            *p = EncodeG711(format.format, static_cast<int>(std::lround(DecodeG711(format.format, *p) * gain)));
        }
        return;
    }
    if (IsFloat(format.format)) {
        if (snd_pcm_format_physical_width(format.format) == 32)
            ScaleFloats<float>(p, samples, format.channels, volume, swap);
        else
            ScaleFloats<double>(p, samples, format.channels, volume, swap);
        return;
    }
    const Linear linear{static_cast<unsigned>(snd_pcm_format_physical_width(format.format)) / 8,
                        static_cast<unsigned>(snd_pcm_format_width(format.format)),
                        snd_pcm_format_signed(format.format) == 1, little};
    for (size_t i = 0; i < samples; i++, p += linear.bytes) {
        const double gain = volume.Gain(static_cast<unsigned>(i % format.channels), format.channels);
        // U8 0xC0 reads as 64; a gain of 0x8000 / 65535 makes it 32, written back as 0xA0.
        linear.Write(p, std::llround(static_cast<double>(linear.Read(p)) * gain));
    }
}

}  // namespace winmm
