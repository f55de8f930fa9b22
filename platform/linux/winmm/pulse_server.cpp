// The connection to the sound server. A server that is there but busy
// (its listening socket full for a moment, or its client table: PulseAudio
// takes 64 clients) is asked again for a short while, so that a burst of
// starts plays every sound; a socket that nobody listens on means that
// there is no server, and the caller goes to ALSA.
#include "pulse_server.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace winmm {

namespace {

using Clock = PulseServer::Clock;
using std::chrono::milliseconds;

// How long refusals of a busy server are tried again. A crowd of clients
// waits for those before it to leave (PulseAudio and pipewire-pulse take 64
// at a time): 2 s was too short for 100 at once on a loaded machine.
constexpr milliseconds kRetryFor{5000};
// The pause after the first refusal; it doubles up to kMostPause, with a
// random part so that a crowd of clients does not come back at once.
constexpr milliseconds kFirstPause{5};
constexpr milliseconds kMostPause{100};

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The local socket the server listens on, where that is known: the one
// PULSE_SERVER names, or the user's runtime socket.
std::string SocketPath() {
    if (const char* server = Env("PULSE_SERVER")) {
        std::string s = server;
        if (s.find(' ') != std::string::npos) return {};  // a list: libpulse's to try
        if (s.rfind("unix:", 0) == 0) return s.substr(5);
        return s[0] == '/' ? s : std::string();
    }
    if (const char* runtime = Env("PULSE_RUNTIME_PATH")) return std::string(runtime) + "/native";
    if (const char* xdg = Env("XDG_RUNTIME_DIR")) return std::string(xdg) + "/pulse/native";
    return {};
}

// What a message calls the server.
std::string ServerName() {
    if (const char* server = Env("PULSE_SERVER")) return server;
    std::string path = SocketPath();
    return path.empty() ? "the default server" : "unix:" + path;
}

enum class Listener { Nobody, Busy, Listening, Unknown };

// Whether anything listens on the socket at `path`, without waiting.
Listener Probe(const std::string& path) {
    if (path.empty()) return Listener::Unknown;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return Listener::Unknown;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Listener::Unknown;
    int r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int err = errno;
    close(fd);
    if (r == 0) return Listener::Listening;
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) return Listener::Nobody;
    if (err == EAGAIN || err == EINPROGRESS) return Listener::Busy;
    return Listener::Unknown;
}

// Refusals that a busy server gives and that a moment later may not.
bool Transient(int err) {
    return err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_CONNECTIONTERMINATED || err == PA_ERR_TIMEOUT ||
           err == PA_ERR_INTERNAL || err == PA_ERR_IO;
}

bool Failed(pa_context_state_t state) { return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED; }

std::chrono::microseconds ToMicros(Clock::duration d) {
    return std::max(std::chrono::microseconds::zero(), std::chrono::duration_cast<std::chrono::microseconds>(d));
}

}  // namespace

bool ServerNamed() { return Env("PULSE_SERVER") != nullptr; }

std::unique_ptr<PulseServer> PulseServer::Connect(std::string& why) {
    bool present = false;
    return Connect(why, present);
}

std::unique_ptr<PulseServer> PulseServer::Connect(std::string& why, bool& present) {
    present = false;
    // Nothing to ask: no server named, and no socket where the user's would be.
    // (Existence only: a probe of a live server would cost it a client.)
    std::string socketPath = SocketPath();
    if (Env("PULSE_SERVER") == nullptr && (socketPath.empty() || access(socketPath.c_str(), F_OK) != 0) &&
        access("/run/pulse/native", F_OK) != 0) {
        why = "no sound server is running";
        return nullptr;
    }
    const Clock::time_point start = Clock::now();
    std::minstd_rand jitter(static_cast<unsigned>(getpid()));
    Clock::duration pause = kFirstPause;
    for (;;) {
        std::unique_ptr<PulseServer> server(new PulseServer);
        server->name_ = ServerName();
        server->loop_ = pa_mainloop_new();
        pa_proplist* props = pa_proplist_new();
        if (server->loop_ == nullptr || props == nullptr) {
            if (props != nullptr) pa_proplist_free(props);
            why = "out of memory";
            present = true;
            return nullptr;
        }
        pa_mainloop_set_poll_func(server->loop_, &PulseServer::PollHook, server.get());
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "chime");
        // The icon theme's generic sound: chime installs no icon of its own.
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "audio-x-generic");
        server->context_ = pa_context_new_with_proplist(pa_mainloop_get_api(server->loop_), "chime", props);
        pa_proplist_free(props);
        if (server->context_ == nullptr) {
            why = "out of memory";
            present = true;
            return nullptr;
        }
        int err = PA_OK;
        if (pa_context_connect(server->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            err = pa_context_errno(server->context_);
        } else {
            pa_context* c = server->context_;
            bool ready = server->RunUntil([c] { return pa_context_get_state(c) == PA_CONTEXT_READY; },
                                          Clock::now() + kStallLimit);
            if (ready) return server;
            err = Failed(pa_context_get_state(c)) ? pa_context_errno(c) : PA_ERR_TIMEOUT;
        }
        if (err == PA_ERR_TIMEOUT) {
            present = true;
            why = "the sound server " + server->name_ + " did not answer for " + StallLimitWords();
            return nullptr;
        }
        // Refused where nobody listens: a socket left behind, a port with
        // no server on it (a busy TCP server drops, it does not refuse).
        bool local = !socketPath.empty();
        if (err == PA_ERR_CONNECTIONREFUSED && (local ? Probe(socketPath) == Listener::Nobody : true)) {
            why = "no sound server is running at " + server->name_;
            if (ServerNamed()) why = "no sound server answers at " + server->name_ + ", which PULSE_SERVER names (" +
                                     pa_strerror(err) + ")";
            return nullptr;
        }
        present = true;
        if (!Transient(err) || Clock::now() - start + pause > kRetryFor) {
            why = "the sound server " + server->name_ + " refused the connection: " + pa_strerror(err);
            return nullptr;
        }
        server.reset();
        std::uniform_int_distribution<long> spread(0, std::chrono::duration_cast<milliseconds>(pause).count());
        std::this_thread::sleep_for(pause + milliseconds(spread(jitter)));
        pause = std::min<Clock::duration>(pause * 2, kMostPause);
    }
}

PulseServer::~PulseServer() {
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
}

bool PulseServer::Up() const { return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseServer::Reason() const {
    return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no connection";
}

int PulseServer::PollHook(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    auto* server = static_cast<PulseServer*>(self);
    std::vector<pollfd>* extra = server->extra_;
    if (extra == nullptr || extra->empty()) return poll(fds, count, timeoutMs);
    std::vector<pollfd>& merged = server->merged_;
    merged.assign(fds, fds + count);
    merged.insert(merged.end(), extra->begin(), extra->end());
    int ready = poll(merged.data(), merged.size(), timeoutMs);
    if (ready < 0) return ready;
    int own = 0;
    for (unsigned long i = 0; i < count; i++) {
        fds[i].revents = merged[i].revents;
        own += merged[i].revents != 0;
    }
    for (size_t i = 0; i < extra->size(); i++) (*extra)[i].revents = merged[count + i].revents;
    // The loop dispatches its descriptors only when its poll says some are
    // ready; a wake for the caller alone counts as a timeout to it.
    return own;
}

int PulseServer::Iterate(std::vector<pollfd>& extra, std::optional<Clock::duration> timeout) {
    for (pollfd& p : extra) p.revents = 0;
    int micros = -1;
    if (timeout) micros = static_cast<int>(std::min<int64_t>(ToMicros(*timeout).count(), 1 << 30));
    if (pa_mainloop_prepare(loop_, micros) < 0) return -1;
    extra_ = &extra;
    int r = pa_mainloop_poll(loop_);
    extra_ = nullptr;
    if (r < 0) return r;
    return pa_mainloop_dispatch(loop_);
}

bool PulseServer::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    std::vector<pollfd> none;
    for (;;) {
        if (done()) return true;
        if (Failed(pa_context_get_state(context_))) return false;
        Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        if (Iterate(none, deadline - now) < 0) return false;
    }
}

namespace {

struct SinkQuery {
    std::vector<SinkInfo> sinks;
    std::string defaultSink;
    bool sinksDone = false;
    bool serverDone = false;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (eol != 0) {
        query->sinksDone = true;
        return;
    }
    if (info == nullptr) return;
    query->sinks.push_back({info->name ? info->name : "", info->description ? info->description : "", false});
}

void OnServer(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (info != nullptr && info->default_sink_name != nullptr) query->defaultSink = info->default_sink_name;
    query->serverDone = true;
}

// Runs an operation to its end, waiting no longer than a server that
// accepted the connection may say nothing; false when it failed meanwhile.
bool Await(PulseServer& server, pa_operation* op, const std::function<bool()>& done) {
    if (op == nullptr) return false;
    bool ok = server.RunUntil(done, Clock::now() + kStallLimit);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

}  // namespace

bool PulseServer::ListSinks(std::vector<SinkInfo>& sinks) {
    SinkQuery query;
    // Both questions go out at once: one round trip.
    pa_operation* info = pa_context_get_server_info(context_, OnServer, &query);
    pa_operation* list = pa_context_get_sink_info_list(context_, OnSink, &query);
    bool ok = Await(*this, info, [&] { return query.serverDone; });
    ok = Await(*this, list, [&] { return query.sinksDone; }) && ok;
    if (!ok) return false;
    for (SinkInfo& sink : query.sinks) sink.isDefault = sink.name == query.defaultSink;
    sinks = std::move(query.sinks);
    return true;
}

std::string PulseServer::DefaultSink() {
    SinkQuery query;
    pa_operation* info = pa_context_get_server_info(context_, OnServer, &query);
    if (!Await(*this, info, [&] { return query.serverDone; })) return {};
    return query.defaultSink;
}

std::optional<std::vector<SinkInfo>> ServerSinks() {
    std::string why;
    std::unique_ptr<PulseServer> server = PulseServer::Connect(why);
    if (!server) return std::nullopt;
    std::vector<SinkInfo> sinks;
    if (!server->ListSinks(sinks)) return std::nullopt;
    return sinks;
}

}  // namespace winmm
