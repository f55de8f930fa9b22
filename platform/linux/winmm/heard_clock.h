// How much of what was written to an output has been heard, and when a
// given frame will have been. It trusts two things only: what the device
// says is still queued (its delay), and that a running device plays at the
// stream's rate. It calls no clock itself: every event comes with the time
// it happened, so tests can drive it with made-up times.
#pragma once

#include "layer_time.h"

#include <cstdint>
#include <optional>

namespace winmm {

class HeardClock {
public:
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    // A new stream at `rate` frames a second: nothing written, nothing heard.
    void Restart(unsigned rate, TimePoint now);

    // The device took `frames` more frames.
    void Wrote(uint64_t frames, TimePoint now);
    // It has started playing what it holds.
    void Started(TimePoint now);
    // It says `delay` frames of what it took are still to be heard.
    void Delay(int64_t delay, TimePoint now);
    // It ran dry and was prepared again: everything written has left its
    // buffer, but what it took last may still be on its way to the ear.
    void Underrun(TimePoint now);
    // It says it has played everything it took (a drain ended).
    void Drained(TimePoint now);
    // It was set up to play again after a drain: what comes next waits for
    // a new start.
    void Prepared();
    // What it held was thrown away: it counts as heard.
    void Discarded(TimePoint now);
    void Paused(TimePoint now);
    void Resumed(TimePoint now);

    uint64_t Written() const { return written_; }
    // It has reported a delay: it plays in real time.
    bool Paced() const { return paced_; }
    // Frames heard by `now`; never falls.
    uint64_t Heard(TimePoint now);
    // When frame `end` will have been heard if the device plays on as it
    // promised; nothing when no report covers that frame yet (ask the
    // device for its delay), or while time stands still (paused, not
    // started).
    std::optional<TimePoint> When(uint64_t end) const;
    // The soonest frame `end` can be heard: the last report's countdown,
    // with the frames written after it following without a gap. For how
    // soon the device can run short; nothing while time stands still.
    std::optional<TimePoint> Soonest(uint64_t end) const;
    // How far the device lags behind time: it catches up when it takes
    // frames, and by as much time as its delay falls for.
    Duration SinceProgress(TimePoint now) const { return now - progress_; }

private:
    // Time on the device: the clock's, less the pauses.
    Duration DeviceTime(TimePoint now) const;
    // Frames that `time` of playing at the stream's rate covers.
    uint64_t Frames(Duration time) const;

    unsigned rate_ = 0;
    uint64_t written_ = 0;
    uint64_t heard_ = 0;
    // A device that never reports a delay (ALSA's null) takes frames as
    // fast as they come: what it took counts as heard at once.
    bool paced_ = false;
    // The last delay report: `queued` of the first `upTo` frames were still
    // to be heard at device time `at`. Each frame after that is heard at the
    // stream's rate, so the report keeps counting down without being asked
    // again.
    struct Report {
        uint64_t upTo = 0;
        uint64_t queued = 0;
        Duration at{};
    };
    std::optional<Report> report_;
    // Nothing plays before the device starts: frames after `startedWith`
    // are heard no sooner than the time since `startedAt` allows. This
    // holds back a delay that runs ahead (PulseAudio's plugin reports too
    // little while its stream starts).
    uint64_t startedWith_ = 0;
    std::optional<Duration> startedAt_;
    Duration pausedFor_{};
    std::optional<TimePoint> pausedAt_;
    uint64_t best_ = 0;  // the most that a delay report has said was heard
    TimePoint progress_{};
};

}  // namespace winmm
