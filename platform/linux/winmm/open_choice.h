// What an open chooses: which output a device number means (a sink of the
// sound server, or an ALSA PCM), and which source turns the buffers of a
// format record into that output's frames.
#pragma once

#include "output.h"
#include "source.h"
#include "wave_format.h"

#include <mmsystem.h>

#include <memory>

namespace winmm {

// The output for `device` (a number, or the mapper), set up for the format
// unless its decoder sets it later; a query only checks that there is one.
// On failure, the code, with the output's own words kept (open_failure.h).
MMRESULT OpenOutput(UINT_PTR device, const StreamFormat& format, bool query, std::unique_ptr<Output>& out);

// The source that plays the record's buffers: null when its decoder cannot
// be made.
std::unique_ptr<Source> MakeSource(const WAVEFORMATEX* wfx, const StreamFormat& format);

}  // namespace winmm
