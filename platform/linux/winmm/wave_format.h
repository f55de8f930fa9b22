// Which wave format records the layer plays, and as what.
#pragma once

#include "pcm_format.h"

#include <mmreg.h>

#include <cstddef>
#include <vector>

namespace winmm {

struct StreamFormat {
    bool mpeg = false;       // decoded here; the stream itself tells its rate and channels
    bool blocks = false;     // decoded here block by block (ADPCM, GSM 6.10) to 16-bit PCM
    bool stream = false;     // a whole FLAC or Ogg stream, decoded here; it tells its own format
    PcmFormat pcm;           // what the output is set to (for MPEG, the record's guess)
    size_t frameBytes = 0;
    // Output channel i takes the file's channel order[i]; empty when the
    // file's order is ALSA's already.
    std::vector<size_t> order;
};

// WAVERR_BADFORMAT unless the record describes something the layer plays.
MMRESULT ParseFormat(const WAVEFORMATEX* wfx, StreamFormat& out);

}  // namespace winmm
