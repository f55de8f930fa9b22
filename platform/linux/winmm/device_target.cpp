// Device numbers with a server: -1 its default sink, 0.. its sinks in its
// order, then ALSA's PCMs; without one, ALSA's numbering alone.
#include "device_target.h"

#include "device_list.h"
#include "pulse_server.h"

namespace winmm {

bool TargetForDevice(UINT_PTR device, DeviceTarget& target) {
    std::optional<std::vector<SinkInfo>> sinks = ServerSinks();
    bool mapper = device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1);
    if (mapper) {
        target = sinks ? DeviceTarget{true, ""} : DeviceTarget{false, "default"};
        return true;
    }
    size_t first = sinks ? sinks->size() : 0;
    if (device < first) {
        target = {true, (*sinks)[device].name};
        return true;
    }
    std::string name;
    if (!PcmForDevice(device - first, name)) return false;
    target = {false, name};
    return true;
}

}  // namespace winmm
