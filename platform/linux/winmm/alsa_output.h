// One ALSA playback PCM, nonblocking, and the clock that tells how many of
// the frames written to it have been heard.
#pragma once

#include "heard_clock.h"
#include "pcm_format.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace winmm {

// Silences alsa-lib's own messages on stderr (chime prints nothing).
void QuietAlsa();

class AlsaOutput {
public:
    using TimePoint = HeardClock::TimePoint;
    using Duration = HeardClock::Duration;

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
    // Frames the PCM's buffer holds.
    uint64_t BufferFrames() const { return bufferFrames_; }

    // Writes up to `frames` whole frames without blocking; returns how many
    // were taken (0 when the buffer is full) or a negative errno when the
    // output is gone for good.
    snd_pcm_sframes_t Write(const void* data, snd_pcm_uframes_t frames);
    // Asks the PCM how much it still holds, mending an underrun or a
    // suspend on the way; a negative errno when the output is gone for good.
    int Measure();
    // Starts a stream that holds frames but has not reached the start
    // threshold. Negative errno on failure.
    int Start();
    bool Started() const { return started_; }
    // Discards what was written and not yet heard; it counts as heard.
    void Drop();
    void Pause();
    void Resume();
    // Lets the PCM play out what it holds, on a thread of its own that
    // writes to `notify` (an eventfd) when done; nothing else may touch the
    // PCM until EndDrain. False when the drain cannot start. Servers need
    // it: pipewire-pulse holds back the last part of a graph cycle until
    // the stream drains, and PipeWire's plugin leaves up to a cycle out of
    // its delay, which a close cuts off.
    bool BeginDrain(int notify);
    bool Draining() const { return drainer_ != nullptr; }
    bool DrainDone();
    // Waits up to `limit` for the drain. False when it did not end in time:
    // the PCM is given up.
    bool EndDrain(Duration limit);
    // Drains (if not done yet) and closes, waiting no longer than `limit`.
    void Finish(Duration limit);
    // Gives up a PCM that has stopped answering without waiting for it: its
    // close is left to a thread of its own, since closing drops the stream,
    // and PulseAudio's plugin waits for the server to confirm that, for as
    // long as the server is frozen.
    void Abandon();

    uint64_t Written() const { return clock_.Written(); }
    bool Paced() const { return clock_.Paced(); }
    uint64_t Heard(TimePoint now) { return clock_.Heard(now); }
    std::optional<TimePoint> When(uint64_t end) const { return clock_.When(end); }
    std::optional<TimePoint> Soonest(uint64_t end) const { return clock_.Soonest(end); }
    Duration SinceProgress(TimePoint now) const { return clock_.SinceProgress(now); }

    // ALSA's descriptors to wait on for room in the buffer, appended to fds.
    void AddPollDescriptors(std::vector<pollfd>& fds);
    // After the wait: whether those descriptors say the PCM takes frames or
    // has something to report (an error, a state change).
    bool Ready(pollfd* fds, unsigned count);

private:
    int Recover(int err);
    int Reopen();
    void Close();
    void NoteStart(TimePoint now);

    struct Drainer;
    std::shared_ptr<Drainer> drainer_;
    bool drained_ = false;
    snd_pcm_t* pcm_ = nullptr;
    snd_config_t* plugConfig_ = nullptr;  // owns the configuration a plug PCM was opened from
    std::string name_;
    PcmFormat format_;
    bool configured_ = false;
    bool plugged_ = false;
    bool canPause_ = false;
    bool hwPaused_ = false;
    bool clockPaused_ = false;  // paused while draining: the clock only
    bool started_ = false;
    bool ranDry_ = false;  // seen in underrun, not prepared again yet
    size_t frameBytes_ = 0;
    uint64_t bufferFrames_ = 0;
    uint64_t preparedAt_ = 0;  // frames written when the stream was last prepared
    HeardClock clock_;
};

}  // namespace winmm
