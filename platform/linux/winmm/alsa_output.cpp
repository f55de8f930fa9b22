// The ALSA output: a nonblocking playback PCM and the count of frames heard.
#include "alsa_output.h"

#include "quiet_stderr.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace winmm {

namespace {

// The buffer the worker keeps full: about half a second, or the nearest
// the device offers; a server behind a plugin renders from it as far ahead
// as it asks (two graph cycles of 8192 frames are 372 ms). The device
// chooses its period near a quarter of it (what the descriptors wait for
// when it is full, and what a server is asked to refill at a time), within
// what it offers. ALSA's own choice, with nothing asked, is no choice for a
// player: the null PCM offers a period of one frame, the PulseAudio plugin
// a buffer of 24 s.
constexpr unsigned kBufferUs = 500000;
constexpr unsigned kPeriods = 4;

// Interleaved frames of the format at its own rate (resampled by ALSA where
// the device cannot take it), in the buffer above, started by the worker.
// Gives the buffer's size that the device chose, and whether it can pause.
int SetParams(snd_pcm_t* pcm, const PcmFormat& format, snd_pcm_uframes_t& bufferFrames, bool& canPause) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err >= 0) err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, format.format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, format.channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, format.rate, 0);
    unsigned buffer = kBufferUs, periods = kPeriods;
    if (err >= 0) err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
    if (err >= 0) err = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr);
    if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
    snd_pcm_uframes_t periodFrames = 0;
    if (err >= 0) err = snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
    if (err >= 0) err = snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr);
    if (err < 0) return err;
    canPause = snd_pcm_hw_params_can_pause(hw) != 0;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(pcm, sw);
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, bufferFrames);
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames);
    if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
    return err;
}

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A quoted string for ALSA's configuration syntax.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void QuietAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(IgnoreAlsaError); });
}

int AlsaOutput::Open(const std::string& name, std::unique_ptr<AlsaOutput>& out) {
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    int err = 0;
    {
        QuietStderr quiet;  // plugins' own libraries print their failures
        err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    if (err < 0) return err;
    try {
        out = std::make_unique<AlsaOutput>(pcm, name);
    } catch (...) {
        snd_pcm_close(pcm);  // not yet owned by anyone
        throw;
    }
    return 0;
}

AlsaOutput::~AlsaOutput() { Close(); }

void AlsaOutput::Close() {
    if (drainer_ && !EndDrain(Duration::zero())) return;  // the drain's thread closes it
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (plugConfig_ != nullptr) snd_config_delete(plugConfig_);
    plugConfig_ = nullptr;
    configured_ = false;
}

// The drain runs on a thread of its own: a nonblocking drain only marks the
// stream draining, and a blocking one cannot be given up on (PulseAudio's
// plugin waits for the server to confirm, for as long as it is frozen).
// Whoever is last, the thread or the owner, closes the PCM.
struct AlsaOutput::Drainer {
    std::mutex mutex;
    std::condition_variable done;
    bool drained = false;
    bool abandoned = false;
    std::thread thread;
};

bool AlsaOutput::BeginDrain(int notify) {
    if (!configured_ || drainer_ || drained_) return false;
    auto drainer = std::make_shared<Drainer>();
    snd_pcm_t* pcm = pcm_;
    snd_config_t* config = plugConfig_;
    try {
        drainer->thread = std::thread([drainer, pcm, config, notify] {
            snd_pcm_nonblock(pcm, 0);
            snd_pcm_drain(pcm);
            snd_pcm_nonblock(pcm, 1);
            std::lock_guard<std::mutex> lock(drainer->mutex);
            drainer->drained = true;
            drainer->done.notify_all();
            if (drainer->abandoned) {
                snd_pcm_close(pcm);
                if (config != nullptr) snd_config_delete(config);
            } else if (notify >= 0) {
                uint64_t one = 1;
                ssize_t n = write(notify, &one, sizeof one);
                (void)n;
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    drainer_ = std::move(drainer);
    return true;
}

bool AlsaOutput::DrainDone() {
    if (!drainer_) return true;
    std::lock_guard<std::mutex> lock(drainer_->mutex);
    return drainer_->drained;
}

bool AlsaOutput::EndDrain(Duration limit) {
    if (!drainer_) return true;
    std::unique_lock<std::mutex> lock(drainer_->mutex);
    if (!drainer_->done.wait_for(lock, limit, [&] { return drainer_->drained; })) {
        // Left to close the PCM itself, whenever the server answers.
        drainer_->abandoned = true;
        lock.unlock();
        drainer_->thread.detach();
        drainer_.reset();
        pcm_ = nullptr;
        plugConfig_ = nullptr;
        configured_ = false;
        return false;
    }
    lock.unlock();
    drainer_->thread.join();
    drainer_.reset();
    NoteDrained(Now());
    return true;
}

void AlsaOutput::Abandon() {
    if (drainer_ && !EndDrain(Duration::zero())) return;  // the drain's thread closes it
    if (pcm_ == nullptr) return;
    snd_pcm_t* pcm = pcm_;
    snd_config_t* config = plugConfig_;
    pcm_ = nullptr;
    plugConfig_ = nullptr;
    configured_ = false;
    try {
        std::thread([pcm, config] {
            snd_pcm_close(pcm);
            if (config != nullptr) snd_config_delete(config);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the PCM is left open rather than waited for.
    }
}

// Opens the same PCM again behind ALSA's plug layer, which converts format,
// rate and channels. The mmap emulation under it lets plug's converters work
// on PCMs that only take plain writes (the PulseAudio plugin). The test
// configurations do not include alsa.conf, so "plug:" is defined here.
int AlsaOutput::Reopen() {
    snd_config_t* top = nullptr;
    int err = snd_config_update_ref(&top);
    if (err < 0) return err;
    snd_config_t* config = nullptr;
    err = snd_config_copy(&config, top);
    snd_config_unref(top);
    if (err < 0) return err;
    std::string text =
        "pcm.chime_plug { type plug slave.pcm { type mmap_emul slave.pcm " + Quoted(name_) + " } }\n";
    snd_input_t* in = nullptr;
    err = snd_input_buffer_open(&in, text.data(), static_cast<ssize_t>(text.size()));
    if (err == 0) {
        err = snd_config_load(config, in);
        snd_input_close(in);
    }
    if (err < 0) {
        snd_config_delete(config);
        return err;
    }
    Close();  // a hardware PCM cannot be opened twice
    snd_pcm_t* pcm = nullptr;
    err = snd_pcm_open_lconf(&pcm, "chime_plug", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, config);
    if (err < 0) {
        snd_config_delete(config);
        return err;
    }
    pcm_ = pcm;
    plugConfig_ = config;
    plugged_ = true;
    return 0;
}

int AlsaOutput::Configure(const PcmFormat& format) {
    if (pcm_ == nullptr) return -ENODEV;
    if (configured_) snd_pcm_drop(pcm_);
    configured_ = false;
    hwPaused_ = false;
    started_ = false;
    ranDry_ = false;
    snd_pcm_uframes_t buffer = 0;
    canPause_ = false;
    int err = SetParams(pcm_, format, buffer, canPause_);
    if (err < 0 && !plugged_) {
        err = Reopen();
        if (err == 0)
            err = SetParams(pcm_, format, buffer, canPause_);
    }
    if (err < 0) return err;
    Configured(format, static_cast<size_t>(snd_pcm_frames_to_bytes(pcm_, 1)), buffer);
    preparedAt_ = Written();
    return 0;
}

// Mends what can be mended: an underrun and a suspend. Anything else means
// the output is gone.
int AlsaOutput::Recover(int err) {
    if (err == -EAGAIN || err == -EINTR) return 0;
    bool lost = false;
    if (err == -ESTRPIPE) {
        int r = snd_pcm_resume(pcm_);
        if (r == -EAGAIN) return 0;  // still resuming: try again later
        if (r == 0) return 0;
        lost = true;  // cannot resume: start over, what was buffered is lost
        err = -EPIPE;
    }
    if (err == -EPIPE) {
        int r = snd_pcm_prepare(pcm_);
        if (r < 0) return r;
        started_ = false;
        preparedAt_ = Written();
        if (lost)
            clock_.Discarded(Now());
        else if (!ranDry_)
            clock_.Underrun(Now());
        ranDry_ = false;
        return 0;
    }
    return err;
}

void AlsaOutput::NoteIfRunning(TimePoint now) {
    if (!started_ && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) NoteStart(now);
}

bool AlsaOutput::SetVolume(Volume volume) {
    if (configured_ && !volume.Full() && !Scalable(format_.format)) return false;
    return Output::SetVolume(volume);
}

long AlsaOutput::Write(const void* data, size_t frames) {
    if (!configured_) return -ENODEV;
    if (!volume_.Full() && frames > 0) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        scaled_.assign(bytes, bytes + frames * frameBytes_);
        Scale(scaled_.data(), frames, format_, volume_);
        data = scaled_.data();
    }
    if (drained_) {
        // More after all: the drained stream starts again.
        int err = snd_pcm_prepare(pcm_);
        if (err < 0) return err;
        Undrain();
        preparedAt_ = Written();
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
        if (n >= 0) {
            TimePoint now = Now();
            clock_.Wrote(static_cast<uint64_t>(n), now);
            NoteIfRunning(now);
            return n;
        }
        if (n == -EAGAIN) return 0;
        int err = Recover(static_cast<int>(n));
        if (err < 0) return err;
    }
    return 0;
}

int AlsaOutput::Measure() {
    if (!configured_) return pcm_ == nullptr ? -ENODEV : 0;
    if (drainer_) return 0;  // the drain's thread has the PCM
    TimePoint now = Now();
    switch (snd_pcm_state(pcm_)) {
    case SND_PCM_STATE_PREPARED:  // not started: nothing heard yet
    case SND_PCM_STATE_PAUSED:
        return 0;
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_DRAINING: {
        // Only asked while running: the PulseAudio plugin fails with EIO
        // before the stream has started.
        NoteIfRunning(now);
        snd_pcm_sframes_t delay = 0;
        int err = snd_pcm_delay(pcm_, &delay);
        if (err < 0) return Recover(err);
        clock_.Delay(delay, now);
        return 0;
    }
    case SND_PCM_STATE_XRUN:
        // Left as it is until there is more to write (the write prepares
        // it again): preparing PulseAudio's plugin makes a new stream on the
        // server and cuts off what the old one still holds.
        if (!ranDry_) clock_.Underrun(now);
        ranDry_ = true;
        return 0;
    case SND_PCM_STATE_SUSPENDED:
        return Recover(-ESTRPIPE);
    case SND_PCM_STATE_DISCONNECTED:
        return -ENODEV;
    case SND_PCM_STATE_SETUP:
        if (drained_) return 0;  // the clock knows what is left
        clock_.Discarded(now);
        return 0;
    default:
        clock_.Discarded(now);
        return 0;
    }
}

int AlsaOutput::Start() {
    if (!configured_ || started_ || snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) return 0;
    if (Written() == preparedAt_) return 0;  // nothing to play
    int err = snd_pcm_start(pcm_);
    if (err < 0) return Recover(err);
    NoteIfRunning(Now());
    return 0;
}

void AlsaOutput::Drop() {
    if (!configured_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    hwPaused_ = false;
    ranDry_ = false;
    preparedAt_ = Written();
    NoteDropped(Now());
}

bool AlsaOutput::PauseStream() {
    if (Draining()) {
        // A drain cannot be paused: the last of the audio plays out, but
        // the time it takes is held back like a pause's.
        bool stop = !clockPaused_;
        clockPaused_ = true;
        return stop;
    }
    if (!configured_ || hwPaused_ || !canPause_) return false;
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_pause(pcm_, 1) != 0) return false;
    hwPaused_ = true;
    return true;
}

bool AlsaOutput::ResumeStream() {
    if (clockPaused_) {
        clockPaused_ = false;
        return true;
    }
    if (!hwPaused_) return true;
    hwPaused_ = false;
    if (snd_pcm_pause(pcm_, 0) >= 0) return true;
    Drop();
    return false;
}

std::string AlsaOutput::Why(bool stalled) const {
    if (!stalled) return {};
    return "the ALSA device \"" + name_ + "\" has played nothing for " + StallLimitWords();
}

void AlsaOutput::AddPollDescriptors(std::vector<pollfd>& fds) {
    if (!configured_) return;
    int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count <= 0) return;
    size_t first = fds.size();
    fds.resize(first + static_cast<size_t>(count));
    int filled = snd_pcm_poll_descriptors(pcm_, &fds[first], static_cast<unsigned>(count));
    fds.resize(first + static_cast<size_t>(filled > 0 ? filled : 0));
}

bool AlsaOutput::Ready(pollfd* fds, unsigned count) {
    if (!configured_ || count == 0) return false;
    unsigned short revents = 0;
    if (snd_pcm_poll_descriptors_revents(pcm_, fds, count, &revents) < 0) return true;  // let the write tell
    return (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

bool AlsaOutput::Sleep(std::vector<pollfd>& fds, bool room, std::optional<TimePoint> until) {
    const size_t own = fds.size();
    if (room) AddPollDescriptors(fds);
    timespec timeout{};
    std::optional<Duration> left = Left(until);
    if (left) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    for (pollfd& p : fds) p.revents = 0;
    int ready = ppoll(fds.data(), fds.size(), left ? &timeout : nullptr, nullptr);
    bool woke = false;
    if (ready > 0 && fds.size() > own) {
        // The PCM's own reading of its descriptors also clears what its
        // plugin signalled; whether it has room, the next write finds out.
        for (size_t i = own; i < fds.size(); i++) woke = woke || fds[i].revents != 0;
        Ready(&fds[own], static_cast<unsigned>(fds.size() - own));
    }
    fds.resize(own);
    return woke;
}

}  // namespace winmm
