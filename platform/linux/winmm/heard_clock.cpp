// The arithmetic of what has been heard. Every estimate errs late, never
// early: a buffer is given back only once it has been heard, and the last
// one given back lets its owner close the device, cutting whatever is
// still on its way.
#include "heard_clock.h"

#include <algorithm>

namespace winmm {

void HeardClock::Restart(unsigned rate, TimePoint now) {
    rate_ = rate;
    paced_ = false;
    Discarded(now);
}

HeardClock::Duration HeardClock::DeviceTime(TimePoint now) const {
    TimePoint until = pausedAt_ ? *pausedAt_ : now;
    return until.time_since_epoch() - pausedFor_;
}

uint64_t HeardClock::Frames(Duration time) const {
    if (time <= Duration::zero()) return 0;
    return static_cast<uint64_t>(std::chrono::duration<double>(time).count() * rate_);
}

void HeardClock::Wrote(uint64_t frames, TimePoint now) {
    written_ += frames;
    if (frames > 0) progress_ = now;
}

void HeardClock::Started(TimePoint now) {
    if (startedAt_) return;
    startedAt_ = DeviceTime(now);
    progress_ = now;
}

void HeardClock::Delay(int64_t delay, TimePoint now) {
    // More than was written: the first of it is heard only some time from
    // now (a sink that renders ahead plays a new stream late).
    uint64_t queued = delay > 0 ? static_cast<uint64_t>(delay) : 0;
    paced_ = paced_ || queued > 0;
    // The newest report wins even where it promises less than the one
    // before: a delay that jumps up (PulseAudio correcting itself, PipeWire
    // adding its graph's latency on each cycle) means the end is later.
    report_ = Report{written_, queued, DeviceTime(now)};
    // Time moves on the device as far as the frames it says it played
    // since cover, not as far as the clock's: PulseAudio's plugin lets its
    // delay fall on a frozen server too, just far more slowly than time.
    if (written_ > queued && written_ - queued > best_) {
        auto covered = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(double(written_ - queued - best_) / (rate_ ? rate_ : 1)));
        best_ = written_ - queued;
        progress_ = std::min(now, progress_ + covered);
    }
}

void HeardClock::Underrun(TimePoint now) {
    // The device has sent on everything it took, but not necessarily to
    // the ear yet (PulseAudio's plugin says so as soon as the server's
    // buffer is empty). A report that covers it all keeps counting down;
    // frames written since the last report play out from now on.
    uint64_t heard = Heard(now);
    if (!paced_) heard = written_;
    if (!report_ || report_->upTo != written_) report_ = Report{written_, written_ - heard, DeviceTime(now)};
    startedWith_ = written_;
    startedAt_.reset();
    best_ = written_;
    progress_ = now;
}

// Taken at its word, but for the time since the start: a paced device
// cannot have played it all sooner than that allows (PulseAudio confirms a
// drain once it has mixed the stream, a little before it plays it).
void HeardClock::Drained(TimePoint now) {
    report_ = Report{written_, 0, DeviceTime(now)};
    best_ = written_;
    progress_ = now;
}

void HeardClock::Prepared() {
    startedWith_ = written_;
    startedAt_.reset();
}

void HeardClock::Discarded(TimePoint now) {
    heard_ = written_;
    best_ = written_;
    report_.reset();
    startedWith_ = written_;
    startedAt_.reset();
    pausedAt_.reset();
    progress_ = now;
}

void HeardClock::Paused(TimePoint now) {
    if (!pausedAt_) pausedAt_ = now;
}

// Also after a pause the device could not make (the worker just stopped
// writing): the wait for progress starts again.
void HeardClock::Resumed(TimePoint now) {
    progress_ = now;
    if (!pausedAt_) return;
    pausedFor_ += now - *pausedAt_;
    pausedAt_.reset();
}

uint64_t HeardClock::Heard(TimePoint now) {
    if (!report_) return heard_;
    Duration time = DeviceTime(now);
    uint64_t left = report_->queued - std::min(report_->queued, Frames(time - report_->at));
    uint64_t heard = report_->upTo > left ? report_->upTo - left : 0;
    if (paced_) heard = std::min(heard, startedWith_ + (startedAt_ ? Frames(time - *startedAt_) : 0));
    heard_ = std::max(heard_, std::min(heard, written_));
    return heard_;
}

std::optional<HeardClock::TimePoint> HeardClock::When(uint64_t end) const {
    if (end <= heard_) return TimePoint{};
    if (!report_ || end > report_->upTo || rate_ == 0 || pausedAt_) return std::nullopt;
    // Device time at which the report's countdown reaches `end`, and at
    // which the time since the start allows it; the later of the two.
    auto seconds = [this](uint64_t frames) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(frames) / rate_));
    };
    uint64_t before = report_->upTo - end;  // frames of the report that come after `end`
    Duration at = report_->at + (report_->queued > before ? seconds(report_->queued - before) : Duration::zero());
    if (paced_ && end > startedWith_) {
        if (!startedAt_) return std::nullopt;
        at = std::max(at, *startedAt_ + seconds(end - startedWith_));
    }
    // Back to the clock's time; rounding to whole frames must not make it early.
    return TimePoint{at + pausedFor_} + std::chrono::microseconds(1);
}

}  // namespace winmm

namespace winmm {

std::optional<HeardClock::TimePoint> HeardClock::Soonest(uint64_t end) const {
    if (end <= heard_) return TimePoint{};
    if (!report_ || rate_ == 0 || pausedAt_) return std::nullopt;
    uint64_t ahead = end >= report_->upTo ? report_->queued + (end - report_->upTo)
                                          : report_->queued - std::min(report_->queued, report_->upTo - end);
    auto wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(ahead) / rate_));
    return TimePoint{report_->at + wait + pausedFor_};
}

}  // namespace winmm
