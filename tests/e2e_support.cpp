#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

RunResult RunChime(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
                   double TimeoutSeconds) {
    RunResult R;
    int OutPipe[2], ErrPipe[2];
    if (pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0) return R;

    std::vector<std::string> Strings{CHIME_BINARY};
    Strings.insert(Strings.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (auto& S : Strings) Argv.push_back(S.data());
    Argv.push_back(nullptr);

    std::map<std::string, std::string> All;
    for (char** E = environ; *E; E++) {
        std::string S(*E);
        auto Eq = S.find('=');
        if (Eq != std::string::npos) All[S.substr(0, Eq)] = S.substr(Eq + 1);
    }
    All["ALSA_CONFIG_PATH"] = TEST_ALSA_CONF;
    for (auto& [K, V] : Env) All[K] = V;
    std::vector<std::string> EnvStrings;
    for (auto& [K, V] : All) EnvStrings.push_back(K + "=" + V);
    std::vector<char*> Envp;
    for (auto& S : EnvStrings) Envp.push_back(S.data());
    Envp.push_back(nullptr);

    auto Start = std::chrono::steady_clock::now();
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(OutPipe[1], 1);
        dup2(ErrPipe[1], 2);
        execve(Argv[0], Argv.data(), Envp.data());
        _exit(127);
    }
    close(OutPipe[1]);
    close(ErrPipe[1]);

    auto Deadline = Start + std::chrono::duration<double>(TimeoutSeconds);
    pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
    int Open = 2;
    while (Open > 0) {
        auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) {
            kill(Pid, SIGKILL);
            R.TimedOut = true;
            break;
        }
        if (poll(Fds, 2, static_cast<int>(Left.count())) < 0) break;
        for (auto& F : Fds) {
            if (F.fd < 0 || !(F.revents & (POLLIN | POLLHUP))) continue;
            char Buf[4096];
            ssize_t N = read(F.fd, Buf, sizeof Buf);
            if (N <= 0) {
                close(F.fd);
                F.fd = -1;
                Open--;
            } else {
                (F.fd == OutPipe[0] ? R.Out : R.Err).append(Buf, static_cast<size_t>(N));
            }
        }
    }
    for (auto& F : Fds)
        if (F.fd >= 0) close(F.fd);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return R;
}

int Shell(const std::string& Command) {
    int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    std::ostringstream S;
    S << F.rdbuf();
    return S.str();
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream F(Path, std::ios::binary);
    F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

bool HavePulse() { return std::getenv("PULSE_SERVER") != nullptr; }

std::string U16(uint16_t V) { return {char(V & 0xFF), char(V >> 8)}; }
std::string U32(uint32_t V) { return U16(uint16_t(V & 0xFFFF)) + U16(uint16_t(V >> 16)); }
std::string Chunk(const std::string& Id, const std::string& Body) {
    std::string C = Id + U32(static_cast<uint32_t>(Body.size())) + Body;
    return C;
}

std::string Wave(const std::string& FmtBody, const std::string& Data, const std::string& ExtraBefore,
                 const std::string& ExtraAfter) {
    std::string Body = "WAVE" + Chunk("fmt ", FmtBody) + ExtraBefore + Chunk("data", Data) + ExtraAfter;
    return "RIFF" + U32(static_cast<uint32_t>(Body.size())) + Body;
}

std::string PcmFmt(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits) {
    uint16_t Align = static_cast<uint16_t>(Channels * (Bits / 8));
    std::string Fmt = U16(Tag) + U16(Channels) + U32(Rate) + U32(Rate * Align) + U16(Align) + U16(Bits);
    // Only a PCM "fmt " chunk may stop short of cbSize.
    return Tag == 1 ? Fmt : Fmt + U16(0);
}

std::string Noise(size_t Bytes, uint32_t Seed) {
    std::string S(Bytes, '\0');
    uint32_t X = Seed * 2654435761u + 1;
    for (auto& C : S) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        C = static_cast<char>(X >> 24);
    }
    return S;
}

void E2eTest::SetUp() {
    char Template[] = "/tmp/chime-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
}

void E2eTest::TearDown() { Shell("rm -rf '" + Dir + "'"); }

}  // namespace e2e
