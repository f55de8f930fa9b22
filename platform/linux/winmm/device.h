// One open wave-out device: the queue of written buffers and the worker
// thread that feeds their frames to the output and gives each buffer back
// once it has been heard. Callers reach the worker under the device's
// mutex and wake it through an eventfd; the worker sleeps in the output's
// own wait (output.h) on that and on what the output waits for: ALSA's
// descriptors when it is full, the sound server's connection always.
#pragma once

#include "output.h"
#include "source.h"

#include <mmsystem.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace winmm {

class Device {
public:
    Device(HWND window, std::unique_ptr<Output> output, std::unique_ptr<Source> source);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Starts the worker; false when it cannot (no thread, no descriptor).
    bool Start(HWAVEOUT handle);
    void Post(UINT message, LPARAM lParam);

    MMRESULT Prepare(WAVEHDR* header);
    MMRESULT Unprepare(WAVEHDR* header);
    MMRESULT Write(WAVEHDR* header);

    enum class Command { Pause, Restart, Reset, Volume };
    // Pause, restart and reset return once the worker has acted on them.
    MMRESULT Request(Command command);
    // The same for a volume, which the output applies; MMSYSERR_NOTSUPPORTED
    // when it cannot.
    MMRESULT SetVolume(Volume volume);
    Volume GetVolume();
    MMRESULT Close();

    // What has been heard, by the output's clock, in output frames and in
    // their bytes.
    struct Position {
        uint64_t frames = 0;
        uint64_t bytes = 0;
    };
    Position Heard();

private:
    using TimePoint = Output::TimePoint;

    // A buffer handed to the source. Its end is the output frame whose
    // playing makes it done; Awaiting: its last bytes wait for the frame that
    // the next buffer completes.
    struct Entry {
        enum State { Feeding, Awaiting, Known };
        WAVEHDR* header;
        State state;
        uint64_t end;
    };

    // What the worker sleeps on until: a nudge always, room on the output
    // when `output`, and the time `until` if there is one.
    struct Wait {
        bool output = false;
        std::optional<TimePoint> until;
    };

    void Run();
    void Nudge();  // under the mutex
    void Sleep(const Wait& wait);
    void Act(Command command);
    Wait Step();
    Wait Drain(TimePoint now);
    bool WriteOut();
    bool Gather();
    bool Refill(uint64_t ahead);
    void SetEnds(bool feedingToo, uint64_t end);
    void GiveBackDone(TimePoint now);
    bool Measure();
    bool Remeasure(TimePoint now);
    Position HeardSoFar();
    void KeepHeard(bool restarts);
    void GiveBack(WAVEHDR* header);
    void ReturnAll();
    Wait Die(bool stalled = false);

    const HWND window_;
    HWAVEOUT handle_ = nullptr;
    std::unique_ptr<Output> output_;
    std::unique_ptr<Source> source_;
    std::thread worker_;
    std::vector<pollfd> fds_;  // the worker's, for its sleep
    bool outputWoke_ = false;  // the output's descriptors ended the last sleep
    TimePoint measuredAt_{};   // when the output was last asked how much it holds
    int wake_ = -1;  // eventfd the callers nudge the worker through

    std::mutex mutex_;
    std::condition_variable acted_;  // the callers: a request was handled
    std::deque<WAVEHDR*> queue_;     // written, not handed to the source yet
    std::deque<Entry> entries_;      // handed to the source, not done yet
    std::deque<Command> commands_;
    Volume volume_;             // the last asked for
    bool volumeTaken_ = true;   // the output applied it
    Position heard_;  // heard before the output's count began at heardFrom_
    uint64_t heardFrom_ = 0;
    uint64_t requested_ = 0;
    uint64_t handled_ = 0;
    TimePoint lastWrite_{};
    // Since when buffers have been given back with none written after them.
    std::optional<TimePoint> unanswered_;
    // Buffers given back and not written again yet, and when the last was.
    unsigned awaiting_ = 0;
    TimePoint returnedAt_{};
    bool nudged_ = false;   // the eventfd holds a nudge the worker has not read yet
    bool hungry_ = true;    // the worker would write a new buffer at once
    bool quit_ = false;
    bool closing_ = false;
    bool paused_ = false;
    bool dead_ = false;
    MMRESULT refused_ = MMSYSERR_NOERROR;  // the source failed: writes get this until a reset
    MMRESULT unfinished_ = MMSYSERR_NOERROR;  // the last reset's answer: the source held an unfinished stream

    // The worker's own (under the mutex as well, which it holds while working).
    Source::Chunk stage_;  // frames drawn from the source, not yet written
    std::vector<unsigned char> joined_;  // several buffers' frames, for one write
    bool formatPending_ = false;
    bool ended_ = false;  // the source was told that no more input comes, since the last feed
    PcmFormat pendingFormat_;
};

}  // namespace winmm
