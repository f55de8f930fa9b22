/*
 * Holds one process-wide pair of media names behind a mutex; reads copy it out under the lock, so
 * both strings come from the same call.
 */
#include "stream_names.h"

#include <mutex>

namespace winmm {

namespace {

struct Kept {
    std::mutex mutex;
    MediaNames names;
};

Kept& Names() {
    static Kept kept;
    return kept;
}

}  // namespace

void SetMediaNames(MediaNames names) {
    std::lock_guard<std::mutex> lock(Names().mutex);
    Names().names = std::move(names);
}

MediaNames CurrentMediaNames() {
    std::lock_guard<std::mutex> lock(Names().mutex);
    return Names().names;
}

}  // namespace winmm
