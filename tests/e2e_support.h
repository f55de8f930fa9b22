// Running the real chime binary on the real ALSA output, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
    int ExitCode = -1;       // -1 when killed by the timeout or a signal
    std::string Out;         // standard output
    std::string Err;         // standard error
    double Seconds = 0;      // wall time from exec to exit
    bool TimedOut = false;
};

// Runs chime with Args (argv[1...]) and extra environment; kills it after
// TimeoutSeconds so that a hang fails the test instead of stalling the suite.
RunResult RunChime(const std::vector<std::string>& Args,
                   const std::map<std::string, std::string>& Env = {},
                   double TimeoutSeconds = 20);

// Runs a shell command; returns its exit status.
int Shell(const std::string& Command);

std::string ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const std::string& Bytes);
bool HavePulse();

// Little-endian byte helpers for building fixtures.
std::string U16(uint16_t V);
std::string U32(uint32_t V);
std::string Chunk(const std::string& Id, const std::string& Body);

// A RIFF WAVE file: "fmt " chunk of the given record bytes, then Extra
// chunks, then "data". Record is the fmt chunk's body.
std::string Wave(const std::string& FmtBody, const std::string& Data, const std::string& ExtraBefore = "",
                 const std::string& ExtraAfter = "");
std::string PcmFmt(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits);
// Deterministic noise, so that any lost, doubled or reordered byte shows.
std::string Noise(size_t Bytes, uint32_t Seed = 1);

// A fresh temporary folder per test, removed afterwards.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Dir;
    std::string Capture() const { return Dir + "/capture.raw"; }
    // The environment that sends the default output to a raw capture file.
    std::map<std::string, std::string> CaptureEnv(const std::string& Pcm = "capture") const {
        return {{"ALSA_TEST_PCM", Pcm}, {"ALSA_CAPTURE", Capture()}};
    }
};

}  // namespace e2e
