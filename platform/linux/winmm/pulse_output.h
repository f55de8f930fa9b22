// One playback stream on the sound server. The server's own timing (the
// stream's timing info, interpolated between its updates) says what has been
// heard, and its drain says that the last sample has been. The stream lives
// on the server connection's main loop, which the device worker drives in
// its sleep: nothing runs between the server and the worker.
#pragma once

#include "output.h"
#include "pulse_server.h"

#include <pulse/stream.h>

#include <memory>
#include <string>

namespace winmm {

// Whether the server takes this format as it is (else ALSA converts it).
bool PulseTakes(const PcmFormat& format);

class PulseOutput final : public Output {
public:
    // A stream to `sink` (empty: the server's default at the time) once
    // configured.
    PulseOutput(std::unique_ptr<PulseServer> server, std::string sink);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Creates the stream on the sink; -ENOENT when the server has no such
    // sink, -EINVAL when it refuses the format, -EIO when it failed (Why()
    // says how).
    int Configure(const PcmFormat& format) override;
    long Write(const void* data, size_t frames) override;
    // The stream's own volume on the server, which the desktop's mixer shows.
    bool SetVolume(Volume volume) override;
    int Measure() override;
    int Start() override;
    void Drop() override;
    bool BeginDrain(int notify) override;
    bool Draining() const override { return draining_; }
    bool DrainDone() override { return drained_; }
    bool EndDrain(Duration limit) override;
    // The server confirms a drain once the sink has played the stream out.
    bool DrainEndsHeard() const override { return true; }
    void Abandon() override;
    bool Failed() const override;
    std::string Why(bool stalled) const override;
    bool Sleep(std::vector<pollfd>& fds, bool room, std::optional<TimePoint> until) override;

    const std::string& Sink() const { return sink_; }

private:
    bool PauseStream() override;
    bool ResumeStream() override;
    bool HoldsUnplayed() const override { return !Failed() && Written() > 0; }
    bool IsOpen() const override { return server_ != nullptr; }
    // The stream and the connection.
    void Close() override;
    static void OnState(pa_stream* stream, void* self);
    static void OnRequest(pa_stream* stream, size_t bytes, void* self);
    static void OnDrained(pa_stream* stream, int success, void* self);
    static void OnTiming(pa_stream* stream, int success, void* self);
    void CloseStream();
    // How much longer than libpulse's latency the stream's audio takes to
    // be heard while its time has not begun.
    pa_usec_t NotYetPlaying() const;
    // Asks for fresh timing when what there is has aged, or `now`.
    void Refresh(bool now);
    // A timing update has gone unanswered for long: the server is frozen.
    bool Frozen() const;
    // The stream plays, as far as chime knows: its timing runs.
    bool Playing() const;
    uint64_t Frames(uint64_t bytes) const { return frameBytes_ ? bytes / frameBytes_ : 0; }

    std::unique_ptr<PulseServer> server_;
    std::string sink_;
    pa_stream* stream_ = nullptr;
    uint64_t prebufFrames_ = 0;  // the server starts the stream by itself at this much
    bool draining_ = false;
    bool corked_ = false;
    bool woke_ = false;         // a callback brought news during the sleep
    bool wantsRoom_ = false;    // a write found the stream full
    bool timingAsked_ = false;  // a timing update is on its way
    TimePoint askedAt_{};
    bool streamFailed_ = false;
    int error_ = 0;             // the server's error when the stream failed
};

}  // namespace winmm
