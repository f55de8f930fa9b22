// Which output a device number means and which source a format record gets.
#include "open_choice.h"

#include "alsa_output.h"
#include "device_list.h"
#include "open_failure.h"
#include "pulse_output.h"
#include "pulse_server.h"

#include <cerrno>
#include <string>

namespace winmm {

namespace {

MMRESULT OpenError(int err) {
    switch (err) {
    case -EBUSY: return MMSYSERR_ALLOCATED;
    case -ENOMEM: return MMSYSERR_NOMEM;
    // A PCM that names no card, as "default" does on a machine without one.
    case -ENOENT:
    case -ENODEV:
    case -ENXIO: return MMSYSERR_BADDEVICEID;
    default: return MMSYSERR_NODRIVER;
    }
}

bool IsMapper(UINT_PTR device) { return device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1); }

MMRESULT ServerFailure(const std::string& why) {
    KeepFailureWords(MMSYSERR_NODRIVER, why);
    return MMSYSERR_NODRIVER;
}

// A stream on one of the server's sinks ("" its default), set up for the
// format unless the decoder sets it later.
MMRESULT OpenSink(std::unique_ptr<PulseServer> server, const std::string& sink, const StreamFormat& format,
                  std::unique_ptr<Output>& out) {
    auto pulse = std::make_unique<PulseOutput>(std::move(server), sink);
    if (!format.mpeg) {
        int err = pulse->Configure(format.pcm);
        if (err == -ENOMEM) return MMSYSERR_NOMEM;
        if (err == -EINVAL) return WAVERR_BADFORMAT;
        if (err < 0) return ServerFailure(pulse->Why(false));
    }
    out = std::move(pulse);
    return MMSYSERR_NOERROR;
}

MMRESULT OpenPcm(const std::string& name, const StreamFormat& format, bool query, std::unique_ptr<Output>& out) {
    std::unique_ptr<AlsaOutput> alsa;
    if (int err = AlsaOutput::Open(name, alsa); err < 0) {
        KeepOpenFailure(name, err, OpenError(err));
        return OpenError(err);
    }
    // MPEG sets the output up once the decoder has found the stream's own
    // format; a query tries the record's.
    if (!format.mpeg || query) {
        int err = alsa->Configure(format.pcm);
        if (err == -EBUSY || err == -ENOMEM) return OpenError(err);
        // ALSA's pulse plugin makes its stream only now, and says no more
        // than "Input/output error" when the server will not take it.
        if (err < 0 && err != -EINVAL && AlsaPcmType(name) == "pulse") {
            KeepFailureWords(MMSYSERR_NODRIVER, PulsePluginWords(name, PulsePluginSink(name), err));
            return MMSYSERR_NODRIVER;
        }
        if (err < 0) return WAVERR_BADFORMAT;
    }
    out = std::move(alsa);
    return MMSYSERR_NOERROR;
}

}  // namespace

// The output a device number stands for: a sink of the server when one
// answers, else an ALSA PCM. PCM the server cannot take (64-bit float) goes
// through ALSA, which converts it: the default PCM, or its plugin's stream
// to the chosen sink.
MMRESULT OpenOutput(UINT_PTR device, const StreamFormat& format, bool query, std::unique_ptr<Output>& out) {
    const bool serverTakes = format.mpeg || format.blocks || PulseTakes(format.pcm);
    DeviceTarget target;
    std::unique_ptr<PulseServer> server;
    std::string noServer;  // why -1 plays through ALSA
    if (IsMapper(device)) {
        target = {false, "default"};
        if (serverTakes) {
            bool present = false;
            server = PulseServer::Connect(noServer, present);
            if (!server && (present || ServerNamed())) return ServerFailure(noServer);
            if (server) target = {true, ""};
        }
    } else {
        // A number is a place in the server's list when the user named a
        // server: one that does not answer is said, not replaced by ALSA's list.
        // (The list is read on a connection of its own, as without a named
        // server; the stream gets a fresh one.)
        std::unique_ptr<PulseServer> lister;
        if (ServerNamed() && !IsNamedDevice(device)) {
            lister = PulseServer::Connect(noServer);
            if (!lister) return ServerFailure(noServer);
        }
        if (!TargetForDevice(device, target, lister.get())) return MMSYSERR_BADDEVICEID;
    }
    if (target.sink && !serverTakes) target = {false, target.name.empty() ? "default" : "pulse:" + target.name};
    if (!target.sink) {
        MMRESULT r = OpenPcm(target.name, format, query, out);
        // Neither a server nor a card: the user hears of both.
        std::string words;
        if (r == MMSYSERR_BADDEVICEID && !noServer.empty() && OpenFailureText(r, words))
            KeepFailureWords(r, noServer + ", and " + words);
        return r;
    }
    if (query) return MMSYSERR_NOERROR;
    if (!server) {
        std::string why;
        server = PulseServer::Connect(why);
        if (!server) return ServerFailure(why);
    }
    return OpenSink(std::move(server), target.name, format, out);
}

std::unique_ptr<Source> MakeSource(const WAVEFORMATEX* wfx, const StreamFormat& format) {
    if (format.mpeg) return MakeMpegSource();
    if (format.blocks) return MakeBlockSource(wfx);
    // FLAC through libFLAC, the format's reference decoder, which takes every
    // depth from 4 to 32 bits; Vorbis and Opus through libsndfile.
    if (format.stream && wfx->wFormatTag == WAVE_FORMAT_FLAC) return MakeFlacSource(format.pcm);
    if (format.stream) return MakeStreamSource(wfx, format.pcm);
    return MakePcmSource(format.pcm, format.frameBytes, format.order);
}

}  // namespace winmm
