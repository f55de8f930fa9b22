// The block-coded WAVE formats (IMA ADPCM, Microsoft ADPCM, GSM 6.10) decoded
// in the layer, one block at a time, with libavcodec's decoders, to 16-bit
// signed PCM at the record's rate and channels.
//
// libavcodec is loaded the first time such a file is opened, not linked:
// linked, its ninety-odd libraries cost every run about 30 ms before main(),
// PCM and MPEG files included. Without it these formats are refused, as a
// system without the codec refuses them.
#include "source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace winmm {

namespace {

// The functions used, from the libraries whose headers this is built with.
struct Avcodec {
    decltype(&avcodec_find_decoder) find_decoder;
    decltype(&avcodec_alloc_context3) alloc_context3;
    decltype(&avcodec_open2) open2;
    decltype(&avcodec_free_context) free_context;
    decltype(&avcodec_send_packet) send_packet;
    decltype(&avcodec_receive_frame) receive_frame;
    decltype(&avcodec_flush_buffers) flush_buffers;
    decltype(&av_packet_alloc) packet_alloc;
    decltype(&av_packet_free) packet_free;
    decltype(&av_frame_alloc) frame_alloc;
    decltype(&av_frame_free) frame_free;
    decltype(&av_mallocz) mallocz;
    decltype(&av_channel_layout_default) channel_layout_default;
    decltype(&av_log_set_level) log_set_level;
};

template <typename F>
bool Bind(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

// Loaded once and kept for the life of the process; null when absent.
const Avcodec* Library() {
    static const std::optional<Avcodec> lib = []() -> std::optional<Avcodec> {
        void* codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        void* util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (codec == nullptr || util == nullptr) return std::nullopt;
        Avcodec a{};
        bool ok = Bind(codec, "avcodec_find_decoder", a.find_decoder) &&
                  Bind(codec, "avcodec_alloc_context3", a.alloc_context3) && Bind(codec, "avcodec_open2", a.open2) &&
                  Bind(codec, "avcodec_free_context", a.free_context) &&
                  Bind(codec, "avcodec_send_packet", a.send_packet) &&
                  Bind(codec, "avcodec_receive_frame", a.receive_frame) &&
                  Bind(codec, "avcodec_flush_buffers", a.flush_buffers) &&
                  Bind(codec, "av_packet_alloc", a.packet_alloc) && Bind(codec, "av_packet_free", a.packet_free) &&
                  Bind(util, "av_frame_alloc", a.frame_alloc) && Bind(util, "av_frame_free", a.frame_free) &&
                  Bind(util, "av_mallocz", a.mallocz) &&
                  Bind(util, "av_channel_layout_default", a.channel_layout_default) &&
                  Bind(util, "av_log_set_level", a.log_set_level);
        if (!ok) return std::nullopt;
        // chime prints nothing: a broken block is skipped without a word
        // (libavcodec would write one line per block on standard error).
        a.log_set_level(AV_LOG_QUIET);
        return a;
    }();
    return lib ? &*lib : nullptr;
}

// Owners of libavcodec's objects, freed through the loaded library.
struct ContextFree {
    const Avcodec* av;
    void operator()(AVCodecContext* c) const { av->free_context(&c); }
};
struct PacketFree {
    const Avcodec* av;
    void operator()(AVPacket* p) const { av->packet_free(&p); }
};
struct FrameFree {
    const Avcodec* av;
    void operator()(AVFrame* f) const { av->frame_free(&f); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

AVCodecID CodecFor(WORD tag) {
    switch (tag) {
    case WAVE_FORMAT_IMA_ADPCM: return AV_CODEC_ID_ADPCM_IMA_WAV;
    case WAVE_FORMAT_ADPCM: return AV_CODEC_ID_ADPCM_MS;
    case WAVE_FORMAT_GSM610: return AV_CODEC_ID_GSM_MS;
    }
    return AV_CODEC_ID_NONE;
}

class BlockSource : public Source {
public:
    BlockSource(const Avcodec& av, Context context, Packet packet, Frame frame, const PcmFormat& format,
                size_t blockBytes)
        : av_(av), context_(std::move(context)), packet_(std::move(packet)), frame_(std::move(frame)),
          format_(format), blockBytes_(blockBytes) {
        // The decoders may read a little past the end of the block.
        block_.reserve(blockBytes + AV_INPUT_BUFFER_PADDING_SIZE);
    }

    void Feed(const void* data, size_t size) override {
        data_ = static_cast<const unsigned char*>(data);
        left_ = size;
    }

    Pull Next(Chunk& chunk) override {
        while (left_ > 0) {
            // A block split between two buffers is joined here.
            size_t take = std::min(blockBytes_ - block_.size(), left_);
            block_.insert(block_.end(), data_, data_ + take);
            data_ += take;
            left_ -= take;
            if (block_.size() < blockBytes_) break;
            bool decoded = Decode();
            block_.clear();
            if (decoded && !pcm_.empty()) {
                chunk = {pcm_.data(), pcm_.size() / format_.channels};
                return Pull::Frames;
            }
        }
        return Pull::NeedInput;
    }

    // A last block cut short by the end of the data is not heard.
    bool Pending() const override { return !block_.empty() || left_ > 0; }
    PcmFormat Format() const override { return format_; }

    void Reset() override {
        block_.clear();
        left_ = 0;
        av_.flush_buffers(context_.get());  // GSM carries its filters from one block to the next
    }

private:
    // Decodes block_ into pcm_, interleaved; false when the block is broken
    // (it is then skipped, and the next one decoded as usual).
    bool Decode() {
        pcm_.clear();
        const size_t size = block_.size();
        block_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = block_.data();
        packet_->size = static_cast<int>(size);
        int r = av_.send_packet(context_.get(), packet_.get());
        block_.resize(size);
        if (r < 0) return false;
        const unsigned channels = format_.channels;
        while (av_.receive_frame(context_.get(), frame_.get()) == 0) {
            const size_t frames = static_cast<size_t>(frame_->nb_samples), at = pcm_.size();
            pcm_.resize(at + frames * channels);
            int16_t* out = pcm_.data() + at;
            if (frame_->format == AV_SAMPLE_FMT_S16) {
                std::memcpy(out, frame_->data[0], frames * channels * sizeof(int16_t));
            } else if (frame_->format == AV_SAMPLE_FMT_S16P) {
                for (size_t i = 0; i < frames; i++)
                    for (unsigned c = 0; c < channels; c++)
                        *out++ = reinterpret_cast<const int16_t*>(frame_->data[c])[i];
            } else {
                pcm_.resize(at);  // no decoder of these formats gives anything else
            }
        }
        return true;
    }

    const Avcodec& av_;
    Context context_;
    Packet packet_;
    Frame frame_;
    PcmFormat format_;
    size_t blockBytes_;
    const unsigned char* data_ = nullptr;
    size_t left_ = 0;
    std::vector<unsigned char> block_;  // the block being gathered
    std::vector<int16_t> pcm_;          // the last block, decoded
};

}  // namespace

std::unique_ptr<Source> MakeBlockSource(const WAVEFORMATEX* wfx) {
    const Avcodec* av = Library();
    if (av == nullptr) return nullptr;
    const AVCodec* codec = av->find_decoder(CodecFor(wfx->wFormatTag));
    if (codec == nullptr) return nullptr;
    Context context(av->alloc_context3(codec), ContextFree{av});
    Packet packet(av->packet_alloc(), PacketFree{av});
    Frame frame(av->frame_alloc(), FrameFree{av});
    if (!context || !packet || !frame) return nullptr;
    context->sample_rate = static_cast<int>(wfx->nSamplesPerSec);
    av->channel_layout_default(&context->ch_layout, wfx->nChannels);
    context->block_align = wfx->nBlockAlign;
    context->bits_per_coded_sample = wfx->wBitsPerSample;
    // The decoders read what follows WAVEFORMATEX (samples per block, the
    // coefficients); it must be theirs to free.
    context->extradata = static_cast<uint8_t*>(av->mallocz(size_t{wfx->cbSize} + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) return nullptr;
    std::memcpy(context->extradata, wfx + 1, wfx->cbSize);
    context->extradata_size = wfx->cbSize;
    if (av->open2(context.get(), codec, nullptr) < 0) return nullptr;
    PcmFormat format{SND_PCM_FORMAT_S16, wfx->nChannels, wfx->nSamplesPerSec};
    return std::make_unique<BlockSource>(*av, std::move(context), std::move(packet), std::move(frame), format,
                                         wfx->nBlockAlign);
}

}  // namespace winmm
