// The changes of state that every output goes through, each paired with the
// clock's reading of it.
#include "output.h"

#include <algorithm>

namespace winmm {

void Output::Configured(const PcmFormat& format, size_t frameBytes, uint64_t bufferFrames) {
    // Leaves started_ and drained_ alone; PulseOutput::Configure clears them itself beforehand.
    frameBytes_ = frameBytes;
    bufferFrames_ = bufferFrames;
    format_ = format;
    configured_ = true;
    clock_.Restart(format.rate, Now());
}

void Output::NoteStart(TimePoint now) {
    // PulseOutput::Write calls this after each write past the prebuffer; repeats must not move the
    // clock's start.
    if (started_) return;
    started_ = true;
    clock_.Started(now);
}

bool Output::Undrain() {
    if (!drained_) return false;
    drained_ = false;
    // May still be true: PulseOutput::OnDrained sets drained_ without NoteDrained. Left set, it
    // would make the next NoteStart return early.
    started_ = false;
    clock_.Prepared();
    return true;
}

void Output::NoteDrained(TimePoint now) {
    drained_ = true;
    started_ = false;
    clock_.Drained(now);
}

void Output::NoteDropped(TimePoint now) {
    drained_ = false;
    started_ = false;
    clock_.Discarded(now);
}

void Output::Pause() {
    if (PauseStream()) clock_.Paused(Now());
}

void Output::Resume() {
    if (ResumeStream()) clock_.Resumed(Now());
}

void Output::PlayOut(Duration limit) {
    if (!IsOpen()) return;
    // No eventfd to notify (-1), since EndDrain does the waiting.
    if (configured_ && !drained_ && HoldsUnplayed()) BeginDrain(-1);
    // On a timeout EndDrain has already given the output up, so Close is skipped.
    if (EndDrain(limit)) Close();
}

std::optional<Output::Duration> Output::Left(std::optional<TimePoint> until) {
    // No deadline stays empty, which PulseOutput::Sleep can turn into poll's endless -1; a past
    // one gives zero.
    if (!until) return std::nullopt;
    return std::max(Duration::zero(), *until - Now());
}

}  // namespace winmm
