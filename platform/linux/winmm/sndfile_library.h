// libsndfile, loaded the first time a file needs it: a PCM or MPEG run never
// maps it or the codec libraries it brings (FLAC, Vorbis, Opus, Ogg, ...).
#pragma once

#include <sndfile.h>

#include <memory>

namespace winmm {

// The functions used, from the library whose header this is built with.
struct Sndfile {
    decltype(&sf_open_virtual) open_virtual;
    decltype(&sf_close) close;
    decltype(&sf_readf_short) readf_short;
    decltype(&sf_readf_float) readf_float;
    decltype(&sf_command) command;
};

// Loaded once and kept for the life of the process; null when absent.
const Sndfile* SndfileLibrary();

// Owns an open SNDFILE, closed through the loaded library.
struct SndfileClose {
    const Sndfile* sf;
    void operator()(SNDFILE* f) const { sf->close(f); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileClose>;

}  // namespace winmm
