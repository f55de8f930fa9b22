// Files, shell commands and test audio shared by the tests that drive real
// outputs (the wave-out layer's and the end-to-end ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testfiles {

// Deterministic noise, so that any lost, doubled or reordered byte shows.
std::string Noise(size_t Bytes, uint32_t Seed = 1);
std::string ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const std::string& Bytes);
// Runs a shell command; returns its exit status (-1 when it did not exit).
int Shell(const std::string& Command);
// A PulseAudio server to pace the output (scripts/with-pulse starts one).
bool HavePulse();
// For tests of the ALSA route in this process: the wave-out layer finds no
// sound server (no PULSE_SERVER, an empty runtime folder), while ALSA's
// pulse plugin (the PCM "paced") still reaches the suite's server through
// CHIME_TEST_PULSE_SERVER. Safe to call more than once.
void HideSoundServer();

// Got equals Ref once one of them is shifted by up to MaxFrames frames, and
// their lengths then differ by no more than MaxFrames frames: decoded audio
// "within a sample or two at each end".
bool Aligned(const std::string& Got, const std::string& Ref, size_t FrameBytes, int MaxFrames);

}  // namespace testfiles
