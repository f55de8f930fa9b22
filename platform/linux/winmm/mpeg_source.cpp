// MPEG audio (Layers I to III) decoded in the layer with libmpg123's feed
// interface, to 16-bit signed PCM at the stream's own rate and channels.
#include "source.h"

#include <mpg123.h>

#include <mutex>

namespace winmm {

namespace {

// A stream of one frame is at most this long: the largest frame is 5760
// bytes (free format at 640 kbit/s and 8 kHz).
constexpr size_t kOneFrameMost = 8192;

struct HandleDeleter {
    void operator()(mpg123_handle* mh) const { mpg123_delete(mh); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

class MpegSource : public Source {
public:
    explicit MpegSource(Handle mh) : mh_(std::move(mh)) {}

    void Feed(const void* data, size_t size) override {
        if (size == 0) return;
        Unconfirmed(false);
        fed_ += size;
        if (mpg123_feed(mh_.get(), static_cast<const unsigned char*>(data), size) != MPG123_OK) Reset();
    }

    Pull Next(Chunk& chunk) override {
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            int r = mpg123_decode_frame(mh_.get(), &frame, &audio, &bytes);
            // The frame let out at the end, or none: what follows is
            // confirmed as usual again.
            if (r != MPG123_NEW_FORMAT) Unconfirmed(false);
            if (r == MPG123_OK) decoded_ = true;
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

    // The first frame comes out only once the next frame's header confirms
    // it, and a stream of one frame has none: at the end of such a stream
    // (no frame decoded, no more than a frame's bytes fed) its frame is
    // taken on its own header, as the players' readers take a frame that
    // the input ends with. Only that one decode goes unconfirmed: junk that
    // merely holds a sync is never let out this way.
    void End() override {
        if (!decoded_ && fed_ <= kOneFrameMost) Unconfirmed(true);
    }

    void Reset() override {
        Unconfirmed(false);
        mpg123_close(mh_.get());
        mpg123_open_feed(mh_.get());
        fed_ = 0;
        decoded_ = false;
    }

private:
    // Whether libmpg123 takes a first frame without looking ahead for the next header.
    void Unconfirmed(bool on) {
        if (on == unconfirmed_) return;
        mpg123_param(mh_.get(), on ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_NO_READAHEAD, 0);
        unconfirmed_ = on;
    }

    Handle mh_;
    PcmFormat format_;
    size_t fed_ = 0;         // since the stream was opened
    bool decoded_ = false;   // a frame has come out since
    bool unconfirmed_ = false;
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
