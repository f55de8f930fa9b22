// The words of the last failure: a wave-out code says little ("no such
// device"), ALSA or the sound server says which output and why.
#pragma once

#include <mmsystem.h>

#include <string>

namespace winmm {

// Keeps ALSA's reason (a negative errno) for the failed open of pcm, which
// the caller reports as code.
void KeepOpenFailure(const std::string& pcm, int err, MMRESULT code);
// Keeps words of the output's own (a sound server's reason, a failure while
// playing) for a failure reported as code.
void KeepFailureWords(MMRESULT code, std::string words);
// Forgets it: called at the start of every open.
void ForgetOpenFailure();
// The kept words, when the last open failed with code.
bool OpenFailureText(MMRESULT code, std::string& text);

// What an open failure says, from the PCM's name and ALSA's errno.
std::string OpenFailureWords(const std::string& pcm, int err);
// What a PCM of ALSA's pulse plugin (pcm is its name) says when it could
// not set up its stream: the plugin reports only ALSA's errno, and the usual
// cause is a sink the server does not know (pulse:SINK, or PULSE_SINK, as
// pulseSink gives it; empty when neither names one).
std::string PulsePluginWords(const std::string& pcm, const std::string& pulseSink, int err);
// The sink a pulse plugin PCM's name or the environment asks for.
std::string PulsePluginSink(const std::string& pcm);

}  // namespace winmm
