// The device list: ALSA's name hints for playback PCMs.
#include "device_list.h"

#include "alsa_output.h"

#include <cstdlib>
#include <cstring>

namespace winmm {

namespace {

std::string TakeHint(void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    if (value == nullptr) return {};
    std::string s = value;
    std::free(value);
    return s;
}

bool IsMapper(UINT_PTR device) { return device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1); }

}  // namespace

std::vector<std::string> PlaybackPcms() {
    QuietAlsa();
    std::vector<std::string> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
    for (void** h = hints; *h != nullptr; h++) {
        std::string name = TakeHint(*h, "NAME");
        char* io = snd_device_name_get_hint(*h, "IOID");  // null: both directions
        bool output = io == nullptr || std::strcmp(io, "Output") == 0;
        std::free(io);
        if (output && !name.empty()) names.push_back(name);
    }
    snd_device_name_free_hint(hints);
    return names;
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

}  // namespace winmm
