// Running the real chime binary on the real ALSA output, for end-to-end tests.
// With CHIME_EXE set (a chime.exe, and WINEPREFIX a Wine prefix), the same
// tests run the Windows build under Wine, whose wave-out goes to ALSA too.
#pragma once

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestFiles.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

using namespace testfiles;
using namespace fixtures;

// A message box that the Windows build showed (under Wine, with no display,
// it returns at once; Wine's relay trace of MessageBoxA tells what it was).
struct Box {
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;       // MB_OK | MB_ICONSTOP is 0x10
    bool Truncated = false;   // the trace shows only the first 300 or so characters
};

struct RunResult {
    int ExitCode = -1;       // -1 when killed by the timeout or a signal
    std::string Out;         // standard output
    std::string Err;         // standard error (without Wine's trace)
    std::vector<Box> Boxes;  // the message boxes shown, Windows build only
    double Seconds = 0;      // wall time from exec to exit
    long PeakKb = 0;         // peak resident memory of the process, in KiB
    bool TimedOut = false;
};

// True when the tests run the Windows build under Wine (CHIME_EXE is set).
bool OnWindows();

// Runs chime with Args (argv[1...]) and extra environment; kills it after
// TimeoutSeconds so that a hang fails the test instead of stalling the suite.
// CHIME_TEST_BINARY, when set, names another Linux binary to run (an older
// build, to compare).
RunResult RunChime(const std::vector<std::string>& Args,
                   const std::map<std::string, std::string>& Env = {},
                   double TimeoutSeconds = 20);

// Runs chime as RunChime does, with standard input fed by the shell command
// Feeder (its standard output piped to chime's standard input): "cat f.wav",
// "sox ... -t wav -". A feeder that writes elsewhere (a FIFO) leaves the pipe
// empty. The feeder is waited for, and killed at the timeout too.
RunResult RunChimeFed(const std::string& Feeder, const std::vector<std::string>& Args,
                      const std::map<std::string, std::string>& Env = {}, double TimeoutSeconds = 20);

// Windows build only: runs chime.exe with CommandLine as its raw command line
// (the program's own name first), through tests/win/rawrun.exe.
RunResult RunChimeRaw(const std::string& CommandLine,
                      const std::map<std::string, std::string>& Env = {},
                      double TimeoutSeconds = 20);

// Everything the run showed a person: standard output and error on Linux,
// the text of every message box on Windows.
std::string Shown(const RunResult& R);

// The one failure report of a run, which must be there: the line on standard
// error, "chime: " and the text, on Linux; a message box with OK, the stop
// icon and the caption "chime" on Windows. Adds a test failure otherwise.
std::string Reported(const RunResult& R);

// The information that --help and --devices give: standard output on Linux,
// a message box with OK and no icon on Windows.
std::string Informed(const RunResult& R);

// The number of the output device that `chime --devices` lists under Name
// (ALSA's PCM name; Wine's wave-out prefixes it with "Out: "), or -2.
int DeviceNumber(const std::string& Name);

// The capture format that ALSA names a stream of Rate, Channels and Format
// ("S16_LE", "U8", ...): "44100 2 S16_LE".
std::string AlsaFormat(unsigned Rate, unsigned Channels, const std::string& Format);

// --- the sound server ------------------------------------------------------
// A run reaches the sound server the suite runs with (scripts/with-pulse,
// scripts/with-pipewire --pulse) only with this in its environment; else it
// finds no server and plays through ALSA.
std::map<std::string, std::string> ServerEnv();
// That server's address; empty when the suite runs without one.
std::string SuiteServer();
// pactl's answer on Server ("" the suite's): its standard output, "" on failure.
std::string Pactl(const std::string& Args, const std::string& Server = "");
// The server's sinks in its order, and its default sink.
std::vector<std::string> SinkNames(const std::string& Server = "");
std::string DefaultSinkName(const std::string& Server = "");

// What the server's sinks play: parec on each sink's monitor (raw 16-bit
// stereo at 44.1 kHz), started before chime and stopped after it. A quiet
// recording (tests/recorder/monitor_record) does not keep the sinks awake, so
// that a sink that suspends on idle still does while it records.
class SinkRecording {
public:
    SinkRecording(const std::vector<std::string>& Sinks, const std::string& Dir, const std::string& Server = "",
                  bool Quiet = false);
    ~SinkRecording();
    // True once every recorder writes (parec misses its own first moments).
    bool Running() const;
    // Stops them, after a moment for what is still on its way to the
    // monitors; what each sink played, by name.
    std::map<std::string, std::string> Stop();

private:
    struct Recorder {
        std::string Sink, Path;
        int Pid = -1;
    };
    std::string Address;
    std::vector<Recorder> Recorders;
};

// What is wrong with a recording that should hold Ref (16-bit stereo) whole
// and in order, with only silence around it; empty when nothing is. Slack
// frames at each end of Ref may differ (a decoder's first and last sample).
std::string Unheard(const std::string& Rec, const std::string& Ref, size_t Slack = 0);
// Nothing but silence.
bool Silent(const std::string& Rec);

// --- audio that carries its own numbers -----------------------------------
// A sink that renders ahead and rewinds shows on its monitor some audio twice
// and drops the recorder's first fragment, for every player; a sink that
// resamples gives back no sample as it was. There, audio whose every frame
// (Step 1) or every step of Step frames holds its own number shows which
// parts arrived, and in what order. 16-bit stereo at 44.1 kHz: the two
// channels are two digits of the number, as levels far enough apart to stay
// apart through resampling (Step 64) and a 320 kbit/s MP3 in plain stereo;
// neighbouring numbers differ in one channel by one level, so no step is an
// edge that an encoder or a resampler rings on. Never silent.
std::string NumberedAudio(size_t Frames, size_t Step);
// The numbers in a recording of NumberedAudio, in the order they came (one
// per stretch that holds it), and the stretches of silence between the first
// and the last: where they began (frames into the recording) and how long.
struct Numbers {
    std::vector<size_t> Order;
    std::vector<std::pair<size_t, size_t>> Silences;
    size_t Unknown = 0;  // frames that are neither a number nor silence, between the first and the last
};
Numbers ReadNumbers(const std::string& Rec, size_t Step);
// What is wrong with a recording that should hold NumberedAudio(Frames, Step)
// whole and in order; empty when nothing is. Repeats are allowed (a rewind);
// the first LostAtStart frames may be missing (what the monitor drops at a
// rewinding sink's start), and LostInside frames in all after it (what a
// sink drops when it is suspended); silence inside the audio only up to
// SilenceAllowed frames in all (a server's freeze that the sink catches up
// with silence), any other silence being a gap.
std::string Misarrived(const std::string& Rec, size_t Frames, size_t Step, size_t LostAtStart = 0,
                       size_t SilenceAllowed = 0, size_t LostInside = 0);

// A PulseAudio server of a test's own (tests/pulse-test.pa, with Edits
// applied: pairs of text to find and its replacement), so that a test may
// kill or freeze it, or make it refuse, and harm no other test.
class PrivatePulse {
public:
    explicit PrivatePulse(const std::string& Dir, const std::vector<std::pair<std::string, std::string>>& Edits = {});
    ~PrivatePulse() { Kill(); }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;
    bool Ready() const;
    void Freeze();
    void Thaw();
    void Kill();
    std::string Address() const { return "unix:" + Socket; }
    std::map<std::string, std::string> Env() const { return {{"PULSE_SERVER", Address()}}; }
    const std::string Socket;
    const std::string Log;

private:
    int Pid = -1;
};

// A fresh temporary folder per test, removed afterwards.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Dir;
    // Where the capture PCM writes: ALSA's file plugin puts the rate, the
    // channels and the sample format that the output was opened with into
    // the name, so that a test sees what a listener would hear, not only the bytes.
    std::string CaptureTemplate() const { return Dir + "/capture.%r.%c.%f.raw"; }
    // The raw capture of the last run: the one capture file that holds audio
    // (more than one fails the test), or a path that does not exist.
    std::string Capture() const;
    // The format of that capture, as "22050 2 S16_LE"; "" when there is none.
    std::string CaptureFormat() const;
    // What the last run put on the output, to compare with Want, the audio
    // it should have played: the capture, where under Wine the frames of
    // silence that Wine's output wrote where the capture departs from Want
    // are left out (see the definition). Tolerance lets 16-bit samples of
    // Wine's own decoders differ from Want's by that much.
    std::string Heard(const std::string& Want, int Tolerance = 0) const;
    // The environment that sends the default output to a raw capture file.
    std::map<std::string, std::string> CaptureEnv(const std::string& Pcm = "capture") const {
        return {{"ALSA_TEST_PCM", Pcm}, {"ALSA_CAPTURE", CaptureTemplate()}};
    }
};

}  // namespace e2e
