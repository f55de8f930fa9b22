// Looking up one function of a library loaded with dlopen, typed as the
// caller's pointer, for the decoders that are loaded on first use.
#pragma once

#include <dlfcn.h>

namespace winmm {

template <typename F>
bool Bind(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

}  // namespace winmm
