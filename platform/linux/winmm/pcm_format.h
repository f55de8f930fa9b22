// The PCM that reaches the output: ALSA's sample format, channels and rate.
#pragma once

#include <alsa/asoundlib.h>

namespace winmm {

struct PcmFormat {
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    unsigned channels = 0;
    unsigned rate = 0;
    bool operator==(const PcmFormat& o) const {
        return format == o.format && channels == o.channels && rate == o.rate;
    }
    bool operator!=(const PcmFormat& o) const { return !(*this == o); }
};

}  // namespace winmm
