// The device list: the server's sinks, then ALSA's name hints for playback
// PCMs; and the devices chosen by name.
#include "device_list.h"

#include "alsa_output.h"
#include "pulse_server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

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

struct FreeConfig {
    void operator()(snd_config_t* top) const { snd_config_unref(top); }
};
using ConfigRef = std::unique_ptr<snd_config_t, FreeConfig>;

struct PcmHint {
    std::string name;
    std::string description;  // its lines joined with ", "
};

std::string TakeHint(void* hint, const char* id) {
    HintText value(snd_device_name_get_hint(hint, id));
    return value ? std::string(value.get()) : std::string();
}

std::string OneLine(std::string text) {
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, ", ");
    return text;
}

ConfigRef AlsaConfig() {
    QuietAlsa();
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) return nullptr;
    return ConfigRef(top);
}

// The definition of the PCM that name opens, in ALSA's configuration.
snd_config_t* PcmDefinition(snd_config_t* top, const std::string& name) {
    std::string base = name.substr(0, name.find(':'));
    // A dot would reach into another definition's members.
    if (top == nullptr || base.empty() || base.find('.') != std::string::npos) return nullptr;
    snd_config_t* node = nullptr;
    return snd_config_search(top, ("pcm." + base).c_str(), &node) >= 0 ? node : nullptr;
}

// A PCM whose definition takes its slave as an argument (lavrate, speex,
// upmix, ...) is a filter put in front of another output: opened by its bare
// name it has nothing to play on, or falls back to a card that may not exist.
bool TakesSlave(snd_config_t* top, const std::string& name) {
    snd_config_t* node = PcmDefinition(top, name);
    snd_config_t* arg = nullptr;
    return node != nullptr && snd_config_search(node, "@args.SLAVE", &arg) >= 0;
}

// A PCM that throws its samples away: ALSA's "null", or a plugin in front
// of it (plug:null). A number that means no sound with ALSA alone and a sink
// with a server would make a script silent where the server does not run.
bool DefinitionDiscards(snd_config_t* top, snd_config_t* node, int depth);

bool Discards(snd_config_t* top, const std::string& name, int depth = 0) {
    snd_config_t* node = PcmDefinition(top, name);
    return node != nullptr && DefinitionDiscards(top, node, depth);
}

bool DefinitionDiscards(snd_config_t* top, snd_config_t* node, int depth) {
    constexpr int kDeepest = 4;  // slaves followed; a loop in the configuration ends here
    if (depth > kDeepest) return false;
    snd_config_t* item = nullptr;
    const char* text = nullptr;
    if (snd_config_search(node, "type", &item) < 0 || snd_config_get_string(item, &text) < 0 || text == nullptr)
        return false;
    const std::string type = text;
    if (type == "null") return true;
    // Only plugins that hand every sample on to their slave: a file plugin
    // in front of null is heard, in its file.
    static const char* const kPassOn[] = {"plug", "copy", "linear", "lfloat", "rate", "route", "softvol"};
    if (std::none_of(std::begin(kPassOn), std::end(kPassOn), [&type](const char* t) { return type == t; }))
        return false;
    if (snd_config_search(node, "slave.pcm", &item) < 0) return false;
    if (snd_config_get_string(item, &text) >= 0 && text != nullptr) return Discards(top, text, depth + 1);
    return snd_config_get_type(item) == SND_CONFIG_TYPE_COMPOUND && DefinitionDiscards(top, item, depth + 1);
}

// ALSA's playback PCMs in its order, those that discard after those heard.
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
    ConfigRef top = AlsaConfig();
    std::vector<PcmHint> heard, discarding;
    for (PcmHint& hint : list) (Discards(top.get(), hint.name) ? discarding : heard).push_back(std::move(hint));
    for (PcmHint& hint : discarding) heard.push_back(std::move(hint));
    return heard;
}

std::optional<std::vector<SinkInfo>> Sinks(PulseServer* server) {
    if (server == nullptr) return ServerSinks();
    std::vector<SinkInfo> sinks;
    if (!server->ListSinks(sinks)) return std::nullopt;
    return sinks;
}

bool IsMapper(UINT_PTR device) { return device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1); }

bool SameLetters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The devices chosen by name, numbered from a base far above any list's
// length; a number is never given to another target.
constexpr UINT_PTR kNamedBase = 0x7F000000;

class NamedDevices {
public:
    // The same target keeps the number it was given first.
    UINT_PTR Add(DeviceTarget target) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < targets_.size(); i++)
            if (targets_[i].sink == target.sink && targets_[i].name == target.name) return kNamedBase + i;
        targets_.push_back(std::move(target));
        return kNamedBase + targets_.size() - 1;
    }
    bool Find(UINT_PTR device, DeviceTarget& target) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device < kNamedBase || device - kNamedBase >= targets_.size()) return false;
        target = targets_[device - kNamedBase];
        return true;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<DeviceTarget> targets_;
};

NamedDevices& Named() {
    static NamedDevices named;
    return named;
}

}  // namespace

bool AlsaDefinesPcm(const std::string& name) {
    ConfigRef top = AlsaConfig();
    return PcmDefinition(top.get(), name) != nullptr;
}

std::string AlsaPcmType(const std::string& name) {
    ConfigRef top = AlsaConfig();
    snd_config_t* node = PcmDefinition(top.get(), name);
    snd_config_t* type = nullptr;
    const char* text = nullptr;
    if (node == nullptr || snd_config_search(node, "type", &type) < 0 || snd_config_get_string(type, &text) < 0 ||
        text == nullptr)
        return "";
    return text;
}

bool TargetForDevice(UINT_PTR device, DeviceTarget& target, PulseServer* server) {
    if (Named().Find(device, target)) return true;
    std::optional<std::vector<SinkInfo>> sinks = Sinks(server);
    if (IsMapper(device)) {
        target = sinks ? DeviceTarget{true, ""} : DeviceTarget{false, "default"};
        return true;
    }
    size_t sinkCount = sinks ? sinks->size() : 0;
    if (device < sinkCount) {
        target = DeviceTarget{true, (*sinks)[device].name};
        return true;
    }
    // Only past the sinks is ALSA asked: its hints are the slow part.
    if (device >= kNamedBase) return false;
    std::vector<PcmHint> hints = PlaybackHints();
    if (device - sinkCount >= hints.size()) return false;
    target = DeviceTarget{false, hints[device - sinkCount].name};
    return true;
}

bool TargetForDevice(UINT_PTR device, DeviceTarget& target) { return TargetForDevice(device, target, nullptr); }

std::vector<DeviceEntry> ListDevices(bool details) {
    std::optional<std::vector<SinkInfo>> sinks = ServerSinks();
    std::vector<PcmHint> hints = PlaybackHints();
    std::vector<DeviceEntry> list;
    DeviceEntry mapper;
    mapper.device = WAVE_MAPPER;
    mapper.isDefault = true;
    // libpulse plays a stream with no sink of its own on the sink that
    // PULSE_SINK names, whatever the server's default.
    const char* steered = std::getenv("PULSE_SINK");
    if (steered != nullptr && *steered == '\0') steered = nullptr;
    const auto PlaysOn = [steered](const SinkInfo& sink) { return steered ? sink.name == steered : sink.isDefault; };
    if (sinks) {
        mapper.target = DeviceTarget{true, ""};
        mapper.description = steered ? "the sink that PULSE_SINK names" : "the sound server's default sink";
        bool found = false;
        // The description, as the desktop's sound settings show it.
        for (const SinkInfo& sink : *sinks) {
            if (!PlaysOn(sink)) continue;
            found = true;
            mapper.description += (steered ? ", " : ", now ") + (sink.description.empty() ? sink.name : sink.description);
        }
        if (steered && !found) mapper.description += ", \"" + std::string(steered) + "\", which the server does not have";
    } else {
        mapper.target = DeviceTarget{false, "default"};
        mapper.description = "the default output";
        for (const PcmHint& hint : hints)
            if (hint.name == "default" && !hint.description.empty()) mapper.description = hint.description;
    }
    list.push_back(mapper);
    UINT_PTR next = 0;
    if (sinks) {
        for (const SinkInfo& sink : *sinks) {
            DeviceEntry entry;
            entry.device = next++;
            entry.target = DeviceTarget{true, sink.name};
            entry.description = sink.description;
            entry.isDefault = PlaysOn(sink);
            list.push_back(std::move(entry));
        }
    }
    ConfigRef top = details ? AlsaConfig() : nullptr;
    for (PcmHint& hint : hints) {
        DeviceEntry entry;
        entry.device = next++;
        // With a server the mapper is its default sink, not ALSA's "default".
        entry.isDefault = !sinks && hint.name == "default";
        entry.needsSlave = top && TakesSlave(top.get(), hint.name);
        entry.target = DeviceTarget{false, std::move(hint.name)};
        entry.description = std::move(hint.description);
        list.push_back(std::move(entry));
    }
    return list;
}

bool EntryForDevice(UINT_PTR device, DeviceEntry& entry) {
    DeviceTarget named;
    if (Named().Find(device, named)) {
        entry = DeviceEntry{};
        entry.device = device;
        entry.target = named;
        return true;
    }
    std::vector<DeviceEntry> list = ListDevices(true);
    for (DeviceEntry& listed : list) {
        if (listed.device == device || (IsMapper(device) && IsMapper(listed.device))) {
            entry = std::move(listed);
            return true;
        }
    }
    return false;
}

int PreferredDevice() {
    for (const DeviceEntry& entry : ListDevices(false))
        if (!IsMapper(entry.device) && entry.isDefault) return static_cast<int>(entry.device);
    return -1;
}

bool DeviceForName(const std::string& name, UINT_PTR& device) {
    if (name.empty()) return false;
    std::optional<DeviceTarget> found;
    if (std::optional<std::vector<SinkInfo>> sinks = ServerSinks()) {
        for (const SinkInfo& sink : *sinks)
            if (!found && sink.name == name) found = DeviceTarget{true, sink.name};
        for (const SinkInfo& sink : *sinks)
            if (!found && SameLetters(sink.description, name)) found = DeviceTarget{true, sink.name};
    }
    if (!found && AlsaDefinesPcm(name)) found = DeviceTarget{false, name};
    if (!found) return false;
    device = Named().Add(std::move(*found));
    return true;
}

void ForgetNamedDevices() { Named().Clear(); }

bool IsNamedDevice(UINT_PTR device) { return !IsMapper(device) && device >= kNamedBase; }

}  // namespace winmm
