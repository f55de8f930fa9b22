// What the worker plays: the queued buffers' bytes turned into whole frames
// of the output's format, passed through for PCM, decoded for MPEG, ADPCM,
// GSM 6.10, FLAC, Vorbis and Opus.
#pragma once

#include "pcm_format.h"

#include <mmreg.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace winmm {

class Source {
public:
    enum class Pull { Frames, NewFormat, NeedInput, Failed };
    struct Chunk {
        const void* data = nullptr;
        size_t frames = 0;
    };

    virtual ~Source() = default;
    // The next buffer's bytes. They must stay valid until every frame drawn
    // from them has been written.
    virtual void Feed(const void* data, size_t size) = 0;
    // Frames: the next frames, valid until the next call. NewFormat: the
    // output must take Format() before more frames come. NeedInput: every
    // byte fed has been used or is waiting for the rest of its frame.
    // Failed (once): the stream cannot go on, for the reason Fault() gives;
    // everything before it has been given out, and what is fed from then
    // on, until a reset, is passed over.
    virtual Pull Next(Chunk& chunk) = 0;
    // Some bytes fed belong to a frame that is not complete yet.
    virtual bool Pending() const = 0;
    // No more input comes: give out what you hold. Next then yields the
    // frames that were waiting for more input; a Feed after it goes on as
    // before.
    virtual void End() {}
    // What is pending has been copied in: the buffers fed are not read
    // again. A decoder whose frames come in bursts (an Ogg page at a time)
    // copies, so that its buffers can come back as soon as they are used,
    // and the next burst's bytes come in while the last one plays.
    virtual bool Copies() const { return false; }
    virtual PcmFormat Format() const = 0;
    virtual std::string Fault() const { return {}; }
    // The input has ended: words for bytes held that never made any audio
    // and never will (a stream cut short in its header); empty when
    // there are none, or when audio came of the stream before them.
    virtual std::string Unfinished() const { return {}; }
    // Forgets everything fed.
    virtual void Reset() = 0;
};

// Order as StreamFormat::order: output channel i takes the input's order[i].
std::unique_ptr<Source> MakePcmSource(const PcmFormat& format, size_t frameBytes, std::vector<size_t> order);
// Null when the decoder cannot be made.
std::unique_ptr<Source> MakeMpegSource();
// For a record that ParseFormat takes as blocks. Null when the decoder
// library is missing or cannot be set up.
std::unique_ptr<Source> MakeBlockSource(const WAVEFORMATEX* wfx);
// For native FLAC; Guess is the record's format, until the first frame
// tells its own. Null when libFLAC is missing.
std::unique_ptr<Source> MakeFlacSource(const PcmFormat& guess);
// For Ogg Vorbis and Ogg Opus, whole streams; Guess is the record's format,
// until the stream tells its own. Null when libsndfile is missing.
std::unique_ptr<Source> MakeStreamSource(const PcmFormat& guess);

}  // namespace winmm
