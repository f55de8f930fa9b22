/*
 * Resolves the libFLAC functions the decoder needs into one table, handed out as a pointer, or as
 * null if the library or any one function is missing.
 */
#include "flac_library.h"

#include "library_symbol.h"

#include <dlfcn.h>

#include <optional>

namespace winmm {

const Flac* FlacLibrary() {
    // Initialized once even if threads race here; a failed load is kept too, so later calls return
    // null without trying again.
    static const std::optional<Flac> lib = []() -> std::optional<Flac> {
        // The soname of the 1.4 series, whose header this is built with.
        void* so = dlopen("libFLAC.so.12", RTLD_NOW | RTLD_LOCAL);
        if (so == nullptr) return std::nullopt;
        Flac f{};
        // The first missing symbol drops the whole table, so callers need no check per function.
        if (!Bind(so, "FLAC__stream_decoder_new", f.decoder_new) ||
            !Bind(so, "FLAC__stream_decoder_delete", f.decoder_delete) ||
            !Bind(so, "FLAC__stream_decoder_init_stream", f.init_stream) ||
            !Bind(so, "FLAC__stream_decoder_process_single", f.process_single) ||
            !Bind(so, "FLAC__stream_decoder_get_state", f.get_state) ||
            !Bind(so, "FLAC__stream_decoder_get_decode_position", f.get_decode_position) ||
            !Bind(so, "FLAC__stream_decoder_flush", f.flush) || !Bind(so, "FLAC__stream_decoder_reset", f.reset))
            return std::nullopt;
        return f;
    }();
    // Points into the static, so a FlacSource and its deleter can keep it.
    return lib ? &*lib : nullptr;
}

}  // namespace winmm
