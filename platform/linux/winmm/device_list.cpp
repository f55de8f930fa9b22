// The device list: ALSA's name hints for playback PCMs.
#include "device_list.h"

#include "alsa_output.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace winmm {

namespace {

// ALSA hands out hint texts and lists for the caller to free; these owners
// free them on every path, a failed allocation of ours included.
struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using HintText = std::unique_ptr<char, FreeText>;

struct FreeHints {
    void operator()(void** hints) const { snd_device_name_free_hint(hints); }
};
using HintList = std::unique_ptr<void*, FreeHints>;

std::string TakeHint(void* hint, const char* id) {
    HintText value(snd_device_name_get_hint(hint, id));
    return value ? std::string(value.get()) : std::string();
}

std::string OneLine(std::string text) {
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, ", ");
    return text;
}

// A PCM whose definition takes its slave as an argument (lavrate, speex,
// upmix, ...) is a filter put in front of another output: opened by its bare
// name it has nothing to play on, or falls back to a card that may not exist.
bool TakesSlave(const std::string& name) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || top == nullptr) return false;
    std::string base = "pcm." + name.substr(0, name.find(':'));
    snd_config_t* node = nullptr;
    snd_config_t* arg = nullptr;
    bool slave = snd_config_search(top, base.c_str(), &node) >= 0 && snd_config_search(node, "@args.SLAVE", &arg) >= 0;
    snd_config_unref(top);
    return slave;
}

bool IsMapper(UINT_PTR device) { return device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1); }

}  // namespace

std::vector<PcmHint> PlaybackHints() {
    QuietAlsa();
    std::vector<PcmHint> list;
    void** raw = nullptr;
    if (snd_device_name_hint(-1, "pcm", &raw) < 0) return list;
    HintList hints(raw);
    for (void** h = hints.get(); *h != nullptr; h++) {
        PcmHint hint;
        hint.name = TakeHint(*h, "NAME");
        HintText io(snd_device_name_get_hint(*h, "IOID"));  // null: both directions
        bool output = !io || std::strcmp(io.get(), "Output") == 0;
        if (!output || hint.name.empty()) continue;
        hint.description = OneLine(TakeHint(*h, "DESC"));
        list.push_back(std::move(hint));
    }
    return list;
}

std::vector<std::string> PlaybackPcms() {
    std::vector<std::string> names;
    for (auto& hint : PlaybackHints()) names.push_back(std::move(hint.name));
    return names;
}

bool HintForDevice(UINT_PTR device, PcmHint& hint) {
    std::vector<PcmHint> list = PlaybackHints();
    if (IsMapper(device)) {
        hint = PcmHint{"default", "the default output", false};
        for (const auto& listed : list)
            if (listed.name == "default" && !listed.description.empty()) hint.description = listed.description;
        return true;
    }
    if (device >= list.size()) return false;
    hint = list[device];
    hint.needsSlave = TakesSlave(hint.name);
    return true;
}

bool PcmForDevice(UINT_PTR device, std::string& name) {
    if (IsMapper(device)) {
        name = "default";
        return true;
    }
    std::vector<std::string> names = PlaybackPcms();
    if (device >= names.size()) return false;
    name = names[device];
    return true;
}

int PreferredDevice() {
    std::vector<std::string> names = PlaybackPcms();
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == "default") return static_cast<int>(i);
    return -1;
}

}  // namespace winmm
