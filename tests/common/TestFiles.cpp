/*
 * Gives tests repeatable noise, file and shell helpers, and a comparison that tolerates a small
 * offset. The file helpers report no errors: ReadFile returns an empty string for a file it cannot
 * open. HideSoundServer changes the environment of the whole process but keeps the server's
 * address in the other variable that HavePulse checks, so HavePulse answers the same afterwards.
 */
#include "TestFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testfiles {

std::string Noise(size_t Bytes, uint32_t Seed) {
    std::string Out(Bytes, '\0');
    // Zero would stay zero through the shifts below; the 1 makes Seed 0 usable.
    uint32_t X = Seed * 2654435761u + 1;
    for (char& C : Out) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        C = static_cast<char>(X >> 24);
    }
    return Out;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

int Shell(const std::string& Command) {
    int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

bool HavePulse() { return std::getenv("CHIME_TEST_PULSE_SERVER") != nullptr || std::getenv("PULSE_SERVER") != nullptr; }

void HideSoundServer() {
    static const std::string Empty = [] {
        char Pattern[] = "/tmp/chime-noserver-XXXXXX";
        const char* Made = mkdtemp(Pattern);
        return std::string(Made ? Made : "/nonexistent");
    }();
    // A second call finds PULSE_SERVER already unset and leaves the saved address alone.
    if (const char* Server = std::getenv("PULSE_SERVER")) setenv("CHIME_TEST_PULSE_SERVER", Server, 1);
    unsetenv("PULSE_SERVER");
    setenv("PULSE_RUNTIME_PATH", Empty.c_str(), 1);
}

bool Aligned(const std::string& Got, const std::string& Ref, size_t FrameBytes, int MaxFrames) {
    const size_t Slack = static_cast<size_t>(MaxFrames) * FrameBytes;
    for (int D = -MaxFrames; D <= MaxFrames; D++) {
        // A positive D skips frames of Got, a negative one frames of Ref.
        size_t G = D > 0 ? static_cast<size_t>(D) * FrameBytes : 0;
        size_t R = D < 0 ? static_cast<size_t>(-D) * FrameBytes : 0;
        if (G > Got.size() || R > Ref.size()) continue;
        size_t N = std::min(Got.size() - G, Ref.size() - R);
        if (std::max(Got.size() - G, Ref.size() - R) - N > Slack) continue;
        // An empty overlap is no match, so two empty strings are not aligned.
        if (N > 0 && Got.compare(G, N, Ref, R, N) == 0) return true;
    }
    return false;
}

}  // namespace testfiles
