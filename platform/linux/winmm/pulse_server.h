// A connection to the user's sound server over its native protocol
// (PulseAudio, or PipeWire's pipewire-pulse), and the sinks it offers. The
// connection runs on a main loop that its owner drives: the device worker
// polls it together with its own descriptors, so no thread of libpulse's
// sits between the server and the worker.
#pragma once

#include "layer_time.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace winmm {

struct SinkInfo {
    std::string name;
    std::string description;
    bool isDefault = false;
};

// A connection to the sound server (PULSE_SERVER, or the user's runtime
// socket); never starts one.
class PulseServer {
public:
    using Clock = winmm::Clock;

    // Null when no server answers; why says why (in words, for messages).
    static std::unique_ptr<PulseServer> Connect(std::string& why);
    // The same; `present` tells a server that is there but failed or
    // refused the client (why names it and its reason) from none at all.
    static std::unique_ptr<PulseServer> Connect(std::string& why, bool& present);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The sinks in the server's order, the default marked; false when the
    // server failed.
    bool ListSinks(std::vector<SinkInfo>& sinks);
    // The name of the server's default sink now; empty when it failed.
    std::string DefaultSink();

    pa_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    // Whether the connection still stands.
    bool Up() const;
    // The server as the user would name it (its address).
    const std::string& Name() const { return name_; }
    // The server's last error in its own words.
    std::string Reason() const;

    // Runs the loop until done() holds, the connection fails or the
    // deadline passes; false unless done() held.
    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
    // One round of the loop: waits on its descriptors and on `extra` (whose
    // revents are filled in) for up to `timeout` (none: no limit), then
    // dispatches what the server sent. Negative when the loop failed.
    int Iterate(std::vector<pollfd>& extra, std::optional<Clock::duration> timeout);

private:
    PulseServer() = default;
    static int PollHook(pollfd* fds, unsigned long count, int timeoutMs, void* self);

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string name_;
    std::vector<pollfd>* extra_ = nullptr;  // during Iterate
    std::vector<pollfd> merged_;
};

// Whether the user named a server (PULSE_SERVER): then its absence is a
// failure, not a reason to play through ALSA instead.
bool ServerNamed();

// Whether a server answers, and its sinks, for the device list; nullopt
// when none answers.
std::optional<std::vector<SinkInfo>> ServerSinks();

}  // namespace winmm
