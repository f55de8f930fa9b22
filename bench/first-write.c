/* LD_PRELOAD shim for the bench: when a player first hands audio to its
 * output, and how often the output ran dry.
 *
 * It wraps the calls through which the players write audio: ALSA's
 * snd_pcm_writei, snd_pcm_writen and snd_pcm_mmap_commit, PulseAudio's
 * pa_stream_write, and PipeWire's pw_stream_queue_buffer (pw-play). The
 * bench takes CLOCK_MONOTONIC in the child just before exec and passes it in
 * CHIME_BENCH_T0 (nanoseconds); the first write appends "first MS" to the
 * file CHIME_BENCH_OUT. An underrun (-EPIPE from ALSA, or the server's
 * underflow notice on a PulseAudio stream) appends "xrun MS"
 * when the player writes again after it: a gap in the sound. One underrun
 * often shows in several calls before the player recovers, so it counts
 * once; and the output running dry after the last write is the end, not a
 * gap. Lines are written as they happen, so they are there however the
 * player exits.
 *
 * Build: cc -shared -fPIC -O2 -o first-write.so first-write.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_int wrote;
static atomic_int dry;

static double ms_since_exec(void) {
    const char* t0 = getenv("CHIME_BENCH_T0");
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double ns = (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
    return t0 ? (ns - strtod(t0, NULL)) / 1e6 : -1;
}

static void note(const char* what, double ms) {
    const char* path = getenv("CHIME_BENCH_OUT");
    if (!path) return;
    char line[64];
    int n = snprintf(line, sizeof line, "%s %.3f\n", what, ms);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

/* Called with the time taken before the real call, and its result. */
static void wrote_audio(double ms, long result) {
    if (result == -EPIPE) {
        atomic_store(&dry, 1);
        return;
    }
    if (result < 0) return;
    if (atomic_exchange(&dry, 0)) note("xrun", ms);
    if (!atomic_exchange(&wrote, 1)) note("first", ms);
}

static void ran_dry(long result) {
    if (result == -EPIPE) atomic_store(&dry, 1);
}

/* The real function: next in the global scope, or, where a plugin loaded
 * its library privately (ALSA's pulse plugin and libpulse), in that library. */
static void* real(const char* name, const char* library) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        void* lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (lib) f = dlsym(lib, name);
    }
    if (!f) {
        fprintf(stderr, "first-write: no %s\n", name);
        abort();
    }
    return f;
}

/* The ALSA, PulseAudio and PipeWire types, reduced to what the calls pass. */
typedef long sframes;
typedef unsigned long uframes;

sframes snd_pcm_writei(void* pcm, const void* buffer, uframes size) {
    static sframes (*f)(void*, const void*, uframes);
    if (!f) f = (sframes(*)(void*, const void*, uframes))real("snd_pcm_writei", "libasound.so.2");
    double ms = ms_since_exec();
    sframes r = f(pcm, buffer, size);
    wrote_audio(ms, r);
    return r;
}

sframes snd_pcm_writen(void* pcm, void** bufs, uframes size) {
    static sframes (*f)(void*, void**, uframes);
    if (!f) f = (sframes(*)(void*, void**, uframes))real("snd_pcm_writen", "libasound.so.2");
    double ms = ms_since_exec();
    sframes r = f(pcm, bufs, size);
    wrote_audio(ms, r);
    return r;
}

sframes snd_pcm_mmap_commit(void* pcm, uframes offset, uframes frames) {
    static sframes (*f)(void*, uframes, uframes);
    if (!f) f = (sframes(*)(void*, uframes, uframes))real("snd_pcm_mmap_commit", "libasound.so.2");
    double ms = ms_since_exec();
    sframes r = f(pcm, offset, frames);
    wrote_audio(ms, r);
    return r;
}

/* The calls that report an underrun without writing. */
sframes snd_pcm_avail_update(void* pcm) {
    static sframes (*f)(void*);
    if (!f) f = (sframes(*)(void*))real("snd_pcm_avail_update", "libasound.so.2");
    sframes r = f(pcm);
    ran_dry(r);
    return r;
}

sframes snd_pcm_avail(void* pcm) {
    static sframes (*f)(void*);
    if (!f) f = (sframes(*)(void*))real("snd_pcm_avail", "libasound.so.2");
    sframes r = f(pcm);
    ran_dry(r);
    return r;
}

int snd_pcm_delay(void* pcm, sframes* delay) {
    static int (*f)(void*, sframes*);
    if (!f) f = (int (*)(void*, sframes*))real("snd_pcm_delay", "libasound.so.2");
    int r = f(pcm, delay);
    ran_dry(r);
    return r;
}

/* SND_PCM_STATE_XRUN, for players that look at the state instead. */
int snd_pcm_state(void* pcm) {
    static int (*f)(void*);
    if (!f) f = (int (*)(void*))real("snd_pcm_state", "libasound.so.2");
    int r = f(pcm);
    if (r == 4) atomic_store(&dry, 1);
    return r;
}

int pa_stream_write(void* s, const void* data, size_t nbytes, void (*free_cb)(void*), long long offset, int seek) {
    static int (*f)(void*, const void*, size_t, void (*)(void*), long long, int);
    if (!f) f = (int (*)(void*, const void*, size_t, void (*)(void*), long long, int))real("pa_stream_write", "libpulse.so.0");
    double ms = ms_since_exec();
    int r = f(s, data, nbytes, free_cb, offset, seek);
    if (r == 0) wrote_audio(ms, 0);
    return r;
}

/* The server's underflow notice on a playback stream, whatever the player
 * itself asks to be told: the shim's handler goes on every stream it
 * connects, and hands the notice on to the player's own. */
typedef void (*notify_cb)(void* s, void* userdata);
static notify_cb their_underflow;
static void* their_userdata;

static void on_underflow(void* s, void* userdata) {
    (void)userdata;
    atomic_store(&dry, 1);
    if (their_underflow) their_underflow(s, their_userdata);
}

static void (*real_set_underflow(void))(void*, notify_cb, void*) {
    static void (*f)(void*, notify_cb, void*);
    if (!f) f = (void (*)(void*, notify_cb, void*))real("pa_stream_set_underflow_callback", "libpulse.so.0");
    return f;
}

void pa_stream_set_underflow_callback(void* s, notify_cb cb, void* userdata) {
    their_underflow = cb;
    their_userdata = userdata;
    real_set_underflow()(s, on_underflow, NULL);
}

int pa_stream_connect_playback(void* s, const char* dev, const void* attr, int flags, const void* volume,
                               void* sync) {
    static int (*f)(void*, const char*, const void*, int, const void*, void*);
    if (!f)
        f = (int (*)(void*, const char*, const void*, int, const void*, void*))real("pa_stream_connect_playback",
                                                                                 "libpulse.so.0");
    int r = f(s, dev, attr, flags, volume, sync);
    if (r == 0) real_set_underflow()(s, on_underflow, NULL);
    return r;
}

int pw_stream_queue_buffer(void* stream, void* buffer) {
    static int (*f)(void*, void*);
    if (!f) f = (int (*)(void*, void*))real("pw_stream_queue_buffer", "libpipewire-0.3.so.0");
    double ms = ms_since_exec();
    int r = f(stream, buffer);
    if (r >= 0) wrote_audio(ms, 0);
    return r;
}
