#include "volume_scale.h"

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

    int64_t Read(const unsigned char* p) const {
        uint64_t raw = 0;
        for (unsigned i = 0; i < bytes; i++) raw |= static_cast<uint64_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
        raw &= (uint64_t{1} << bits) - 1;
        const int64_t half = int64_t{1} << (bits - 1);
        if (!isSigned) return static_cast<int64_t>(raw) - half;
        return static_cast<int64_t>(raw ^ static_cast<uint64_t>(half)) - half;  // sign-extended
    }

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

bool IsFloat(snd_pcm_format_t format) {
    return format == SND_PCM_FORMAT_FLOAT_LE || format == SND_PCM_FORMAT_FLOAT_BE ||
           format == SND_PCM_FORMAT_FLOAT64_LE || format == SND_PCM_FORMAT_FLOAT64_BE;
}

}  // namespace

bool Scalable(snd_pcm_format_t format) {
    if (IsFloat(format)) return true;
    const int bits = snd_pcm_format_width(format), physical = snd_pcm_format_physical_width(format);
    return snd_pcm_format_linear(format) == 1 && bits > 0 && physical % 8 == 0 && physical <= 32 && bits <= physical;
}

void Scale(void* data, size_t frames, const PcmFormat& format, Volume volume) {
    if (volume.Full() || !Scalable(format.format) || format.channels == 0) return;
    auto* p = static_cast<unsigned char*>(data);
    const size_t samples = frames * format.channels;
    const bool little = snd_pcm_format_little_endian(format.format) == 1;
    const bool swap = little != (snd_pcm_format_little_endian(SND_PCM_FORMAT_FLOAT) == 1);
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
        linear.Write(p, std::llround(static_cast<double>(linear.Read(p)) * gain));
    }
}

}  // namespace winmm
