// Whole Ogg Vorbis, Ogg Opus and FLAC streams decoded in the layer with
// libsndfile at the stream's own rate and channels: FLAC to its own samples
// exactly (16-bit, or 32-bit for deeper streams), Vorbis and Opus from their
// float output to 16-bit.
//
// libsndfile pulls its input through callbacks while the device pushes
// buffers in, so the decoding runs on a thread of the source's own whose
// read callback waits until the next buffer comes. Next() waits until that
// thread has frames or waits for input itself: what reaches the device does
// not depend on the thread's timing.
//
// The "file" libsndfile reads looks endless, and seeking where the bytes
// have not come yet fails: libsndfile's look for the last Ogg page (for the
// stream's length) then finds nothing, and it plays to the stream's end.
// That end is the Ogg page marked last, or FLAC's sample count; past it
// the next bytes begin a new stream (a file played again).
#include "sndfile_library.h"
#include "source.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace winmm {

namespace {

// Frames asked of libsndfile at a time. Each read is a handoff between the
// worker and the decoding thread, so larger reads take fewer context
// switches and less CPU (what 1024 and 4096 cost: bench/RESULTS.md).
constexpr sf_count_t kFramesPerRead = 4096;
// Reads this short are header fields, which libsndfile takes only whole;
// longer ones get what there is, so that a stream of few bytes a second is
// not held up for a whole read's worth.
constexpr size_t kWholeRead = 64;
constexpr sf_count_t kEndless = INT64_MAX / 4;
// Bytes kept behind the read position once the stream is open, in case a
// read-ahead is given back; dropped in steps of this size.
constexpr uint64_t kKeepBehind = 64 * 1024;

enum class Sample { S16, S32, Float };

// ALSA's surround PCMs take FL FR RL RR FC LFE (then SL SR); output channel
// i takes the stream's channel order[i]. FLAC keeps WAVE's order (FL FR FC
// LFE BL BR, then SL SR), Vorbis and Opus their own (FL FC FR RL RR LFE;
// FL FC FR SL SR RL RR LFE). Other counts have no order to match.
std::vector<size_t> ChannelOrder(bool ogg, int channels) {
    if (channels == 6) return ogg ? std::vector<size_t>{0, 2, 3, 4, 1, 5} : std::vector<size_t>{0, 1, 4, 5, 2, 3};
    if (channels == 8)
        return ogg ? std::vector<size_t>{0, 2, 5, 6, 1, 7, 3, 4} : std::vector<size_t>{0, 1, 4, 5, 2, 3, 6, 7};
    return {};
}

template <typename T>
void Reorder(T* frames, size_t count, const std::vector<size_t>& order) {
    T frame[8];
    const size_t channels = order.size();
    for (size_t f = 0; f < count; f++, frames += channels) {
        std::copy(frames, frames + channels, frame);
        for (size_t c = 0; c < channels; c++) frames[c] = frame[order[c]];
    }
}

class StreamSource : public Source {
public:
    StreamSource(const Sndfile& sf, WORD tag, const PcmFormat& guess)
        : sf_(sf), ogg_(tag != WAVE_FORMAT_FLAC), format_(guess) {
        worker_ = std::thread([this] { Run(); });
    }

    ~StreamSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    void Feed(const void* data, size_t size) override {
        if (size == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* p = static_cast<const unsigned char*>(data);
        in_.insert(in_.end(), p, p + size);
        fed_ += size;
        if (ogg_) ScanPages();
        if (state_ == State::Starved || state_ == State::Idle) state_ = State::Working;
        changed_.notify_all();
    }

    Pull Next(Chunk& chunk) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_) {
            // The last chunk has been written: the thread may reuse its memory.
            taken_ = false;
            state_ = State::Working;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return state_ != State::Working; });
        if (state_ != State::HasFrames) return Pull::NeedInput;
        if (!announced_) {
            announced_ = true;
            return Pull::NewFormat;
        }
        chunk = {out_.data(), frames_};
        taken_ = true;
        return Pull::Frames;
    }

    bool Pending() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ != State::Idle;
    }

    bool Copies() const override { return true; }

    PcmFormat Format() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return format_;
    }

    // End() is not passed on: libsndfile takes an end of its input as the
    // end for good (libFLAC and its Ogg reader alike), and the device says
    // it whenever its queue runs dry, which a slow writer makes happen in
    // the middle of a stream. The streams say where they end themselves.

    void Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_++;
        in_.clear();
        base_ = start_ = scan_ = fed_;
        scanning_ = true;
        lasts_.clear();
        taken_ = false;
        if (state_ != State::Idle) state_ = State::Working;
        changed_.notify_all();
    }

private:
    enum class State {
        Idle,       // no stream begun: waiting for bytes
        Working,    // the thread decodes
        HasFrames,  // frames_ frames in out_
        Starved,    // the thread waits for input
    };

    // The decoding thread: one libsndfile handle per stream.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || state_ == State::Working; });
            if (quit_) return;
            if (fed_ <= start_) {
                state_ = State::Idle;
                changed_.notify_all();
                continue;
            }
            Decode(lock);
            if (quit_) return;
            Drop(std::min(start_, scanning_ ? scan_ : start_));
            state_ = fed_ > start_ ? State::Working : State::Idle;
            changed_.notify_all();
        }
    }

    // One stream, from start_, until its end or a reset.
    void Decode(std::unique_lock<std::mutex>& lock) {
        const uint64_t generation = handleGeneration_ = generation_;
        at_ = start_;
        while (!lasts_.empty() && lasts_.front() <= start_) lasts_.pop_front();  // of streams passed over
        opened_ = false;
        SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
        SF_INFO info{};
        lock.unlock();
        SndfileHandle file(sf_.open_virtual(&io, SFM_READ, &info, this), SndfileClose{&sf_});
        lock.lock();
        if (generation != generation_ || quit_) return Close(lock, std::move(file));
        if (!file || info.channels <= 0 || info.samplerate <= 0) {
            // Nothing libsndfile can decode: what has come is passed over.
            start_ = fed_;
            return Close(lock, std::move(file));
        }
        opened_ = true;
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        if (subtype == SF_FORMAT_OPUS) {
            // Opus decodes at any of its rates; libsndfile picks the one the
            // encoder was given, the system's decoders give 48 kHz.
            int rate = 48000;
            lock.unlock();
            if (sf_.command(file.get(), SFC_SET_ORIGINAL_SAMPLERATE, &rate, sizeof rate) == SF_TRUE)
                info.samplerate = rate;
            lock.lock();
        }
        const Sample sample = ogg_ ? Sample::Float : subtype == SF_FORMAT_PCM_24 ? Sample::S32 : Sample::S16;
        const PcmFormat format{sample == Sample::S32 ? SND_PCM_FORMAT_S32 : SND_PCM_FORMAT_S16,
                               static_cast<unsigned>(info.channels), static_cast<unsigned>(info.samplerate)};
        if (format != format_ || !announced_) {
            format_ = format;
            announced_ = false;
        }
        const size_t channels = format.channels;
        const std::vector<size_t> order = ChannelOrder(ogg_, info.channels);
        const sf_count_t total = info.frames;  // kEndless-like when not stated
        sf_count_t read = 0;
        std::vector<float> floats;
        for (;;) {
            sf_count_t want = kFramesPerRead;
            if (!ogg_ && total > 0 && total < SF_COUNT_MAX) want = std::min(want, total - read);
            sf_count_t got = 0;
            if (want > 0) {
                out_.resize(static_cast<size_t>(want) * channels * (sample == Sample::S32 ? 4 : 2));
                lock.unlock();
                if (sample == Sample::S16) {
                    got = sf_.readf_short(file.get(), reinterpret_cast<short*>(out_.data()), want);
                } else if (sample == Sample::S32) {
                    got = sf_.readf_int(file.get(), reinterpret_cast<int*>(out_.data()), want);
                } else {
                    floats.resize(static_cast<size_t>(want) * channels);
                    got = sf_.readf_float(file.get(), floats.data(), want);
                    const size_t samples = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * channels;
                    ToS16(floats.data(), reinterpret_cast<int16_t*>(out_.data()), samples);
                }
                lock.lock();
            }
            if (generation != generation_ || quit_) return Close(lock, std::move(file));
            if (got <= 0) {
                // Before the end, libsndfile has given up on broken data:
                // what has come is passed over, as for a stream it cannot
                // open, and a stream may begin in what comes next.
                start_ = want > 0 && !AtEnd() ? fed_ : NextStart();
                return Close(lock, std::move(file));
            }
            read += got;
            frames_ = static_cast<size_t>(got);
            if (!order.empty() && sample == Sample::S32)
                Reorder(reinterpret_cast<int32_t*>(out_.data()), frames_, order);
            else if (!order.empty())
                Reorder(reinterpret_cast<int16_t*>(out_.data()), frames_, order);
            state_ = State::HasFrames;
            changed_.notify_all();
            changed_.wait(lock, [&] { return quit_ || generation != generation_ || state_ != State::HasFrames; });
            if (generation != generation_ || quit_) return Close(lock, std::move(file));
            Trim();
        }
    }

    void Close(std::unique_lock<std::mutex>& lock, SndfileHandle file) {
        handleGeneration_ = ~uint64_t{0};
        lock.unlock();
        file.reset();
        lock.lock();
    }

    // Vorbis and Opus overshoot full scale a little: clipped, not wrapped.
    static void ToS16(const float* in, int16_t* out, size_t samples) {
        for (size_t i = 0; i < samples; i++)
            out[i] = static_cast<int16_t>(std::clamp(std::lrint(in[i] * 32768.0f), -32768L, 32767L));
    }

    // The Ogg page marked last of the stream being decoded, once it has come.
    bool LastPageKnown() const { return !lasts_.empty(); }

    // The stream has ended: an Ogg stream past its last page, FLAC when
    // libsndfile says so.
    bool AtEnd() const { return !ogg_ || (LastPageKnown() && at_ >= lasts_.front()); }

    uint64_t NextStart() {
        if (ogg_ && LastPageKnown()) {
            uint64_t end = lasts_.front();
            lasts_.pop_front();
            return end;
        }
        if (!ogg_) {
            // libFLAC reads ahead: the next stream is where the next "fLaC" is.
            for (uint64_t p = std::max(base_, start_ + 4); p + 4 <= fed_; p++)
                if (std::memcmp(&in_[p - base_], "fLaC", 4) == 0) return p;
        }
        return fed_;
    }

    // Notes where each Ogg page marked last ends, as the bytes come: a page
    // is "OggS", version, flags (4: last), granule, serial, sequence, CRC,
    // its segment count and their sizes. Stops at anything that is not a
    // page; such a stream then ends where the input does.
    void ScanPages() {
        while (scanning_ && fed_ >= scan_ + 27) {
            const unsigned char* page = &in_[scan_ - base_];
            if (std::memcmp(page, "OggS", 4) != 0) {
                scanning_ = false;
                break;
            }
            const size_t segments = page[26];
            if (fed_ < scan_ + 27 + segments) break;
            uint64_t length = 27 + segments;
            for (size_t i = 0; i < segments; i++) length += page[27 + i];
            if (page[5] & 4) lasts_.push_back(scan_ + length);
            scan_ += length;
        }
    }

    // Drops the bytes well behind both readers, once the stream is open.
    void Trim() {
        const uint64_t keep = std::min(at_, scanning_ ? scan_ : at_);
        if (opened_ && keep >= base_ + 2 * kKeepBehind) Drop(keep - kKeepBehind);
    }

    // Forgets the bytes before Position.
    void Drop(uint64_t position) {
        if (position <= base_) return;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(position - base_));
        base_ = position;
    }

    // The virtual file, on the decoding thread: the stream from start_,
    // positions relative to it.
    static sf_count_t Length(void*) { return kEndless; }
    static sf_count_t Tell(void* self) {
        auto* s = static_cast<StreamSource*>(self);
        std::lock_guard<std::mutex> lock(s->mutex_);
        return static_cast<sf_count_t>(s->at_ - s->start_);
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* s = static_cast<StreamSource*>(self);
        std::lock_guard<std::mutex> lock(s->mutex_);
        const sf_count_t from = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? static_cast<sf_count_t>(s->at_ - s->start_)
                                                     : kEndless;
        const sf_count_t to = from + offset;
        const uint64_t at = s->start_ + static_cast<uint64_t>(std::max<sf_count_t>(to, 0));
        if (to < 0 || at < s->base_ || at > s->fed_) return -1;
        s->at_ = at;
        return to;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* self) {
        auto* s = static_cast<StreamSource*>(self);
        std::unique_lock<std::mutex> lock(s->mutex_);
        if (count <= 0) return 0;
        const size_t want = static_cast<size_t>(count);
        for (;;) {
            if (s->quit_ || s->handleGeneration_ != s->generation_) return 0;
            const bool lastKnown = s->ogg_ && s->LastPageKnown();
            const uint64_t end = lastKnown ? std::min(s->fed_, s->lasts_.front()) : s->fed_;
            const size_t have = end > s->at_ ? static_cast<size_t>(end - s->at_) : 0;
            const bool final = lastKnown && s->fed_ >= s->lasts_.front();
            if (have >= (want <= kWholeRead ? want : 1) || (have > 0 && final)) {
                const size_t n = std::min(have, want);
                std::memcpy(out, &s->in_[s->at_ - s->base_], n);
                s->at_ += n;
                return static_cast<sf_count_t>(n);
            }
            if (final) return 0;
            s->state_ = State::Starved;
            s->changed_.notify_all();
            const uint64_t generation = s->generation_;
            s->changed_.wait(lock, [&] {
                return s->quit_ || s->generation_ != generation || s->state_ != State::Starved;
            });
        }
    }

    const Sndfile& sf_;
    const bool ogg_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    PcmFormat format_;
    bool announced_ = false;  // Next has given NewFormat for format_
    bool taken_ = false;      // Next has given out_ and it may still be written from
    bool quit_ = false;
    uint64_t generation_ = 0;                      // counts resets
    uint64_t handleGeneration_ = ~uint64_t{0};     // of the handle open, if any
    bool opened_ = false;
    std::vector<unsigned char> in_;  // the bytes from base_ to fed_
    uint64_t base_ = 0, fed_ = 0;    // positions in all the bytes ever fed
    uint64_t start_ = 0;             // where the stream being decoded begins
    uint64_t at_ = 0;                // where libsndfile reads next
    uint64_t scan_ = 0;              // the next Ogg page's start
    bool scanning_ = true;
    std::deque<uint64_t> lasts_;     // the ends of the pages marked last, not yet reached
    std::vector<unsigned char> out_;  // frames_ decoded frames
    size_t frames_ = 0;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<Source> MakeStreamSource(const WAVEFORMATEX* wfx, const PcmFormat& guess) {
    const Sndfile* sf = SndfileLibrary();
    if (sf == nullptr) return nullptr;
    return std::make_unique<StreamSource>(*sf, wfx->wFormatTag, guess);
}

}  // namespace winmm
