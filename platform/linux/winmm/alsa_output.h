// One ALSA playback PCM, nonblocking, with the bookkeeping that tells how
// many of the frames written have been heard.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace winmm {

struct PcmFormat {
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    unsigned channels = 0;
    unsigned rate = 0;
    bool operator==(const PcmFormat& o) const {
        return format == o.format && channels == o.channels && rate == o.rate;
    }
    bool operator!=(const PcmFormat& o) const { return !(*this == o); }
};

// Silences alsa-lib's own messages on stderr (chime prints nothing).
void QuietAlsa();

class AlsaOutput {
public:
    // Opens the PCM by name; a negative errno on failure.
    static int Open(const std::string& name, std::unique_ptr<AlsaOutput>& out);
    AlsaOutput(snd_pcm_t* pcm, std::string name) : pcm_(pcm), name_(std::move(name)) {}  // owns pcm
    ~AlsaOutput();
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Sets the format, through ALSA's plug layer when the PCM cannot take it
    // as it is. Anything written before is dropped. Negative errno on failure.
    int Configure(const PcmFormat& format);
    bool Configured() const { return configured_; }
    const PcmFormat& Format() const { return format_; }
    unsigned Rate() const { return format_.rate; }
    size_t FrameBytes() const { return frameBytes_; }

    // Writes up to `frames` whole frames without blocking; returns how many
    // were taken (0 when the buffer is full) or a negative errno when the
    // output is gone for good.
    snd_pcm_sframes_t Write(const void* data, snd_pcm_uframes_t frames);
    // Refreshes Played(); a negative errno when the output is gone for good.
    int Update();
    uint64_t Written() const { return written_; }
    uint64_t Played() const { return played_; }
    // Starts a stream that holds frames but has not reached the start
    // threshold (a clip shorter than the buffer). Negative errno on failure.
    int StartIfWaiting();
    // Discards what was written and not yet heard; it counts as played.
    void Drop();
    void Pause();
    void Resume();

private:
    int Recover(int err);
    int Reopen();
    void Close();
    using Clock = std::chrono::steady_clock;
    enum Why { Underrun, Discarded };
    // The stream was prepared again; what it held counts as heard.
    void Prepared(Why why);
    uint64_t RunBound(Clock::time_point now) const;
    void AdvanceTail(Clock::time_point now);

    snd_pcm_t* pcm_ = nullptr;
    snd_config_t* plugConfig_ = nullptr;  // owns the configuration a plug PCM was opened from
    std::string name_;
    PcmFormat format_;
    bool configured_ = false;
    bool plugged_ = false;
    bool canPause_ = false;
    bool hwPaused_ = false;
    size_t frameBytes_ = 0;
    uint64_t written_ = 0;     // frames accepted by ALSA, ever
    uint64_t played_ = 0;      // of those, frames heard
    uint64_t preparedAt_ = 0;  // written_ when the stream was last prepared
    // How long the stream has run since then, a pause not counted.
    bool running_ = false;
    Clock::time_point runningSince_;
    double ranFor_ = 0;
    bool realTime_ = false;  // it has reported a delay: it plays in real time
    // After an underrun: frames up to tailTo_ are heard as time passes.
    uint64_t tailFrom_ = 0;
    uint64_t tailTo_ = 0;
    Clock::time_point tailSince_;
};

}  // namespace winmm
