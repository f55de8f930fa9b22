// MPEG audio (Layers I to III) decoded in the layer with libmpg123's feed
// interface, to 16-bit signed PCM at the stream's own rate and channels.
#include "source.h"

#include <mpg123.h>

#include <mutex>

namespace winmm {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* mh) const { mpg123_delete(mh); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

class MpegSource : public Source {
public:
    explicit MpegSource(Handle mh) : mh_(std::move(mh)) {}

    void Feed(const void* data, size_t size) override {
        if (size == 0) return;
        if (ended_) Confirming(true);
        if (mpg123_feed(mh_.get(), static_cast<const unsigned char*>(data), size) != MPG123_OK) Reset();
    }

    Pull Next(Chunk& chunk) override {
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            int r = mpg123_decode_frame(mh_.get(), &frame, &audio, &bytes);
            if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(mh_.get(), &rate, &channels, &encoding);
                format_ = {SND_PCM_FORMAT_S16, static_cast<unsigned>(channels), static_cast<unsigned>(rate)};
                return Pull::NewFormat;
            }
            if (r == MPG123_OK) {
                size_t frameBytes = 2 * format_.channels;
                if (frameBytes == 0 || bytes < frameBytes) continue;  // trimmed away (gapless)
                chunk = {audio, bytes / frameBytes};
                return Pull::Frames;
            }
            if (r == MPG123_NEED_MORE) return Pull::NeedInput;
            // Broken data the decoder could not step over: start afresh on
            // the next buffer rather than let anything odd through.
            Reset();
            return Pull::NeedInput;
        }
    }

    bool Pending() const override {
        long fill = 0;
        double unused = 0;
        if (mpg123_getstate(mh_.get(), MPG123_BUFFERFILL, &fill, &unused) != MPG123_OK) return false;
        return fill > 0;
    }

    PcmFormat Format() const override { return format_; }

    // A first frame (after the start, or a resync) comes out only once the
    // next frame's header confirms it; at the end of the input there is none,
    // so a stream of one frame would give nothing. Taking the frame on its
    // own header lets it out; the players' readers have confirmed the stream.
    void End() override {
        if (!ended_) Confirming(false);
    }

    void Reset() override {
        if (ended_) Confirming(true);
        mpg123_close(mh_.get());
        mpg123_open_feed(mh_.get());
    }

private:
    // Whether a first frame waits for the next header (libmpg123's read-ahead).
    void Confirming(bool on) {
        mpg123_param(mh_.get(), on ? MPG123_REMOVE_FLAGS : MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0);
        ended_ = !on;
    }

    Handle mh_;
    PcmFormat format_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> MakeMpegSource() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });  // a no-op since 1.27, needed before
    int err = MPG123_OK;
    Handle mh(mpg123_new(nullptr, &err));
    if (!mh) return nullptr;
    // Quiet (chime prints nothing), gapless, and no limit on the junk
    // skipped between frames.
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_param(mh.get(), MPG123_RESYNC_LIMIT, -1, 0);
    mpg123_format_none(mh.get());
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh.get()) != MPG123_OK) return nullptr;
    return std::make_unique<MpegSource>(std::move(mh));
}

}  // namespace winmm
