// Native FLAC decoded in the layer with libFLAC, the format's reference
// decoder: every frame to the samples that `flac -d` gives, at the stream's
// own rate and channels, 4 to 16 bits a sample in 16-bit frames and 17 to 32
// in 32-bit ones, each sample shifted up so that no bit is lost.
//
// libFLAC pulls its input through a read callback, and the device pushes
// buffers in. The decoder runs on the worker's thread when asked for frames:
// its read callback hands over what has come, and when that runs out in the
// middle of a frame it aborts, and the next try starts again from the end of
// the last whole frame or metadata block. A frame is complete once its bytes
// have come, with no look ahead at the next one: the last frame of a stream
// without a sample count, or of a pipe, is heard as soon as its last byte
// arrives, and no end of the input has to be told.
//
// As `flac -d` does, the stream stops at the first frame whose rate,
// channels or depth differ from the stream's, and at damage (a frame that
// fails its checksum, a broken header): what came before plays, and the
// source then says what happened and where.
#include "flac_library.h"
#include "source.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace winmm {

namespace {

// ALSA's surround PCMs take FL FR RL RR FC LFE (then SL SR); FLAC keeps
// WAVE's order (FL FR FC LFE BL BR, then SL SR). Output channel i takes the
// stream's order[i]; other counts have no order to match.
std::vector<size_t> ChannelOrder(unsigned channels) {
    if (channels == 6) return {0, 1, 4, 5, 2, 3};
    if (channels == 8) return {0, 1, 4, 5, 2, 3, 6, 7};
    return {};
}

// A try that ran out of input is made again once the bytes held have grown
// by half, or at the end of what has been written: a frame split over many
// small buffers is not decoded again for each of them.
constexpr size_t kRetryGrowth = 2;
// Held without a whole frame or metadata block in it, the bytes are no
// FLAC: a metadata block is at most 16 MiB, a frame far less.
constexpr size_t kHeldMost = size_t{17} << 20;

std::string Seconds(uint64_t frames, unsigned rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", rate > 0 ? double(frames) / rate : 0.0);
    return text;
}

class FlacSource : public Source {
public:
    FlacSource(const Flac& flac, FlacHandle decoder, const PcmFormat& guess)
        : flac_(flac), decoder_(std::move(decoder)), format_(guess) {}

    bool Init() {
        return flac_.init_stream(decoder_.get(), &ReadInput, nullptr, &Tell, nullptr, nullptr, &Write, &Metadata,
                                 &Error, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    void Feed(const void* data, size_t size) override {
        if (size == 0 || !fault_.empty()) return;
        const auto* p = static_cast<const unsigned char*>(data);
        in_.insert(in_.end(), p, p + size);
        fed_ = true;
        ended_ = false;
    }

    Pull Next(Chunk& chunk) override {
        for (;;) {
            if (frames_ > 0) {
                if (!announced_) {
                    announced_ = true;
                    return Pull::NewFormat;
                }
                chunk = {out_.data(), frames_};
                frames_ = 0;
                return Pull::Frames;
            }
            if (!fault_.empty()) {
                if (reported_) return Pull::NeedInput;
                reported_ = true;
                return Pull::Failed;
            }
            if (in_.empty() || (in_.size() < retryAt_ && !ended_)) return Pull::NeedInput;
            if (!Step() && fault_.empty()) return Pull::NeedInput;
        }
    }

    bool Pending() const override { return fault_.empty() && !in_.empty(); }

    // Nothing more is queued: whatever frame the bytes held complete is
    // decoded now, whatever their count.
    void End() override { ended_ = true; }

    bool Copies() const override { return true; }

    PcmFormat Format() const override { return format_; }

    std::string Fault() const override { return fault_; }

    // A cut in the last frame loses no more than flac -d does (it says
    // nothing either); a stream with no whole frame at all is named.
    std::string Unfinished() const override {
        if (!fault_.empty() || !fed_ || played_ > 0) return {};
        if (!header_) return "no FLAC stream in the data";
        return inFrames_ ? "the stream ends before its first whole frame" : "the stream ends inside its metadata";
    }

    void Reset() override {
        in_.clear();
        at_ = 0;
        frames_ = 0;
        retryAt_ = 0;
        ended_ = false;
        fed_ = false;
        fault_.clear();
        reported_ = false;
        NewStream();
    }

private:
    // One call of the decoder: a metadata block or a frame. False when it
    // ran out of input (the bytes stay for the next try) or the stream has
    // stopped.
    bool Step() {
        // A stream played again (the player's loop) or a new one begins at
        // "fLaC" where the last frame ended.
        if (inFrames_ && in_.size() >= 4 && std::memcmp(in_.data(), "fLaC", 4) == 0) NewStream();
        const FLAC__StreamDecoderState before = flac_.get_state(decoder_.get());
        const bool metadata = before == FLAC__STREAM_DECODER_SEARCH_FOR_METADATA ||
                              before == FLAC__STREAM_DECODER_READ_METADATA;
        starved_ = false;
        flac_.process_single(decoder_.get());
        const FLAC__StreamDecoderState after = flac_.get_state(decoder_.get());
        if (!fault_.empty()) return false;
        if (starved_ || after == FLAC__STREAM_DECODER_ABORTED) {
            // Out of input in the middle of a block or a frame: start it again
            // once more has come.
            if (metadata)
                flac_.reset(decoder_.get());
            else
                flac_.flush(decoder_.get());
            at_ = 0;
            retryAt_ = in_.size() + in_.size() / kRetryGrowth + 1;
            ended_ = false;
            if (in_.size() > kHeldMost)
                fault_ = "the stream is damaged at " + Seconds(played_, Rate()) + ": no frame in 17 MiB";
            return false;
        }
        if (after != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && after != FLAC__STREAM_DECODER_READ_FRAME &&
            after != FLAC__STREAM_DECODER_READ_METADATA && after != FLAC__STREAM_DECODER_SEARCH_FOR_METADATA) {
            fault_ = "the FLAC decoder stopped (its state " + std::to_string(int(after)) + ")";
            return false;
        }
        inFrames_ = after == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || after == FLAC__STREAM_DECODER_READ_FRAME;
        header_ = header_ || after == FLAC__STREAM_DECODER_READ_METADATA;
        // Past the metadata, everything before the decoder's position has
        // been used: the bytes it read beyond stay in its own buffer and in
        // ours. The metadata's stay until its end, where a try that ran out
        // starts again.
        FLAC__uint64 position = 0;
        if (inFrames_ && flac_.get_decode_position(decoder_.get(), &position) && position >= base_ &&
            position - base_ <= at_) {
            const size_t used = static_cast<size_t>(position - base_);
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
            at_ -= used;
            base_ = position;
        }
        retryAt_ = 0;
        return true;
    }

    // The decoder starts afresh at the bytes held: a new stream, with its
    // own metadata.
    void NewStream() {
        flac_.reset(decoder_.get());
        at_ = 0;
        inFrames_ = false;
        header_ = false;
        info_ = {};
        first_ = {};
        played_ = 0;
        lostSync_ = false;
    }

    struct Layout {
        unsigned rate = 0, channels = 0, bits = 0;
        bool known() const { return channels != 0; }
    };

    unsigned Rate() const { return info_.known() ? info_.rate : first_.rate; }

    // The frame's layout against the stream's (STREAMINFO's, else the first
    // frame's): empty when they agree, else what changed.
    std::string Change(const Layout& frame) const {
        const Layout& stream = info_.known() ? info_ : first_;
        if (!stream.known()) return {};
        const auto what = [&](const char* name, unsigned from, unsigned to, const char* unit) {
            if (played_ == 0)
                return std::string("its frames have a ") + name + " of " + std::to_string(to) + unit +
                       ", its header says " + std::to_string(from) + unit;
            return std::string("the stream changes its ") + name + " from " + std::to_string(from) + " to " +
                   std::to_string(to) + unit + " at " + Seconds(played_, stream.rate);
        };
        if (frame.rate != stream.rate) return what("sample rate", stream.rate, frame.rate, " Hz");
        if (frame.channels != stream.channels) return what("channel count", stream.channels, frame.channels, "");
        if (frame.bits != stream.bits) return what("bit depth", stream.bits, frame.bits, " bits");
        return {};
    }

    FLAC__StreamDecoderWriteStatus Take(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
        const FLAC__FrameHeader& h = frame->header;
        const Layout layout{h.sample_rate, h.channels, h.bits_per_sample};
        if (std::string change = Change(layout); !change.empty()) {
            fault_ = change;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (lostSync_ && played_ > 0) {
            // Frames follow bytes that were none: the audio between is lost.
            fault_ = "the stream is damaged at " + Seconds(played_, layout.rate) + ": bytes that are no frame";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        lostSync_ = false;
        if (!first_.known()) first_ = layout;
        const bool wide = layout.bits > 16;
        const PcmFormat format{wide ? SND_PCM_FORMAT_S32 : SND_PCM_FORMAT_S16, layout.channels, layout.rate};
        if (format != format_ || !announced_) {
            format_ = format;
            announced_ = false;
        }
        const unsigned shift = (wide ? 32 : 16) - layout.bits;
        const size_t count = h.blocksize, channels = layout.channels;
        const std::vector<size_t> order = ChannelOrder(layout.channels);
        out_.resize(count * channels * (wide ? 4 : 2));
        for (size_t c = 0; c < channels; c++) {
            const FLAC__int32* from = buffer[order.empty() ? c : order[c]];
            if (wide) {
                auto* to = reinterpret_cast<int32_t*>(out_.data()) + c;
                for (size_t i = 0; i < count; i++, to += channels)
                    *to = static_cast<int32_t>(static_cast<uint32_t>(from[i]) << shift);
            } else {
                auto* to = reinterpret_cast<int16_t*>(out_.data()) + c;
                for (size_t i = 0; i < count; i++, to += channels)
                    *to = static_cast<int16_t>(static_cast<uint32_t>(from[i]) << shift);
            }
        }
        frames_ = count;
        played_ += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void Damaged(FLAC__StreamDecoderErrorStatus status) {
        if (!fault_.empty()) return;
        const std::string at = "the stream is damaged at " + Seconds(played_, Rate()) + ": ";
        // Before any "fLaC" or frame, damage means the data is no FLAC.
        const bool none = played_ == 0 && !header_;
        if (none && status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) {
            fault_ = "no FLAC stream in the data";
            return;
        }
        switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            // Bytes that are no frame: after the last frame (a tag at the
            // end) nothing is lost; before more frames, the audio between is.
            lostSync_ = true;
            return;
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            fault_ = at + "a frame's header is broken";
            return;
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            fault_ = at + "a frame fails its checksum";
            return;
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            fault_ = at + "a frame is coded in a way the decoder does not know";
            return;
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
            fault_ = "the stream's metadata is broken";
            return;
        default:
            fault_ = at + "the FLAC decoder's error " + std::to_string(int(status));
            return;
        }
    }

    // libFLAC's callbacks, on the worker's thread inside process_single.
    static FLAC__StreamDecoderReadStatus ReadInput(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                   void* self) {
        auto* s = static_cast<FlacSource*>(self);
        const size_t have = s->in_.size() - s->at_;
        if (have == 0 || !s->fault_.empty()) {
            s->starved_ = s->fault_.empty();
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        const size_t n = std::min(have, *bytes);
        std::memcpy(buffer, s->in_.data() + s->at_, n);
        s->at_ += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
        auto* s = static_cast<FlacSource*>(self);
        *offset = s->base_ + s->at_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
        return static_cast<FlacSource*>(self)->Take(frame, buffer);
    }
    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self) {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
        static_cast<FlacSource*>(self)->info_ = {info.sample_rate, info.channels, info.bits_per_sample};
    }
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
        static_cast<FlacSource*>(self)->Damaged(status);
    }

    const Flac& flac_;
    FlacHandle decoder_;
    std::vector<unsigned char> in_;  // the bytes from base_ not used yet; the decoder reads at_ on
    uint64_t base_ = 0;              // in the bytes given to the decoder since it was made
    size_t at_ = 0;
    size_t retryAt_ = 0;             // bytes held before the next try, unless ended_
    bool fed_ = false;               // bytes have come since the reset
    bool ended_ = false;             // nothing more is queued
    bool starved_ = false;           // the last try ran out of input
    bool inFrames_ = false;          // past the metadata of the stream
    bool header_ = false;            // its "fLaC" and a metadata block have been read
    Layout info_, first_;            // STREAMINFO's and the first frame's, of this stream
    uint64_t played_ = 0;            // frames given out, of this stream
    bool lostSync_ = false;          // bytes that are no frame since the last one
    PcmFormat format_;
    bool announced_ = false;         // Next has given NewFormat for format_
    std::vector<unsigned char> out_;  // frames_ decoded frames
    size_t frames_ = 0;
    std::string fault_;              // why the stream stopped
    bool reported_ = false;          // Next has given Failed for it
};

}  // namespace

std::unique_ptr<Source> MakeFlacSource(const PcmFormat& guess) {
    const Flac* flac = FlacLibrary();
    if (flac == nullptr) return nullptr;
    FlacHandle decoder(flac->decoder_new(), FlacDelete{flac});
    if (!decoder) return nullptr;
    auto source = std::make_unique<FlacSource>(*flac, std::move(decoder), guess);
    if (!source->Init()) return nullptr;
    return source;
}

}  // namespace winmm
