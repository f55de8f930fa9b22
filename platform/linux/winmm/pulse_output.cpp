// The sound server's output: one playback stream, written to as buffers
// come, its timing the server's.
#include "pulse_output.h"

#include "stream_names.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/timeval.h>

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>

namespace winmm {

namespace {

using std::chrono::milliseconds;

// Timing older than this is refreshed when the worker asks for it; between
// updates libpulse interpolates it on the stream's rate. A server that has
// not answered an update for the stall limit is taken for frozen.
constexpr milliseconds kFresh{1000};

struct FormatPair {
    snd_pcm_format_t alsa;
    pa_sample_format_t pulse;
};

const FormatPair kFormats[] = {
    {SND_PCM_FORMAT_U8, PA_SAMPLE_U8},
    {SND_PCM_FORMAT_S16_LE, PA_SAMPLE_S16LE},
    {SND_PCM_FORMAT_S24_3LE, PA_SAMPLE_S24LE},
    {SND_PCM_FORMAT_S24_LE, PA_SAMPLE_S24_32LE},
    {SND_PCM_FORMAT_S32_LE, PA_SAMPLE_S32LE},
    {SND_PCM_FORMAT_FLOAT_LE, PA_SAMPLE_FLOAT32LE},
    {SND_PCM_FORMAT_A_LAW, PA_SAMPLE_ALAW},
    {SND_PCM_FORMAT_MU_LAW, PA_SAMPLE_ULAW},
};

bool SampleSpec(const PcmFormat& format, pa_sample_spec& spec) {
    spec.format = PA_SAMPLE_INVALID;
    for (const FormatPair& pair : kFormats)
        if (pair.alsa == format.format) spec.format = pair.pulse;
    spec.channels = static_cast<uint8_t>(std::min(format.channels, 255u));
    spec.rate = format.rate;
    return format.channels <= PA_CHANNELS_MAX && pa_sample_spec_valid(&spec) != 0;
}

void Unref(pa_operation* op) {
    if (op != nullptr) pa_operation_unref(op);
}

// How old the stream's timing info is.
Clock::duration Age(const pa_timing_info* info) {
    if (info == nullptr) return Clock::duration::max();
    timeval now{};
    gettimeofday(&now, nullptr);
    return std::chrono::microseconds(pa_timeval_diff(&now, &info->timestamp));
}

// The stream's volume on the server: each channel's gain as its own
// volume, on the server's cubic scale.
pa_cvolume StreamVolume(const Volume& volume, unsigned channels) {
    pa_cvolume cv{};
    cv.channels = static_cast<uint8_t>(channels);
    for (unsigned i = 0; i < channels && i < PA_CHANNELS_MAX; i++)
        cv.values[i] = pa_sw_volume_from_linear(volume.Gain(i, channels));
    return cv;
}

// The mixer names the stream by its file, as other players do.
pa_proplist* StreamProperties() {
    pa_proplist* props = pa_proplist_new();
    if (props == nullptr) return nullptr;
    const MediaNames names = CurrentMediaNames();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, names.name.empty() ? "chime" : names.name.c_str());
    if (!names.filename.empty()) pa_proplist_sets(props, PA_PROP_MEDIA_FILENAME, names.filename.c_str());
    return props;
}

}  // namespace

bool PulseTakes(const PcmFormat& format) {
    pa_sample_spec spec{};
    return SampleSpec(format, spec);
}

PulseOutput::PulseOutput(std::unique_ptr<PulseServer> server, std::string sink)
    : server_(std::move(server)), sink_(std::move(sink)) {}

PulseOutput::~PulseOutput() { CloseStream(); }

void PulseOutput::CloseStream() {
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    configured_ = false;
}

void PulseOutput::OnState(pa_stream* stream, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        out->streamFailed_ = true;
        out->error_ = pa_context_errno(pa_stream_get_context(stream));
    }
    out->woke_ = true;
}

void PulseOutput::OnRequest(pa_stream*, size_t, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (out->wantsRoom_) out->woke_ = true;
    out->wantsRoom_ = false;
}

void PulseOutput::OnDrained(pa_stream*, int success, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    // A drain that failed ended with the stream; the failure says so.
    out->drained_ = success != 0;
    out->woke_ = true;
}

// Fresh timing is news for the worker: after a freeze it says that the end
// comes later than the old timing promised.
void PulseOutput::OnTiming(pa_stream*, int, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->timingAsked_ = false;
    if (out->Playing()) out->woke_ = true;
}

bool PulseOutput::Playing() const { return configured_ && started_ && !corked_ && !drained_; }

int PulseOutput::Configure(const PcmFormat& format) {
    CloseStream();
    started_ = false;
    draining_ = drained_ = corked_ = false;
    pa_sample_spec spec{};
    if (!SampleSpec(format, spec)) return -EINVAL;
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    pa_context* context = server_->Context();
    pa_proplist* props = StreamProperties();
    if (props == nullptr) return -ENOMEM;
    stream_ = pa_stream_new_with_proplist(context, nullptr, &spec, &map, props);
    pa_proplist_free(props);
    if (stream_ == nullptr) return -ENOMEM;
    pa_stream_set_state_callback(stream_, OnState, this);
    pa_stream_set_write_callback(stream_, OnRequest, this);
    const size_t frameBytes = pa_frame_size(&spec);
    // The server sizes the stream's buffer, its start and its refills: a
    // one-shot player has no latency of its own to ask for, and a sink that
    // renders far ahead asks for as much as it renders.
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    // A sink chosen by name stays that sink: when it goes, so does the
    // stream (the server would otherwise move it to another). The default
    // follows the server's.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | (sink_.empty() ? 0 : PA_STREAM_DONT_MOVE));
    streamFailed_ = false;
    error_ = 0;
    // A volume asked for before the stream existed is its volume from the
    // start; without one the server chooses (it may restore the last).
    const pa_cvolume volume = StreamVolume(volume_, spec.channels);
    if (pa_stream_connect_playback(stream_, sink_.empty() ? nullptr : sink_.c_str(), &attr, flags,
                                   volumeSet_ ? &volume : nullptr, nullptr) < 0) {
        error_ = pa_context_errno(context);
        streamFailed_ = true;
    } else {
        pa_stream* s = stream_;
        bool ready = server_->RunUntil(
            [this, s] { return streamFailed_ || pa_stream_get_state(s) == PA_STREAM_READY; },
            Clock::now() + kStallLimit);
        if (!ready && !streamFailed_) {
            streamFailed_ = true;
            error_ = server_->Up() ? PA_ERR_TIMEOUT : pa_context_errno(context);
        }
    }
    if (streamFailed_) {
        int err = error_;
        CloseStream();
        streamFailed_ = true;
        error_ = err;
        if (err == PA_ERR_NOENTITY) return -ENOENT;
        if (err == PA_ERR_NOTSUPPORTED || err == PA_ERR_INVALID) return -EINVAL;
        return -EIO;
    }
    streamFailed_ = false;
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
    const uint32_t tlength = got != nullptr ? got->tlength : attr.tlength;
    const uint32_t prebuf = got != nullptr ? got->prebuf : attr.prebuf;
    Configured(format, frameBytes, tlength / frameBytes);
    prebufFrames_ = Frames(prebuf);
    return 0;
}

bool PulseOutput::SetVolume(Volume volume) {
    Output::SetVolume(volume);
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return true;  // set when it is made
    struct Answer {
        bool given = false;
        bool success = false;
    } answer;
    const pa_cvolume cv = StreamVolume(volume_, format_.channels);
    pa_operation* op = pa_context_set_sink_input_volume(
        server_->Context(), pa_stream_get_index(stream_), &cv,
        [](pa_context*, int success, void* self) {
            auto* a = static_cast<Answer*>(self);
            a->given = true;
            a->success = success != 0;
        },
        &answer);
    if (op == nullptr) return false;
    server_->RunUntil([&answer] { return answer.given; }, Clock::now() + kStallLimit);
    // Unanswered, it must not call back into this frame later.
    if (!answer.given) pa_operation_cancel(op);
    pa_operation_unref(op);
    return answer.success;
}

bool PulseOutput::Failed() const { return streamFailed_ || !server_ || !server_->Up() || Frozen(); }

bool PulseOutput::Frozen() const { return timingAsked_ && Clock::now() - askedAt_ >= kStallLimit; }

std::string PulseOutput::Why(bool stalled) const {
    std::string server = server_ ? server_->Name() : "the sound server";
    const std::string frozen = "the sound server " + server + " has not answered for " + StallLimitWords();
    if (!streamFailed_ && server_ && server_->Up() && Frozen()) return frozen;
    // No progress, the connection up: only a server that leaves a question
    // unanswered has stopped answering; one that answers has stopped playing.
    if (stalled && !Failed())
        return timingAsked_ ? "the sound server " + server + " has stopped answering"
                            : "the sound server " + server + " answers, but has played nothing for " + StallLimitWords();
    if (server_ && !server_->Up()) return "the sound server " + server + " has gone away (" + server_->Reason() + ")";
    if (error_ == PA_ERR_NOENTITY) {
        const char* steered = std::getenv("PULSE_SINK");
        const std::string sink = sink_.empty() && steered != nullptr ? steered : sink_;
        return "the sound server " + server + " has no sink \"" + sink + "\"" +
               (sink_.empty() ? ", which PULSE_SINK names" : "");
    }
    if (error_ == PA_ERR_KILLED)
        return sink_.empty() ? "the sound server " + server + " stopped the stream (its sink went away)"
                             : "the sink \"" + sink_ + "\" went away from the sound server " + server;
    if (error_ == PA_ERR_TIMEOUT) return frozen;
    if (error_ != 0) return "the sound server " + server + " failed: " + pa_strerror(error_);
    return {};
}

long PulseOutput::Write(const void* data, size_t frames) {
    if (!configured_ || Failed()) return -EIO;
    // More after all: a drained stream plays again once refilled.
    Undrain();
    size_t room = pa_stream_writable_size(stream_);
    if (room == static_cast<size_t>(-1)) return -EIO;
    size_t n = std::min(frames, room / frameBytes_);
    if (n == 0) {
        wantsRoom_ = true;
        return 0;
    }
    if (pa_stream_write(stream_, data, n * frameBytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return -EIO;
    TimePoint now = Clock::now();
    clock_.Wrote(n, now);
    if (Written() >= prebufFrames_) NoteStart(now);
    return static_cast<long>(n);
}

// libpulse counts the stream's time from zero once the sink has read from
// it, less the sink's latency; before the sink has played as much as its
// latency, the time stays at zero and the latency it gives falls short by
// the rest. A sink that renders far ahead (a stock null sink: 2 s) plays
// the first frames of a new stream that much later: it must be waited for.
pa_usec_t PulseOutput::NotYetPlaying() const {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info == nullptr || info->read_index_corrupt || info->read_index < 0) return 0;
    const pa_usec_t read = pa_bytes_to_usec(static_cast<uint64_t>(info->read_index), pa_stream_get_sample_spec(stream_));
    const pa_usec_t played = read + info->transport_usec;
    if (info->sink_usec <= played) return 0;
    pa_usec_t left = info->sink_usec - played;
    if (info->playing) {
        auto since = std::chrono::duration_cast<std::chrono::microseconds>(Age(info)).count();
        left = static_cast<pa_usec_t>(since) >= left ? 0 : left - static_cast<pa_usec_t>(since);
    }
    return left;
}

void PulseOutput::Refresh(bool now) {
    if (timingAsked_ || (!now && Age(pa_stream_get_timing_info(stream_)) < kFresh)) return;
    pa_operation* op = pa_stream_update_timing_info(stream_, OnTiming, this);
    if (op == nullptr) return;
    timingAsked_ = true;
    askedAt_ = Clock::now();
    pa_operation_unref(op);
}

// The stream's latency, interpolated from the server's last timing report:
// what is written and not yet heard.
int PulseOutput::Measure() {
    if (!configured_) return stream_ == nullptr && streamFailed_ ? -EIO : 0;
    if (Failed()) return -EIO;
    // After the drain the server's word is final: a later report would only
    // show the sink's own latency again.
    if (drained_) return 0;
    Refresh(false);
    if (!started_ || corked_) return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) {
        // No report yet, or none that still holds (a flush voids it).
        Refresh(true);
        return 0;
    }
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    if (negative) latency = 0;
    latency += NotYetPlaying();
    clock_.Delay(static_cast<int64_t>(pa_usec_to_bytes(latency, spec) / frameBytes_), Clock::now());
    return 0;
}

int PulseOutput::Start() {
    if (!configured_ || started_ || drained_ || Written() == 0) return 0;  // nothing new to play
    if (Failed()) return -EIO;
    Unref(pa_stream_trigger(stream_, nullptr, nullptr));
    NoteStart(Clock::now());
    return 0;
}

void PulseOutput::Drop() {
    if (!configured_ || Failed()) return;
    Unref(pa_stream_flush(stream_, nullptr, nullptr));
    NoteDropped(Clock::now());
}

bool PulseOutput::PauseStream() {
    if (!configured_ || corked_ || Failed()) return false;
    Unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
    corked_ = true;
    return true;
}

bool PulseOutput::ResumeStream() {
    if (!corked_) return false;
    corked_ = false;
    if (!Failed()) Unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    return true;
}

bool PulseOutput::BeginDrain(int) {
    if (!configured_ || draining_ || drained_ || Failed()) return false;
    pa_operation* op = pa_stream_drain(stream_, OnDrained, this);
    if (op == nullptr) return false;
    pa_operation_unref(op);
    draining_ = true;
    return true;
}

bool PulseOutput::EndDrain(Duration limit) {
    if (!draining_) return true;
    if (!drained_) server_->RunUntil([this] { return drained_ || streamFailed_; }, Clock::now() + limit);
    if (!drained_) {
        Abandon();
        return false;
    }
    draining_ = false;
    NoteDrained(Clock::now());
    return true;
}

void PulseOutput::Close() {
    CloseStream();
    server_.reset();
}

// Nothing here waits for the server: the stream and the connection go with
// the socket.
void PulseOutput::Abandon() {
    CloseStream();
    draining_ = false;
    server_.reset();
}

bool PulseOutput::Sleep(std::vector<pollfd>& fds, bool room, std::optional<TimePoint> until) {
    if (!server_) {
        // Given up: only the caller's descriptors are left.
        std::optional<Duration> left = Left(until);
        int ms = left ? static_cast<int>(std::chrono::ceil<milliseconds>(*left).count()) : -1;
        poll(fds.data(), fds.size(), ms);
        return false;
    }
    woke_ = false;
    if (!room) wantsRoom_ = false;
    for (;;) {
        // While it plays, the timing is refreshed every kFresh whatever the
        // worker waits for, and a server that leaves it unanswered is
        // noticed when it has been frozen for the stall limit.
        if (Playing()) Refresh(false);
        std::optional<TimePoint> next = until;
        auto sooner = [&next](TimePoint t) { next = next ? std::min(*next, t) : t; };
        if (timingAsked_) sooner(askedAt_ + kStallLimit);
        else if (Playing())
            if (auto age = Age(pa_stream_get_timing_info(stream_)); age < kFresh) sooner(Clock::now() + (kFresh - age));
        std::optional<Duration> timeout = Left(next);
        if (until && *until <= Clock::now()) return woke_;
        if (server_->Iterate(fds, timeout) < 0) return true;
        bool theirs = std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; });
        if (woke_ || theirs || Failed()) return woke_ || Failed();
        // Timing replies, refill requests the worker does not wait for: the
        // loop has handled them, the worker need not wake.
    }
}

}  // namespace winmm
