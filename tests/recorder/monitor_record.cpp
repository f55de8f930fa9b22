// Records what a PulseAudio sink plays, from its monitor, without keeping the
// sink awake: parec's stream counts as a use of the sink, so a sink that
// suspends on idle never would while it records. This one's stream does not
// stop the sink from suspending, and takes what the sink plays once something
// wakes it.
//   monitor_record SINK FILE
// Raw 16-bit stereo at 44.1 kHz into FILE, in fragments of 20 ms (what the
// server holds for the recorder when it is stopped is lost); the server is
// PULSE_SERVER's. Ends on SIGTERM or SIGINT, once what has come is written.
#include <pulse/pulseaudio.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

struct Recording {
    pa_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    pa_stream* Stream = nullptr;
    const char* Source = nullptr;
    std::FILE* Out = nullptr;
    int Result = 0;
};

void Quit(Recording& R, int Result) {
    R.Result = Result;
    pa_mainloop_quit(R.Loop, Result);
}

void OnRead(pa_stream* S, size_t, void* User) {
    auto& R = *static_cast<Recording*>(User);
    const void* Data = nullptr;
    size_t Bytes = 0;
    while (pa_stream_readable_size(S) > 0) {
        if (pa_stream_peek(S, &Data, &Bytes) < 0) return Quit(R, 1);
        if (Bytes == 0) break;
        // A hole in the monitor's stream is silence.
        static const char Zeros[4096] = {};
        for (size_t Left = Data ? 0 : Bytes; Left > 0;) {
            size_t N = Left < sizeof Zeros ? Left : sizeof Zeros;
            std::fwrite(Zeros, 1, N, R.Out);
            Left -= N;
        }
        if (Data) std::fwrite(Data, 1, Bytes, R.Out);
        pa_stream_drop(S);
    }
    std::fflush(R.Out);
}

void OnStreamState(pa_stream* S, void* User) {
    auto& R = *static_cast<Recording*>(User);
    if (pa_stream_get_state(S) == PA_STREAM_FAILED) Quit(R, 1);
}

void OnContextState(pa_context* C, void* User) {
    auto& R = *static_cast<Recording*>(User);
    switch (pa_context_get_state(C)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec Spec = {PA_SAMPLE_S16LE, 44100, 2};
        R.Stream = pa_stream_new(C, "monitor_record", &Spec, nullptr);
        if (!R.Stream) return Quit(R, 1);
        pa_stream_set_read_callback(R.Stream, OnRead, &R);
        pa_stream_set_state_callback(R.Stream, OnStreamState, &R);
        pa_buffer_attr Attr = {};
        Attr.maxlength = static_cast<uint32_t>(-1);
        Attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &Spec));
        const auto Flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        if (pa_stream_connect_record(R.Stream, R.Source, &Attr, Flags) < 0) Quit(R, 1);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: Quit(R, 1); break;
    default: break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "use: monitor_record SINK FILE\n");
        return 2;
    }
    std::string Source = std::string(argv[1]) + ".monitor";
    Recording R;
    R.Source = Source.c_str();
    R.Out = std::fopen(argv[2], "wb");
    if (!R.Out) return 1;
    R.Loop = pa_mainloop_new();
    pa_signal_init(pa_mainloop_get_api(R.Loop));
    auto Stop = [](pa_mainloop_api*, pa_signal_event*, int, void* User) { Quit(*static_cast<Recording*>(User), 0); };
    pa_signal_new(SIGTERM, Stop, &R);
    pa_signal_new(SIGINT, Stop, &R);
    R.Context = pa_context_new(pa_mainloop_get_api(R.Loop), "monitor_record");
    pa_context_set_state_callback(R.Context, OnContextState, &R);
    if (pa_context_connect(R.Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
    int Ret = 0;
    pa_mainloop_run(R.Loop, &Ret);
    std::fclose(R.Out);
    return R.Result;
}
