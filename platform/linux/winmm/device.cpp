// The device worker. It wakes only when there is something to do: a caller
// nudged it (a buffer written, a command, the close), the output has room
// again, or the newest buffer is due to have been heard. A buffer comes back
// once the output has taken its audio, as the system's own layer gives it
// back once its audio engine has: the output, not the ring of buffers, holds
// what a sink renders ahead. Only the newest is held back until it has been
// heard (or a newer one is written), so that the last buffer of a sound
// comes back once its end has been heard. When that is, the output's clock
// says (heard_clock.h); the worker asks the output for its delay only when
// the clock has no report that covers the frame in question.
#include "device.h"

#include "open_failure.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace winmm {

namespace {

using std::chrono::milliseconds;

// A stream starts by itself once it holds its start threshold (ALSA's: the
// whole buffer; the server's: the amount it chose). One that holds less is
// started once the worker has written everything it was given and no
// buffer has come for this long: the sound is shorter. Started sooner, a
// sink that renders far ahead runs past the little it holds, and what is
// written next lands behind what it has rendered (a stock null sink lost
// the first 400 ms of a tone that way).
constexpr milliseconds kStartGrace{10};
// How long a close waits for the output to play out what it still holds
// (a fraction of a second at most, on an output that moves at all).
constexpr milliseconds kPlayOut{1000};
// The end of the data shows as a buffer given back and none written for
// this long; the drain then starts when this much is left to play (the
// server must learn of it before it runs short of a graph cycle).
constexpr milliseconds kEndGrace{10};
// PipeWire holds back the last part of a graph cycle until the stream
// drains: at a quantum of 8192 frames (186 ms), a drain begun 1/8 s ahead
// came a cycle too late, and the sink played a cycle of silence before the
// last of the sound.
constexpr unsigned kDrainLeadPerSecond = 2;  // 1/2 s
// The caller writes the buffers it got back one by one as it reads on;
// for this long after they were given back the worker waits for the rest,
// so that they go out in one write (one message to a sound server, one wake
// of its thread) instead of one each. The output holds what it asked for
// meanwhile, far more than this.
constexpr milliseconds kGather{3};
// At most this much goes out in one write (1/8 s).
constexpr unsigned kJoinPerSecond = 8;
// A due time holds only while the output plays on as it last said: a server
// that froze for a while plays the rest that much later. While it plays,
// the output is asked again this often, and whenever it has news.
constexpr milliseconds kRemeasure{1000};
// Where the clock cannot say when something is due even after a fresh
// report (the output has not started yet), look again after this long.
constexpr milliseconds kLookAgain{20};

}  // namespace

Device::Device(HWND window, std::unique_ptr<Output> output, std::unique_ptr<Source> source)
    : window_(window), output_(std::move(output)), source_(std::move(source)) {}

Device::~Device() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        if (wake_ >= 0) Nudge();
    }
    if (worker_.joinable()) worker_.join();
    if (wake_ >= 0) close(wake_);
}

bool Device::Start(HWAVEOUT handle) {
    handle_ = handle;
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) return false;
    try {
        worker_ = std::thread(&Device::Run, this);
    } catch (...) {  // no thread, or no memory for one
        return false;
    }
    return true;
}

// A notification that cannot be queued for want of memory is lost; nothing
// is thrown through the worker or the caller.
void Device::Post(UINT message, LPARAM lParam) {
    if (window_ == nullptr) return;
    try {
        PostMessageA(window_, message, reinterpret_cast<WPARAM>(handle_), lParam);
    } catch (...) {
    }
}

// One nudge at a time: the worker reads it when it wakes.
void Device::Nudge() {
    if (nudged_) return;
    nudged_ = true;
    uint64_t one = 1;
    ssize_t n = write(wake_, &one, sizeof one);
    (void)n;  // a full eventfd already holds a nudge
}

MMRESULT Device::Prepare(WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Device::Unprepare(WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Device::Write(WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (dead_) return MMSYSERR_NODRIVER;
    if (refused_ != MMSYSERR_NOERROR) return refused_;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    queue_.push_back(header);
    lastWrite_ = Clock::now();
    unanswered_.reset();
    if (awaiting_ > 0) --awaiting_;
    // A worker that waits for room on a full output takes the buffer when
    // the room comes; one that waits for nothing but time takes it now, or
    // with the last of the buffers it is gathering (it wakes at the end of
    // the gathering anyway).
    bool gathering = awaiting_ > 0 && lastWrite_ - returnedAt_ < kGather;
    if (hungry_ && !gathering) Nudge();
    return MMSYSERR_NOERROR;
}

MMRESULT Device::Request(Command command) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    commands_.push_back(command);
    uint64_t ticket = ++requested_;
    Nudge();
    acted_.wait(lock, [&] { return handled_ >= ticket; });
    if (dead_) return MMSYSERR_NODRIVER;
    MMRESULT answer = unfinished_;
    unfinished_ = MMSYSERR_NOERROR;
    return answer;
}

MMRESULT Device::SetVolume(Volume volume) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        volume_ = volume;
    }
    MMRESULT r = Request(Command::Volume);
    std::lock_guard<std::mutex> lock(mutex_);
    return r == MMSYSERR_NOERROR && !volumeTaken_ ? MMSYSERR_NOTSUPPORTED : r;
}

Volume Device::GetVolume() {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}

MMRESULT Device::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        if (!queue_.empty() || !entries_.empty()) return WAVERR_STILLPLAYING;
        closing_ = true;
        quit_ = true;
        Nudge();
    }
    if (worker_.joinable()) worker_.join();
    // On the caller's thread, the worker being gone.
    if (!dead_) output_->PlayOut(kPlayOut);
    output_.reset();
    Post(MM_WOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

Device::Position Device::Heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return HeardSoFar();
}

// The output's clock, from where its count began, after what came before.
Device::Position Device::HeardSoFar() {
    Position heard = heard_;
    if (!output_) return heard;
    uint64_t now = output_->Heard(Clock::now());
    if (now > heardFrom_) {
        heard.frames += now - heardFrom_;
        heard.bytes += (now - heardFrom_) * output_->FrameBytes();
    }
    return heard;
}

// What has been heard so far is kept before the output's count starts over
// (a new format) or jumps (a drop counts what it threw away as heard).
void Device::KeepHeard(bool restarts) {
    heard_ = HeardSoFar();
    heardFrom_ = restarts ? 0 : output_->Written();
}

void Device::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        nudged_ = false;  // whatever the nudge was for is in the queues by now
        while (!commands_.empty()) {
            Command command = commands_.front();
            commands_.pop_front();
            Act(command);
            ++handled_;
            acted_.notify_all();
        }
        if (quit_) return;
        Wait wait = Step();
        // With frames staged the worker waits for room, and takes the
        // buffers written meanwhile when it comes.
        hungry_ = !dead_ && !paused_ && !formatPending_ && !output_->Draining() && stage_.frames == 0;
        lock.unlock();
        Sleep(wait);
        lock.lock();
    }
}

// Sleeps on the nudge and on the output (on its room when asked), until
// `until` at the latest. Called without the mutex: the output is the
// worker's alone.
void Device::Sleep(const Wait& wait) {
    fds_.clear();
    fds_.push_back({wake_, POLLIN, 0});
    outputWoke_ = output_->Sleep(fds_, wait.output, wait.until);
    if (fds_[0].revents & POLLIN) {
        uint64_t count = 0;
        ssize_t n = read(wake_, &count, sizeof count);
        (void)n;
    }
}

void Device::Act(Command command) {
    switch (command) {
    case Command::Volume:
        volumeTaken_ = dead_ || output_->SetVolume(volume_);
        break;
    case Command::Pause:
        if (!paused_ && !dead_) output_->Pause();
        paused_ = true;
        break;
    case Command::Restart:
        if (paused_ && !dead_) output_->Resume();
        paused_ = false;
        break;
    case Command::Reset:
        // With no buffer outstanding there is nothing to throw away: what
        // the output still holds has been given back as heard, and the
        // close that follows lets it play out.
        // A drain cannot be cut short: what it holds (the last fraction of a
        // second) plays out, while the buffers come back at once all the same.
        // On a paced output with no buffer outstanding, what it still holds
        // has been given back as heard and the close lets it play out; one
        // that is not paced has played it all (and a file plugin writes it
        // out on the drop).
        if (!dead_ && !output_->Draining() &&
            (!entries_.empty() || !queue_.empty() || stage_.frames > 0 || !output_->Paced())) {
            KeepHeard(false);
            output_->Drop();
        }
        // With nothing outstanding the data has ended (the player resets
        // before its close once the last buffer is back): a source that
        // failed after the last write, or holds what it could make nothing
        // of, says so now.
        if (!dead_ && entries_.empty() && queue_.empty() && stage_.frames == 0) {
            if (refused_ != MMSYSERR_NOERROR) {
                unfinished_ = refused_;
            } else if (std::string why = source_->Unfinished(); !why.empty()) {
                unfinished_ = WAVERR_BADFORMAT;
                KeepFailureWords(unfinished_, std::move(why));
            }
        }
        stage_ = {};
        formatPending_ = false;
        source_->Reset();
        ended_ = false;
        refused_ = MMSYSERR_NOERROR;
        ReturnAll();
        paused_ = false;
        break;
    }
}

// One round of output work; says what to sleep on until the next.
Device::Wait Device::Step() {
    if (dead_ || paused_) return {};
    if (output_->Failed()) return Die();
    TimePoint now = Clock::now();
    Wait wait;
    auto until = [&wait](TimePoint t) { wait.until = wait.until ? std::min(*wait.until, t) : t; };
    if (output_->Draining()) {
        // The PCM is the drain's until it ends; buffers that come meanwhile
        // wait for it. Its end says that the device has played everything.
        if (!output_->DrainDone()) return Drain(now);
        if (!output_->EndDrain(kPlayOut)) return Die(true);
    }
    if (!Remeasure(now)) return Die();
    uint64_t before = output_->Written();
    bool gathering = awaiting_ > 0 && now - returnedAt_ < kGather && output_->Started();
    if (!gathering && !WriteOut()) return Die();
    if (dead_) return {};
    // PulseAudio's plugin keeps its descriptor readable while its buffer is
    // full (and on a frozen server): waiting on it again would spin. When it
    // woke the worker and took nothing, the time the output will have played
    // a period decides instead.
    bool spurious = outputWoke_ && stage_.frames > 0 && output_->Written() == before;

    if (stage_.frames == 0 && !output_->Started() && output_->Written() > 0) {
        if (now - lastWrite_ >= kStartGrace) {
            if (output_->Start() < 0) return Die();
        } else {
            until(lastWrite_ + kStartGrace);
        }
    }

    // What is due next, and when: the newest buffer to be heard, once the
    // output has taken it; when the format is about to change, the end of
    // the old one; when the output is full, the time it will have played a
    // period's worth and wants more. A report that covers none of these is
    // asked for once.
    for (bool measured = false;;) {
        GiveBackDone(now);
        if (formatPending_ && output_->Heard(now) >= output_->Written()) {
            // Everything in the old format has been heard: switch.
            formatPending_ = false;
            KeepHeard(true);
            if (output_->Configure(pendingFormat_) < 0) return Die();
            return Wait{false, now};
        }
        uint64_t targets[3];
        size_t count = 0;
        bool front = !entries_.empty() && entries_.front().state == Entry::Known &&
                     entries_.front().end <= output_->Written();
        if (front) targets[count++] = entries_.front().end;
        if (formatPending_) targets[count++] = output_->Written();
        if (stage_.frames > 0 && output_->Written() > output_->BufferFrames() / 4 * 3)
            targets[count++] = output_->Written() - output_->BufferFrames() / 4 * 3;
        bool unknown = false;
        for (size_t i = 0; i < count; i++) {
            std::optional<TimePoint> t = output_->When(targets[i]);
            // Due already and still here: only the room that a full output
            // should have made by now can be (it has not taken the frames).
            if (t) until(*t > now ? *t : now + kLookAgain);
            unknown = unknown || !t;
        }
        if (!unknown) break;
        if (measured) {
            until(now + kLookAgain);
            break;
        }
        if (!Measure()) return Die();
        measured = true;
        now = Clock::now();
    }

    // The buffers being gathered are written at the gathering's end, unless
    // the output is full: then they wait for its room like the rest.
    if (awaiting_ > 0 && now - returnedAt_ < kGather && stage_.frames == 0) until(returnedAt_ + kGather);

    // Nothing written is waiting to be heard, and nothing to write: sleep
    // until a caller brings more.
    if (entries_.empty() && stage_.frames == 0 && !formatPending_) return wait;

    // The end of the data: the caller got a buffer back and wrote nothing
    // since, and what is left will soon have played. Some servers play the
    // last of it only once the stream drains, so drain it now, ahead of the
    // end, not at the close.
    if (queue_.empty() && stage_.frames == 0 && !formatPending_ && output_->Started() && unanswered_) {
        uint64_t lead = output_->Rate() / kDrainLeadPerSecond;
        uint64_t from = output_->Written() > lead ? output_->Written() - lead : 0;
        std::optional<TimePoint> at = output_->When(from);
        // Too soon to tell: looked at again once the caller has had its
        // grace. No other wake need come before the end: buffers whose bytes
        // a source copied all come back at once, long before the last one is
        // due, and that one is heard only after the drain should have begun.
        bool quiet = now - *unanswered_ >= kEndGrace;
        if (!quiet) {
            until(*unanswered_ + kEndGrace);
        } else if (at && *at > now) {
            until(*at);
        } else {
            // A last report first, which covers every frame: the PCM's delay
            // is not to be asked while it drains.
            if (!Measure()) return Die();
            if (output_->BeginDrain(wake_)) return Drain(now);
        }
    }
    wait.output = stage_.frames > 0 && !spurious;
    if (output_->Started()) until(measuredAt_ + kRemeasure);
    // An output that shows no progress for the stall limit while audio is
    // due has died: a server frozen, a stream that nothing consumes. Time
    // stands still on such an output: it takes no frames and its delay does
    // not fall.
    if (output_->SinceProgress(now) >= kStallLimit) {
        // Ask once more before giving up: the delay may have moved.
        if (!Measure()) return Die();
        if (output_->SinceProgress(Clock::now()) >= kStallLimit) return Die(true);
    }
    until(now + (kStallLimit - output_->SinceProgress(now)));
    return wait;
}

// While the drain runs: the newest buffer comes back at the drain's end, or
// as the clock says, and the worker watches that the output still moves.
Device::Wait Device::Drain(TimePoint now) {
    Wait wait;
    if (!Remeasure(now)) return Die();
    GiveBackDone(now);
    if (!output_->DrainEndsHeard() && !entries_.empty() && entries_.front().state == Entry::Known)
        if (std::optional<TimePoint> t = output_->When(entries_.front().end)) wait.until = std::max(*t, now);
    if (output_->SinceProgress(now) >= kStallLimit) return Die(true);
    TimePoint watchdog = now + (kStallLimit - output_->SinceProgress(now));
    if (output_->Started()) watchdog = std::min(watchdog, measuredAt_ + kRemeasure);
    wait.until = wait.until ? std::min(*wait.until, watchdog) : watchdog;
    return wait;
}

// Asks the output how much it still holds; false when it is gone for good.
bool Device::Measure() {
    measuredAt_ = Clock::now();
    return output_->Measure() >= 0;
}

// Asks again when the output has news or the last answer has aged.
bool Device::Remeasure(TimePoint now) {
    if (!output_->Started() || (!outputWoke_ && now - measuredAt_ < kRemeasure)) return true;
    return Measure();
}

// Writes staged and queued frames until the output is full or nothing is
// left; false when the output failed.
bool Device::WriteOut() {
    while (stage_.frames > 0 || Gather()) {
        long n = output_->Write(stage_.data, stage_.frames);
        if (n < 0) return false;
        stage_.data = static_cast<const unsigned char*>(stage_.data) + n * output_->FrameBytes();
        stage_.frames -= static_cast<size_t>(n);
        if (stage_.frames > 0) break;  // the output is full
    }
    return true;
}

// Stages the frames of every buffer there is, up to kJoinPerSecond's worth,
// copied end to end: each write to a sound server's plugin is a message to
// the server and a wake of its thread, and a wake of the worker brings a few
// buffers at once. False when there is nothing to write for now.
bool Device::Gather() {
    if (!Refill(0)) return false;
    const size_t frameBytes = output_->FrameBytes();
    const size_t most = output_->Rate() / kJoinPerSecond;
    if (stage_.frames >= most || queue_.empty() || frameBytes == 0) return true;
    const auto* first = static_cast<const unsigned char*>(stage_.data);
    joined_.assign(first, first + stage_.frames * frameBytes);
    size_t frames = stage_.frames;
    while (frames < most && !queue_.empty() && Refill(frames)) {
        const auto* more = static_cast<const unsigned char*>(stage_.data);
        joined_.insert(joined_.end(), more, more + stage_.frames * frameBytes);
        frames += stage_.frames;
    }
    stage_ = {joined_.data(), frames};
    return true;
}

// Draws the next frames from the source into stage_, feeding it queued
// buffers as it asks; false when there is nothing to write for now.
bool Device::Refill(uint64_t ahead) {
    while (!formatPending_ && !dead_) {
        Source::Chunk chunk;
        switch (source_->Next(chunk)) {
        case Source::Pull::Frames:
            stage_ = chunk;
            SetEnds(false, output_->Written() + ahead + chunk.frames);
            return true;
        case Source::Pull::NewFormat: {
            PcmFormat format = source_->Format();
            if (!output_->Configured()) {
                if (output_->Configure(format) < 0) {
                    Die();
                    return false;
                }
            } else if (format != output_->Format()) {
                formatPending_ = true;
                pendingFormat_ = format;
            }
            break;
        }
        case Source::Pull::Failed:
            // The stream cannot go on: what came before plays out, the
            // buffers queued come back as it is heard, and the next write
            // is refused with the source's words.
            refused_ = WAVERR_BADFORMAT;
            KeepFailureWords(refused_, source_->Fault());
            break;
        case Source::Pull::NeedInput:
            // Nothing more queued, and the source holds bytes: they may be a
            // whole frame that waits for more input (a decoder's look-ahead),
            // which the end of the data would never bring. Let it out, to be
            // heard before its buffer is given back.
            if (queue_.empty() && !ended_ && source_->Pending()) {
                source_->End();
                ended_ = true;
                break;
            }
            // Nothing pending: every byte fed is in the frames output.
            // Nothing more queued: bytes still waiting for a frame count
            // as played with what has been output so far. Copied by the
            // source, they count as played at once (once the buffers before
            // them are): its frames may come a second later.
            if (!source_->Pending() || queue_.empty() || source_->Copies()) {
                SetEnds(true, source_->Pending() && source_->Copies() ? 0 : output_->Written() + ahead);
            } else if (!entries_.empty() && entries_.back().state == Entry::Feeding) {
                entries_.back().state = Entry::Awaiting;
            }
            if (queue_.empty()) return false;
            entries_.push_back({queue_.front(), Entry::Feeding, 0});
            queue_.pop_front();
            ended_ = false;
            source_->Feed(entries_.back().header->lpData, entries_.back().header->dwBufferLength);
            break;
        }
    }
    return false;
}

// Gives an end to the entries still waiting for one (they are the last
// ones): the Awaiting ones, and the one being fed too if feedingToo.
void Device::SetEnds(bool feedingToo, uint64_t end) {
    for (auto it = entries_.rbegin(); it != entries_.rend() && it->state != Entry::Known; ++it)
        if (it->state == Entry::Awaiting || feedingToo) {
            it->state = Entry::Known;
            it->end = end;
        }
}

// Gives back, in order, every buffer the output has taken whole, but for
// the newest, which waits until its last frame has been heard: the caller's
// last buffer coming back says that the sound has been heard to its end.
// While an output whose drain is its word on the end drains, that word
// says so: the clock runs on through a server's freeze, and a freeze of 3 s
// near the end let it give the last buffer back 0.3 s before the end was
// played.
void Device::GiveBackDone(TimePoint now) {
    const bool draining = output_->Draining() && output_->DrainEndsHeard();
    while (!entries_.empty() && entries_.front().state == Entry::Known) {
        const uint64_t end = entries_.front().end;
        const bool newest = entries_.size() == 1 && queue_.empty();
        if (end > output_->Written() || (newest && (draining || end > output_->Heard(now)))) break;
        GiveBack(entries_.front().header);
        entries_.pop_front();
    }
}

void Device::GiveBack(WAVEHDR* header) {
    header->dwFlags = (header->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    Post(MM_WOM_DONE, reinterpret_cast<LPARAM>(header));
    TimePoint now = Clock::now();
    if (!unanswered_) unanswered_ = now;
    returnedAt_ = now;
    ++awaiting_;
}

// Every queued buffer comes back at once, in order.
void Device::ReturnAll() {
    for (const Entry& e : entries_) GiveBack(e.header);
    entries_.clear();
    for (WAVEHDR* header : queue_) GiveBack(header);
    queue_.clear();
}

// The output failed beyond repair: give everything back so that nothing
// waits for it, and refuse further buffers. The output is not waited for.
// Its words for the failure go with the code the callers get from now on.
Device::Wait Device::Die(bool stalled) {
    if (std::string why = output_->Why(stalled); !why.empty()) KeepFailureWords(MMSYSERR_NODRIVER, std::move(why));
    output_->Abandon();
    stage_ = {};
    ReturnAll();
    dead_ = true;
    return {};
}

}  // namespace winmm
