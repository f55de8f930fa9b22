// PCM plays as it is, but for the channel order of 5.1 and 7.1. A buffer need
// not hold whole frames (1/64 s of 16-bit stereo at 22050 Hz is 1378 bytes):
// the bytes of a split frame wait for the next buffer, so what reaches the
// device is exactly the buffers' bytes.
#include "source.h"

#include <algorithm>
#include <vector>

namespace winmm {

namespace {

class PcmSource : public Source {
public:
    PcmSource(const PcmFormat& format, size_t frameBytes, std::vector<size_t> order)
        : format_(format), frameBytes_(frameBytes), order_(std::move(order)) {
        split_.reserve(frameBytes);
    }

    void Feed(const void* data, size_t size) override {
        data_ = static_cast<const unsigned char*>(data);
        left_ = size;
        if (split_.empty()) return;
        size_t take = std::min(frameBytes_ - split_.size(), left_);
        split_.insert(split_.end(), data_, data_ + take);
        data_ += take;
        left_ -= take;
        if (split_.size() == frameBytes_) {
            joined_.swap(split_);
            split_.clear();
            joinedReady_ = true;
        }
    }

    Pull Next(Chunk& chunk) override {
        Pull pull = NextInFileOrder(chunk);
        if (pull == Pull::Frames && !order_.empty()) Reorder(chunk);
        return pull;
    }

    bool Pending() const override { return !split_.empty() || joinedReady_ || left_ > 0; }
    PcmFormat Format() const override { return format_; }

    void Reset() override {
        split_.clear();
        joinedReady_ = false;
        left_ = 0;
    }

private:
    Pull NextInFileOrder(Chunk& chunk) {
        if (joinedReady_) {
            // The split frame comes alone, so that it completes the buffer it began in.
            joinedReady_ = false;
            chunk = {joined_.data(), 1};
            return Pull::Frames;
        }
        size_t frames = left_ / frameBytes_;
        if (frames > 0) {
            chunk = {data_, frames};
            data_ += frames * frameBytes_;
            left_ -= frames * frameBytes_;
            return Pull::Frames;
        }
        split_.insert(split_.end(), data_, data_ + left_);
        left_ = 0;
        return Pull::NeedInput;
    }

    // The caller's buffers are not ours to change: the frames are copied.
    void Reorder(Chunk& chunk) {
        const size_t sample = frameBytes_ / order_.size();
        const auto* in = static_cast<const unsigned char*>(chunk.data);
        reordered_.resize(chunk.frames * frameBytes_);
        unsigned char* out = reordered_.data();
        for (size_t f = 0; f < chunk.frames; f++, in += frameBytes_)
            for (size_t from : order_) out = std::copy(in + from * sample, in + (from + 1) * sample, out);
        chunk.data = reordered_.data();
    }

    PcmFormat format_;
    size_t frameBytes_;
    std::vector<size_t> order_;
    std::vector<unsigned char> reordered_;  // grows to the largest chunk, then stays
    const unsigned char* data_ = nullptr;
    size_t left_ = 0;
    std::vector<unsigned char> split_;   // the start of a frame that ran past its buffer
    std::vector<unsigned char> joined_;  // that frame, completed
    bool joinedReady_ = false;
};

}  // namespace

std::unique_ptr<Source> MakePcmSource(const PcmFormat& format, size_t frameBytes, std::vector<size_t> order) {
    return std::make_unique<PcmSource>(format, frameBytes, std::move(order));
}

}  // namespace winmm
