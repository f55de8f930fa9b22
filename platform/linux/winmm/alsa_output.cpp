// The ALSA output: a nonblocking playback PCM and the count of frames heard.
#include "alsa_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace winmm {

namespace {

// About 80 ms of buffer in periods of 20 ms: done notifications follow what
// was heard, and eleven buffers of 1/64 s keep it fed.
constexpr unsigned kLatencyUs = 80000;

void Silent(const char*, int, const char*, int, const char*, ...) {}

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
    std::call_once(once, [] { snd_lib_error_set_handler(Silent); });
}

int AlsaOutput::Open(const std::string& name, std::unique_ptr<AlsaOutput>& out) {
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) return err;
    out = std::make_unique<AlsaOutput>(pcm, name);
    return 0;
}

AlsaOutput::~AlsaOutput() { Close(); }

void AlsaOutput::Close() {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (plugConfig_ != nullptr) snd_config_delete(plugConfig_);
    plugConfig_ = nullptr;
    configured_ = false;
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
    int err = snd_pcm_set_params(pcm_, format.format, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.rate,
                                 1, kLatencyUs);
    if (err < 0 && !plugged_) {
        err = Reopen();
        if (err == 0)
            err = snd_pcm_set_params(pcm_, format.format, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                                     format.rate, 1, kLatencyUs);
    }
    if (err < 0) return err;
    snd_pcm_hw_params_t* hw = nullptr;
    canPause_ = false;
    if (snd_pcm_hw_params_malloc(&hw) == 0) {
        if (snd_pcm_hw_params_current(pcm_, hw) == 0) canPause_ = snd_pcm_hw_params_can_pause(hw) != 0;
        snd_pcm_hw_params_free(hw);
    }
    frameBytes_ = static_cast<size_t>(snd_pcm_frames_to_bytes(pcm_, 1));
    format_ = format;
    configured_ = true;
    realTime_ = false;
    Prepared(Discarded);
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
        Prepared(lost ? Discarded : Underrun);
        return 0;
    }
    return err;
}

uint64_t AlsaOutput::RunBound(Clock::time_point now) const {
    double seconds = ranFor_ + (running_ ? std::chrono::duration<double>(now - runningSince_).count() : 0.0);
    return preparedAt_ + static_cast<uint64_t>(seconds * format_.rate);
}

// An underrun means that everything written has left the buffer; on a PCM
// that plays in real time the last of it is still being heard (the
// PulseAudio plugin reports the underrun before the server has played it),
// so it counts as heard as time passes, not at once.
void AlsaOutput::Prepared(Why why) {
    auto now = Clock::now();
    uint64_t heard = why == Underrun && realTime_ ? std::min(written_, RunBound(now)) : written_;
    played_ = std::max(played_, heard);
    tailFrom_ = played_;
    tailTo_ = written_;
    tailSince_ = now;
    preparedAt_ = written_;
    running_ = false;
    ranFor_ = 0;
}

void AlsaOutput::AdvanceTail(Clock::time_point now) {
    if (tailTo_ <= played_) return;
    double seconds = std::chrono::duration<double>(now - tailSince_).count();
    played_ = std::max(played_, std::min(tailTo_, tailFrom_ + static_cast<uint64_t>(seconds * format_.rate)));
}

snd_pcm_sframes_t AlsaOutput::Write(const void* data, snd_pcm_uframes_t frames) {
    if (!configured_) return -ENODEV;
    for (int attempt = 0; attempt < 2; attempt++) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
        if (n >= 0) {
            written_ += static_cast<uint64_t>(n);
            return n;
        }
        if (n == -EAGAIN) return 0;
        int err = Recover(static_cast<int>(n));
        if (err < 0) return err;
    }
    return 0;
}

int AlsaOutput::Update() {
    if (!configured_) {
        played_ = written_;
        return 0;
    }
    auto now = Clock::now();
    AdvanceTail(now);
    switch (snd_pcm_state(pcm_)) {
    case SND_PCM_STATE_PREPARED:  // not started: nothing more heard
    case SND_PCM_STATE_PAUSED:
        return 0;
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_DRAINING: {
        // Only asked while running: the PulseAudio plugin fails with EIO
        // before the stream has started.
        snd_pcm_sframes_t delay = 0;
        int err = snd_pcm_delay(pcm_, &delay);
        if (err < 0) return Recover(err);
        if (!running_) {
            running_ = true;
            runningSince_ = now;
        }
        uint64_t queued = delay > 0 ? static_cast<uint64_t>(delay) : 0;
        uint64_t played = queued < written_ ? written_ - queued : 0;
        // A PCM that plays in real time cannot have played more than the
        // time it has run for (the PulseAudio plugin's delay runs ahead at
        // the start). One that never reports a delay (null) takes
        // everything at once.
        realTime_ = realTime_ || queued > 0;
        if (realTime_) played = std::min(played, RunBound(now));
        played_ = std::max(played_, played);
        return 0;
    }
    case SND_PCM_STATE_XRUN:
        return Recover(-EPIPE);
    case SND_PCM_STATE_SUSPENDED:
        return Recover(-ESTRPIPE);
    case SND_PCM_STATE_DISCONNECTED:
        return -ENODEV;
    default:
        played_ = written_;
        return 0;
    }
}

int AlsaOutput::StartIfWaiting() {
    if (!configured_ || written_ == preparedAt_ || snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) return 0;
    int err = snd_pcm_start(pcm_);
    return err < 0 ? Recover(err) : 0;
}

void AlsaOutput::Drop() {
    if (!configured_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    hwPaused_ = false;
    Prepared(Discarded);
}

// Where the PCM cannot pause, the worker just stops writing: what is in the
// buffer plays out and the underrun that follows counts it as heard.
void AlsaOutput::Pause() {
    if (!configured_ || hwPaused_ || !canPause_) return;
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm_, 1) == 0) {
        hwPaused_ = true;
        if (running_) ranFor_ += std::chrono::duration<double>(Clock::now() - runningSince_).count();
        running_ = false;
    }
}

void AlsaOutput::Resume() {
    if (!hwPaused_) return;
    hwPaused_ = false;
    if (snd_pcm_pause(pcm_, 0) < 0) Drop();
}

}  // namespace winmm
