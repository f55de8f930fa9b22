// libFLAC, loaded the first time a FLAC stream needs it: a run that plays
// anything else never maps it.
#pragma once

#include <FLAC/stream_decoder.h>

#include <memory>

namespace winmm {

// The functions used, from the library whose header this is built with.
struct Flac {
    decltype(&FLAC__stream_decoder_new) decoder_new;
    decltype(&FLAC__stream_decoder_delete) decoder_delete;
    decltype(&FLAC__stream_decoder_init_stream) init_stream;
    decltype(&FLAC__stream_decoder_process_single) process_single;
    decltype(&FLAC__stream_decoder_get_state) get_state;
    decltype(&FLAC__stream_decoder_get_decode_position) get_decode_position;
    decltype(&FLAC__stream_decoder_flush) flush;
    decltype(&FLAC__stream_decoder_reset) reset;
};

// Loaded once and kept for the life of the process; null when absent.
const Flac* FlacLibrary();

// Owns a stream decoder, deleted through the loaded library.
struct FlacDelete {
    const Flac* flac;
    void operator()(FLAC__StreamDecoder* d) const { flac->decoder_delete(d); }
};
using FlacHandle = std::unique_ptr<FLAC__StreamDecoder, FlacDelete>;

}  // namespace winmm
