// One ALSA playback PCM, nonblocking, and what it says of how many of
// the frames written to it have been heard.
#pragma once

#include "output.h"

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

class AlsaOutput final : public Output {
public:
    // Opens the PCM by name; a negative errno on failure.
    static int Open(const std::string& name, std::unique_ptr<AlsaOutput>& out);
    AlsaOutput(snd_pcm_t* pcm, std::string name) : pcm_(pcm), name_(std::move(name)) {}  // owns pcm
    ~AlsaOutput() override;
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Through ALSA's plug layer when the PCM cannot take the format as it is.
    int Configure(const PcmFormat& format) override;
    // At a volume below full, a scaled copy of the frames is written.
    long Write(const void* data, size_t frames) override;
    // ALSA's PCMs have no volume of their own: a scale of the frames, for
    // the sample formats that have one.
    bool SetVolume(Volume volume) override;
    // Asks the PCM how much it still holds, mending an underrun or a
    // suspend on the way.
    int Measure() override;
    // For a stream that holds frames but has not reached the start
    // threshold.
    int Start() override;
    void Drop() override;
    // The drain runs on a thread of its own that writes to `notify`. Servers
    // need it: pipewire-pulse holds back the last part of a graph cycle
    // until the stream drains, and PipeWire's plugin leaves up to a cycle
    // out of its delay, which a close cuts off. Its end is not the word on
    // the last frame: PulseAudio's plugin never ends the drain of a short
    // stream on a sink that renders far ahead.
    bool BeginDrain(int notify) override;
    bool Draining() const override { return drainer_ != nullptr; }
    bool DrainDone() override;
    bool EndDrain(Duration limit) override;
    // Its close is left to a thread of its own, since closing drops the
    // stream, and PulseAudio's plugin waits for the server to confirm that,
    // for as long as the server is frozen.
    void Abandon() override;
    // On ALSA's descriptors when `room`: their readiness says the PCM takes
    // frames or has something to report (an error, a state change).
    bool Sleep(std::vector<pollfd>& fds, bool room, std::optional<TimePoint> until) override;
    std::string Why(bool stalled) const override;

private:
    // Where the PCM cannot pause, the worker just stops writing: what is in
    // the buffer plays out and the underrun that follows counts it as heard.
    bool PauseStream() override;
    bool ResumeStream() override;
    bool HoldsUnplayed() const override { return Written() > preparedAt_; }
    bool IsOpen() const override { return pcm_ != nullptr; }
    void Close() override;
    void AddPollDescriptors(std::vector<pollfd>& fds);
    bool Ready(pollfd* fds, unsigned count);
    int Recover(int err);
    int Reopen();
    // ALSA starts a stream by itself once a write fills it to the start
    // threshold: the clock counts from when it is seen running.
    void NoteIfRunning(TimePoint now);

    struct Drainer;
    std::shared_ptr<Drainer> drainer_;
    std::vector<unsigned char> scaled_;  // the frames of one write, at the volume
    snd_pcm_t* pcm_ = nullptr;
    snd_config_t* plugConfig_ = nullptr;  // owns the configuration a plug PCM was opened from
    std::string name_;
    bool plugged_ = false;
    bool canPause_ = false;
    bool hwPaused_ = false;
    bool clockPaused_ = false;  // paused while draining: the clock only
    bool ranDry_ = false;  // seen in underrun, not prepared again yet
    uint64_t preparedAt_ = 0;  // frames written when the stream was last prepared
};

}  // namespace winmm
