/*
 * Loads libsndfile at run time, on first use, and shares one table of its functions; callers get
 * null if the load or a Bind fails.
 */
#include "sndfile_library.h"

#include "library_symbol.h"

#include <dlfcn.h>

#include <optional>

namespace winmm {

const Sndfile* SndfileLibrary() {
    // Runs once even when threads race here, and a failure is kept too: later calls return null
    // without another dlopen.
    static const std::optional<Sndfile> lib = []() -> std::optional<Sndfile> {
        void* so = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        if (so == nullptr) return std::nullopt;
        Sndfile s{};
        if (!Bind(so, "sf_open_virtual", s.open_virtual) || !Bind(so, "sf_close", s.close) ||
            !Bind(so, "sf_readf_short", s.readf_short) || !Bind(so, "sf_readf_int", s.readf_int) ||
            !Bind(so, "sf_readf_float", s.readf_float) ||
            !Bind(so, "sf_command", s.command))
            return std::nullopt;
        return s;
    }();
    return lib ? &*lib : nullptr;
}

}  // namespace winmm
