// What the device worker plays through: one output, chosen at the open (a
// sound server's sink, or an ALSA PCM). The worker writes frames as long as
// the output takes them, asks it how much has been heard, drains it at the
// end and sleeps on it in between. The count of what has been heard is the
// same arithmetic for every output (heard_clock.h). This base writes down,
// once for every output, the changes of state that the count follows (the
// start, a drain and what comes after it, a drop, a pause); each output says
// when they happen, from its own reports.
#pragma once

#include "heard_clock.h"
#include "pcm_format.h"
#include "volume_scale.h"

#include <poll.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winmm {

class Output {
public:
    using TimePoint = HeardClock::TimePoint;
    using Duration = HeardClock::Duration;

    virtual ~Output() = default;

    // Sets the format. Anything written before is dropped. Negative errno on
    // failure.
    virtual int Configure(const PcmFormat& format) = 0;
    bool Configured() const { return configured_; }
    const PcmFormat& Format() const { return format_; }
    unsigned Rate() const { return format_.rate; }
    size_t FrameBytes() const { return frameBytes_; }
    // Frames the output's buffer holds.
    uint64_t BufferFrames() const { return bufferFrames_; }

    // Writes up to `frames` whole frames without blocking; returns how many
    // were taken (0 when the buffer is full) or a negative errno when the
    // output is gone for good.
    virtual long Write(const void* data, size_t frames) = 0;
    // Takes the output's own word on how much it still holds; a negative
    // errno when the output is gone for good.
    virtual int Measure() = 0;
    // Starts a stream that holds frames but has not started by itself.
    virtual int Start() = 0;
    bool Started() const { return started_; }
    // Discards what was written and not yet heard; it counts as heard.
    virtual void Drop() = 0;
    // The clock stands still while paused, if the stream could be paused.
    void Pause();
    void Resume();
    // Lets the output play out what it holds; when it has, `notify` (an
    // eventfd) is written to, or the next Sleep returns. Until EndDrain the
    // output takes nothing else. False when the drain cannot start.
    virtual bool BeginDrain(int notify) = 0;
    virtual bool Draining() const = 0;
    virtual bool DrainDone() = 0;
    // Waits up to `limit` for the drain. False when it did not end in time:
    // the output is given up.
    virtual bool EndDrain(Duration limit) = 0;
    // Whether the drain's end is the output's word that the last frame has
    // been heard, to be waited for; else the clock says when it has been.
    virtual bool DrainEndsHeard() const { return false; }
    // Drains (if not done yet) and closes, waiting no longer than `limit`.
    void PlayOut(Duration limit);
    // Gives up an output that has stopped answering, without waiting for it.
    virtual void Abandon() = 0;
    // Whether the output has failed for good on its own (its server went
    // away, its sink was removed), seen while it slept.
    virtual bool Failed() const { return false; }
    // Why it failed (`stalled`: it showed no progress for long), in words
    // for the message; empty when it has nothing better to say than that it
    // failed.
    virtual std::string Why(bool stalled) const {
        (void)stalled;
        return {};
    }

    // The stream's volume from now on (waveOutSetVolume); false when the
    // output cannot apply it. Each output applies volume_ its own way.
    virtual bool SetVolume(Volume volume) {
        volume_ = volume;
        volumeSet_ = true;
        return true;
    }

    // Sleeps until one of `fds` (the caller's; their revents are filled in)
    // is ready, the output wants attention (when `room`: it takes frames
    // again; always: it has news, such as a finished drain or a failure), or
    // `until`. True when the output's side ended the sleep.
    virtual bool Sleep(std::vector<pollfd>& fds, bool room, std::optional<TimePoint> until) = 0;

    uint64_t Written() const { return clock_.Written(); }
    bool Paced() const { return clock_.Paced(); }
    uint64_t Heard(TimePoint now) { return clock_.Heard(now); }
    std::optional<TimePoint> When(uint64_t end) const { return clock_.When(end); }
    std::optional<TimePoint> Soonest(uint64_t end) const { return clock_.Soonest(end); }
    Duration SinceProgress(TimePoint now) const { return clock_.SinceProgress(now); }

    static TimePoint Now() { return Clock::now(); }

protected:
    // The changes of state, each with what the clock makes of it.
    // Set up for `format`: nothing written, nothing heard.
    void Configured(const PcmFormat& format, size_t frameBytes, uint64_t bufferFrames);
    // It plays what it holds, from `now` (once until the next stop).
    void NoteStart(TimePoint now);
    // More is written after a drain: the stream waits for a new start.
    // False when nothing had drained.
    bool Undrain();
    // The drain has ended: everything written has been heard.
    void NoteDrained(TimePoint now);
    // What it held was thrown away.
    void NoteDropped(TimePoint now);

    // Stops the stream, or its clock; true when the clock is to stand still.
    virtual bool PauseStream() = 0;
    // Lets it play on; true when the clock is to run again.
    virtual bool ResumeStream() = 0;
    // Something was written since the stream was last set up or drained
    // that a drain would play.
    virtual bool HoldsUnplayed() const = 0;
    // Whether there is anything left to close, and closing it.
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;

    // How long until `until` (never negative), for a wait that ends then.
    static std::optional<Duration> Left(std::optional<TimePoint> until);

    PcmFormat format_;
    Volume volume_;
    bool volumeSet_ = false;  // a volume was asked for: the output's own is not to be kept
    bool configured_ = false;
    bool started_ = false;
    bool drained_ = false;
    size_t frameBytes_ = 0;
    uint64_t bufferFrames_ = 0;
    HeardClock clock_;
};

}  // namespace winmm
