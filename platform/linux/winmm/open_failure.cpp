// The words of the last failed open.
#include "open_failure.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace winmm {

namespace {

// One mutex covers both fields, so a reader never gets one failure's words under another's code.
struct Kept {
    std::mutex mutex;
    MMRESULT code = MMSYSERR_NOERROR;
    std::string text;
};

// The one record for the whole process, built on first use; a newer failure from whichever thread
// replaces the older.
Kept& Last() {
    static Kept kept;
    return kept;
}

}  // namespace

std::string OpenFailureWords(const std::string& pcm, int err) {
    std::string alsa = snd_strerror(err);
    // What "default" gives on a machine without a card: it stands on card 0.
    // (Other PCMs give the same errors for other reasons: a server that is
    // not running, a filter with nothing behind it.)
    bool missing = err == -ENOENT || err == -ENODEV || err == -ENXIO;
    if (missing && pcm == "default") return "no sound card behind ALSA's default output (" + alsa + ")";
    if (err == -EBUSY) return "\"" + pcm + "\" is busy (" + alsa + ")";
    return "ALSA cannot open \"" + pcm + "\": " + alsa;
}

// The name wins over the environment: "pulse:DEVICE='hdmi'" loses its prefix up to the colon, then
// DEVICE=, then the quotes, and gives hdmi.
std::string PulsePluginSink(const std::string& pcm) {
    size_t colon = pcm.find(':');
    if (colon != std::string::npos) {
        std::string arg = pcm.substr(colon + 1);
        if (arg.rfind("DEVICE=", 0) == 0) arg.erase(0, 7);
        // A lone quote is its own front and back; without the size check, size() - 2 would wrap
        // around.
        if (arg.size() >= 2 && (arg.front() == '\'' || arg.front() == '"') && arg.back() == arg.front())
            arg = arg.substr(1, arg.size() - 2);
        // "pulse:" and "pulse:''" name no sink, so they fall through to PULSE_SINK.
        if (!arg.empty()) return arg;
    }
    const char* env = std::getenv("PULSE_SINK");
    // getenv gives null for an unset variable, which a std::string must not be built from.
    return env ? env : "";
}

std::string PulsePluginWords(const std::string& pcm, const std::string& pulseSink, int err) {
    std::string alsa = snd_strerror(err);
    if (pulseSink.empty())
        return "the sound server refused the stream of \"" + pcm + "\" (ALSA's pulse plugin: " + alsa + ")";
    return "the sound server has no sink \"" + pulseSink + "\", or refused the stream of \"" + pcm +
           "\" (ALSA's pulse plugin: " + alsa + ")";
}

void KeepOpenFailure(const std::string& pcm, int err, MMRESULT code) {
    Kept& kept = Last();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.code = code;
    kept.text = OpenFailureWords(pcm, err);
}

void KeepFailureWords(MMRESULT code, std::string words) {
    Kept& kept = Last();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.code = code;
    kept.text = std::move(words);
}

void ForgetOpenFailure() {
    Kept& kept = Last();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // MMSYSERR_NOERROR marks the record as empty.
    kept.code = MMSYSERR_NOERROR;
    kept.text.clear();
}

bool OpenFailureText(MMRESULT code, std::string& text) {
    Kept& kept = Last();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // An empty record would match a query for MMSYSERR_NOERROR, hence the first test. On false,
    // text stays untouched; a match leaves the words kept for further calls.
    if (code == MMSYSERR_NOERROR || code != kept.code) return false;
    text = kept.text;
    return true;
}

}  // namespace winmm
