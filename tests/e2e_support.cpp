#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

const char* WindowsExe() { return std::getenv("CHIME_EXE"); }

// Wine's debug lines begin with a thread id and a colon.
bool IsWineTrace(const std::string& Line) {
    if (Line.size() < 5 || Line[4] != ':') return false;
    for (int i = 0; i < 4; i++)
        if (!std::isxdigit(static_cast<unsigned char>(Line[i]))) return false;
    return true;
}

// One argument of a relay trace line: a hex value, then for a string its
// text in quotes with C escapes, "..." when cut short.
bool ParseRelayArgument(const std::string& L, size_t& At, unsigned long long& Value, std::string& Text,
                        bool& Truncated) {
    size_t End = At;
    while (End < L.size() && std::isxdigit(static_cast<unsigned char>(L[End]))) End++;
    if (End == At) return false;
    Value = std::stoull(L.substr(At, End - At), nullptr, 16);
    At = End;
    if (L.compare(At, 2, " \"") != 0) return true;
    for (At += 2; At < L.size() && L[At] != '"'; At++) {
        char C = L[At];
        if (C == '\\' && At + 1 < L.size()) {
            char E = L[++At];
            if (E == 'n') C = '\n';
            else if (E == 'r') C = '\r';
            else if (E == 't') C = '\t';
            else if (E == 'x' && At + 2 < L.size()) {
                C = static_cast<char>(std::stoi(L.substr(At + 1, 2), nullptr, 16));
                At += 2;
            } else C = E;
        }
        Text += C;
    }
    if (At >= L.size()) return false;
    At++;
    Truncated = L.compare(At, 3, "...") == 0;
    if (Truncated) At += 3;
    return true;
}

// "Call user32.MessageBoxA(owner,text "...",caption "...",flags) ret=..."
bool ParseBox(const std::string& Line, Box& B) {
    const std::string Call = "Call user32.MessageBoxA(";
    size_t At = Line.find(Call);
    if (At == std::string::npos) return false;
    At += Call.size();
    std::string Texts[4];
    unsigned long long Values[4];
    bool Cut[4] = {};
    for (int i = 0; i < 4; i++) {
        if (!ParseRelayArgument(Line, At, Values[i], Texts[i], Cut[i])) return false;
        if (At >= Line.size() || Line[At] != (i < 3 ? ',' : ')')) return false;
        At++;
    }
    B.Text = Texts[1];
    B.Truncated = Cut[1];
    B.Caption = Texts[2];
    B.Flags = static_cast<unsigned>(Values[3]);
    return true;
}

// Standard error of a Wine run: the message boxes out of the trace, the rest kept.
void SortWineOutput(RunResult& R) {
    std::istringstream In(R.Err);
    std::string Line, Kept;
    while (std::getline(In, Line)) {
        Box B;
        if (ParseBox(Line, B))
            R.Boxes.push_back(B);
        else if (!IsWineTrace(Line))
            Kept += Line + "\n";
    }
    R.Err = Kept;
}

// This process's environment with Set's variables set, as KEY=VALUE; for
// a run under Wine without a display, so that a message box returns at once
// instead of waiting for a click.
std::vector<std::string> Environment(const std::map<std::string, std::string>& Set, bool NoDisplay,
                                     const std::vector<std::string>& Drop = {}) {
    std::map<std::string, std::string> All;
    for (char** E = environ; *E; E++) {
        std::string S(*E);
        auto Eq = S.find('=');
        if (Eq != std::string::npos) All[S.substr(0, Eq)] = S.substr(Eq + 1);
    }
    if (NoDisplay) {
        All.erase("DISPLAY");
        All.erase("WAYLAND_DISPLAY");
    }
    for (auto& K : Drop) All.erase(K);
    for (auto& [K, V] : Set) All[K] = V;
    std::vector<std::string> Strings;
    for (auto& [K, V] : All) Strings.push_back(K + "=" + V);
    return Strings;
}

// The null-terminated array of pointers that exec takes.
std::vector<char*> Pointers(std::vector<std::string>& Strings) {
    std::vector<char*> P;
    for (auto& S : Strings) P.push_back(S.data());
    P.push_back(nullptr);
    return P;
}

// The program beside chime.exe that keeps Wine's desktop up, started with
// its output away from every test's pipes and ended with the test program.
void HoldDesktop(const std::string& Dir) {
    static pid_t Holder = -1;
    std::vector<std::string> Args = {"wine", Dir + "deskhold.exe"};
    std::vector<std::string> Env = Environment({{"WINEDEBUG", "-all"}}, true);
    std::vector<char*> Argv = Pointers(Args), Envp = Pointers(Env);
    const int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
    Holder = fork();
    if (Holder == 0) {
        dup2(Null, 0);
        dup2(Null, 1);
        dup2(Null, 2);
        execvpe(Argv[0], Argv.data(), Envp.data());
        _exit(127);
    }
    close(Null);
    std::atexit([] {
        if (Holder > 0) kill(Holder, SIGTERM);
    });
}

// Once per test program: a Wine server that outlives each run (its helper
// processes must not hold the output pipes of a test's run), the trace of
// MessageBoxA only, and ALSA's capture and null PCMs as wave-out devices
// besides the default one. Wine numbers new devices in one order the first
// time it sees them and in another from then on, so a first run lists them.
void PrepareWine() {
    static bool Done = false;
    if (Done) return;
    Done = true;
    const std::string Wine = "env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all ";
    std::string Exe = WindowsExe();
    const std::string ExeDir = Exe.substr(0, Exe.find_last_of('/') + 1);
    Shell(Wine + "wineserver -p10 >/dev/null 2>&1");
    Shell(Wine + "wine reg add 'HKCU\\Software\\Wine\\Debug' /v RelayInclude /d user32.MessageBoxA /f "
                 ">/dev/null 2>&1");
    Shell(Wine + "wine reg add 'HKCU\\Software\\Wine\\Drivers\\winealsa.drv' /v ALSAOutputDevices "
                 "/t REG_MULTI_SZ /d 'null\\0capture' /f >/dev/null 2>&1");
    HoldDesktop(ExeDir);
    Shell(Wine + "ALSA_CONFIG_PATH='" TEST_ALSA_CONF "' ALSA_TEST_PCM=null wine '" + Exe + "' --devices >/dev/null 2>&1");
    // The first program that the launcher starts in a fresh prefix has now
    // and then exited 1 with nothing shown (seen on both Wine builds, never
    // on a later run): that first start is spent here, not on a test.
    Shell(Wine + "ALSA_CONFIG_PATH='" TEST_ALSA_CONF "' ALSA_TEST_PCM=null CHIME_COMMAND_LINE='chime --version' wine '" +
          ExeDir + "rawrun.exe' >/dev/null 2>&1");
}

// An empty folder of the test program's own: the sound server's runtime
// folder of a run that is not to find the server.
const std::string& NoServerFolder() {
    static const std::string Folder = [] {
        char Template[] = "/tmp/chime-noserver-XXXXXX";
        const char* Made = mkdtemp(Template);
        std::string Path = Made ? Made : "/nonexistent";
        std::atexit([] { rmdir(NoServerFolder().c_str()); });
        return Path;
    }();
    return Folder;
}

RunResult Run(std::vector<std::string> Strings, const std::map<std::string, std::string>& Env,
              double TimeoutSeconds, const std::string& Feeder = "") {
    RunResult R;
    int OutPipe[2], ErrPipe[2];
    if (pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0) return R;

    std::map<std::string, std::string> Set = {{"ALSA_CONFIG_PATH", TEST_ALSA_CONF}};
    // Wine's own errors too: they are kept out of what a test compares, but
    // shown when a run fails without a word.
    if (OnWindows()) Set["WINEDEBUG"] = "-all,err+all,+relay";
    // chime plays to a sound server that answers: a run reaches the suite's
    // server only when the test names it (PULSE_SERVER in Env). Otherwise it
    // finds none (no PULSE_SERVER, an empty runtime folder) and plays
    // through ALSA, whose pulse plugin (the PCM "paced") still reaches the
    // server through CHIME_TEST_PULSE_SERVER. Wine's own pulse driver is
    // kept off the server the same way, so the Windows build stays on ALSA.
    std::vector<std::string> Drop;
    const char* Suite = std::getenv("PULSE_SERVER");
    if (Env.count("PULSE_SERVER") == 0) {
        Drop.push_back("PULSE_SERVER");
        Set["PULSE_RUNTIME_PATH"] = NoServerFolder();
        if (Suite != nullptr) Set["CHIME_TEST_PULSE_SERVER"] = Suite;
    } else {
        Set["CHIME_TEST_PULSE_SERVER"] = Env.at("PULSE_SERVER");
    }
    for (auto& [K, V] : Env) Set[K] = V;
    std::vector<std::string> EnvStrings = Environment(Set, OnWindows(), Drop);
    std::vector<char*> Argv = Pointers(Strings), Envp = Pointers(EnvStrings);

    // The feeder's output is chime's input, in a process group of its own
    // that the timeout ends whole.
    int InPipe[2] = {-1, -1};
    pid_t FeederPid = -1;
    if (!Feeder.empty()) {
        if (pipe2(InPipe, O_CLOEXEC) != 0) return R;
        FeederPid = fork();
        if (FeederPid == 0) {
            setpgid(0, 0);
            dup2(InPipe[1], 1);
            execl("/bin/sh", "sh", "-c", Feeder.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(InPipe[1]);
    }

    auto Start = std::chrono::steady_clock::now();
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(OutPipe[1], 1);
        dup2(ErrPipe[1], 2);
        if (InPipe[0] >= 0) dup2(InPipe[0], 0);
        execvpe(Argv[0], Argv.data(), Envp.data());
        _exit(127);
    }
    close(OutPipe[1]);
    close(ErrPipe[1]);
    if (InPipe[0] >= 0) close(InPipe[0]);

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
    rusage Usage{};
    wait4(Pid, &Status, 0, &Usage);
    if (FeederPid > 0) {
        if (R.TimedOut) kill(-FeederPid, SIGKILL);
        waitpid(FeederPid, nullptr, 0);
    }
    R.PeakKb = Usage.ru_maxrss;
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    if (OnWindows()) {
        const std::string Raw = R.Err;
        SortWineOutput(R);
        if (R.ExitCode != 0 && R.Boxes.empty() && !R.TimedOut) {
            std::string Line;
            for (auto& S : Strings) Line += " " + S;
            std::fprintf(stderr, "[wine] exit %d and no message box from:%s\n[wine] out:\n%s[wine] err:\n%s[wine] end\n",
                         R.ExitCode, Line.c_str(), R.Out.c_str(), Raw.c_str());
        }
    }
    return R;
}

// A run under Wine. chime.exe shows a message box before every exit with 1;
// exit 1 without one is Wine's launcher failing to start it (seen now and
// then on a loaded machine), so that run is made once more.
RunResult RunOnWine(const std::vector<std::string>& Strings, const std::map<std::string, std::string>& Env,
                    double TimeoutSeconds) {
    RunResult R = Run(Strings, Env, TimeoutSeconds);
    if (R.ExitCode == 1 && R.Boxes.empty() && !R.TimedOut) {
        std::fprintf(stderr, "[wine] the program did not start: run again\n");
        R = Run(Strings, Env, TimeoutSeconds);
    }
    return R;
}

}  // namespace

bool OnWindows() { return WindowsExe() != nullptr && WindowsExe()[0] != '\0'; }

RunResult RunChime(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
                   double TimeoutSeconds) {
    std::vector<std::string> Strings;
    if (OnWindows()) {
        PrepareWine();
        Strings = {"wine", WindowsExe()};
        Strings.insert(Strings.end(), Args.begin(), Args.end());
        return RunOnWine(Strings, Env, TimeoutSeconds);
    }
    const char* Other = std::getenv("CHIME_TEST_BINARY");
    Strings = {Other && *Other ? Other : CHIME_BINARY};
    Strings.insert(Strings.end(), Args.begin(), Args.end());
    return Run(Strings, Env, TimeoutSeconds);
}

RunResult RunChimeFed(const std::string& Feeder, const std::vector<std::string>& Args,
                      const std::map<std::string, std::string>& Env, double TimeoutSeconds) {
    std::vector<std::string> Strings;
    if (OnWindows()) {
        PrepareWine();
        Strings = {"wine", WindowsExe()};
    } else {
        const char* Other = std::getenv("CHIME_TEST_BINARY");
        Strings = {Other && *Other ? Other : CHIME_BINARY};
    }
    Strings.insert(Strings.end(), Args.begin(), Args.end());
    return Run(Strings, Env, TimeoutSeconds, Feeder);
}

RunResult RunChimeRaw(const std::string& CommandLine, const std::map<std::string, std::string>& Env,
                      double TimeoutSeconds) {
    if (!OnWindows()) {
        ADD_FAILURE() << "a raw command line needs the Windows build";
        return {};
    }
    PrepareWine();
    std::string Exe = WindowsExe();
    std::string RawRun = Exe.substr(0, Exe.find_last_of('/') + 1) + "rawrun.exe";
    std::map<std::string, std::string> All = Env;
    All["CHIME_COMMAND_LINE"] = CommandLine;
    return RunOnWine({"wine", RawRun}, All, TimeoutSeconds);
}

std::string Shown(const RunResult& R) {
    // A GUI program on Windows has no console: what Wine's own parts write
    // there (its MPEG codec's notes, say) is seen by no one.
    std::string All = OnWindows() ? "" : R.Out + R.Err;
    for (const Box& B : R.Boxes) All += B.Text;
    return All;
}

std::string Reported(const RunResult& R) {
    if (OnWindows()) {
        if (R.Boxes.size() != 1) {
            ADD_FAILURE() << R.Boxes.size() << " message boxes instead of one";
            return "";
        }
        EXPECT_EQ(R.Boxes[0].Caption, "chime");
        EXPECT_EQ(R.Boxes[0].Flags, 0x10u) << "a box with OK and the stop icon";
        return R.Boxes[0].Text;
    }
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err.rfind("chime: ", 0), 0u) << R.Err;
    if (R.Err.empty() || R.Err.find('\n') != R.Err.size() - 1) {
        ADD_FAILURE() << "not one line on standard error: " << R.Err;
        return R.Err;
    }
    size_t Start = R.Err.rfind("chime: ", 0) == 0 ? 7 : 0;
    return R.Err.substr(Start, R.Err.size() - 1 - Start);
}

std::string Informed(const RunResult& R) {
    if (OnWindows()) {
        if (R.Boxes.size() != 1) {
            ADD_FAILURE() << R.Boxes.size() << " message boxes instead of one";
            return "";
        }
        EXPECT_EQ(R.Boxes[0].Caption, "chime");
        EXPECT_EQ(R.Boxes[0].Flags, 0u) << "a box with OK and no icon";
        return R.Boxes[0].Text;
    }
    EXPECT_EQ(R.Err, "");
    return R.Out;
}

int DeviceNumber(const std::string& Name) {
    static const std::string List = Informed(RunChime({"--devices"}));
    std::istringstream In(List);
    std::string Line;
    // "  N  NAME    DETAIL": the number right-aligned, the name in a column
    // of its own, two spaces or more before the detail.
    while (std::getline(In, Line)) {
        size_t Start = Line.find_first_not_of(' ');
        size_t Gap = Line.find("  ", Start);
        if (Start == std::string::npos || Gap == std::string::npos) continue;
        std::string Listed = Line.substr(Gap + 2);
        Listed = Listed.substr(0, Listed.find("  "));
        if (Listed != Name && Listed != "Out: " + Name) continue;
        try {
            return std::stoi(Line.substr(Start, Gap - Start));
        } catch (const std::exception&) {
        }
    }
    return -2;
}

std::string AlsaFormat(unsigned Rate, unsigned Channels, const std::string& Format) {
    return std::to_string(Rate) + " " + std::to_string(Channels) + " " + Format;
}

namespace {

// The capture files in Dir that hold audio. An output that was set up and
// given nothing (Wine sets its devices up to probe them) leaves an empty one.
std::vector<std::string> CaptureFiles(const std::string& Dir) {
    std::vector<std::string> Files;
    DIR* D = opendir(Dir.c_str());
    if (D == nullptr) return Files;
    while (dirent* E = readdir(D)) {
        std::string Name = E->d_name;
        if (Name.rfind("capture.", 0) != 0 || Name.size() < 12 || Name.compare(Name.size() - 4, 4, ".raw") != 0)
            continue;
        struct stat St;
        if (stat((Dir + "/" + Name).c_str(), &St) == 0 && St.st_size > 0) Files.push_back(Name);
    }
    closedir(D);
    return Files;
}

}  // namespace

std::string E2eTest::Capture() const {
    std::vector<std::string> Files = CaptureFiles(Dir);
    if (Files.empty()) return Dir + "/capture.none.raw";
    if (Files.size() > 1) {
        std::string All;
        for (const std::string& F : Files) All += " " + F;
        ADD_FAILURE() << "the output was opened in more than one format:" << All;
    }
    return Dir + "/" + Files[0];
}

std::string E2eTest::CaptureFormat() const {
    std::vector<std::string> Files = CaptureFiles(Dir);
    if (Files.empty()) return "";
    // capture.RATE.CHANNELS.FORMAT.raw
    std::string Name = Files[0].substr(8, Files[0].size() - 12);
    for (char& C : Name)
        if (C == '.') C = ' ';
    return Name;
}

namespace {

// The bytes of one frame of a capture whose format is "RATE CHANNELS FORMAT".
size_t FrameBytes(const std::string& Format) {
    std::istringstream In(Format);
    unsigned Rate = 0, Channels = 0;
    std::string Name;
    In >> Rate >> Channels >> Name;
    size_t Sample = Name == "U8" || Name == "A_LAW" || Name == "MU_LAW" ? 1
                    : Name == "S16_LE"                                  ? 2
                    : Name == "S24_3LE"                                 ? 3
                    : Name == "FLOAT64_LE"                              ? 8
                                                                        : 4;
    return Sample * Channels;
}

}  // namespace

// Wine's output writes silence to ALSA ahead of the stream whenever it finds
// ALSA's buffer empty with less than a period of audio in hand, to keep the
// device running. On the tests' capture, which takes everything at once and
// is empty at every period, that happens whenever chime.exe's next buffer
// comes a moment late, as on a loaded machine. That silence is Wine's, not
// the file's: only frames of silence, and only where the capture departs
// from Want, are left out; every frame of Want must still be there, in order.
std::string E2eTest::Heard(const std::string& Want, int Tolerance) const {
    std::string Got = ReadFile(Capture());
    if (!OnWindows()) return Got;
    const std::string Format = CaptureFormat();
    const size_t Frame = FrameBytes(Format);
    const bool Pcm16 = Format.size() > 7 && Format.compare(Format.size() - 7, 7, " S16_LE") == 0;
    const char Silent = Format.size() > 3 && Format.compare(Format.size() - 3, 3, " U8") == 0 ? '\x80' : '\0';
    auto Same = [&](size_t G, size_t W) {
        if (Got.compare(G, Frame, Want, W, Frame) == 0) return true;
        if (Tolerance == 0 || !Pcm16) return false;
        for (size_t I = 0; I < Frame; I += 2)
            if (std::abs(Sample16(Got, G + I) - Sample16(Want, W + I)) > Tolerance) return false;
        return true;
    };
    auto Silence = [&](size_t G) { return Got.find_first_not_of(Silent, G) >= G + Frame; };
    std::string Out;
    size_t G = 0, W = 0, Left = 0;
    while (Frame > 0 && G + Frame <= Got.size()) {
        if (W + Frame <= Want.size() && Same(G, W)) {
            Out.append(Got, G, Frame);
            W += Frame;
        } else if (Silence(G)) {
            Left++;
        } else {
            break;
        }
        G += Frame;
    }
    if (Left > 0) std::printf("[wine] %zu frames of Wine's silence left out of the capture\n", Left);
    return Out + Got.substr(G);
}

void E2eTest::SetUp() {
    char Template[] = "/tmp/chime-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
}

// CHIME_KEEP set keeps the folder of a test that failed, its capture in it.
void E2eTest::TearDown() {
    if (!(HasFailure() && std::getenv("CHIME_KEEP"))) Shell("rm -rf '" + Dir + "'");
}

// --- the sound server ------------------------------------------------------

std::string SuiteServer() {
    const char* Server = std::getenv("PULSE_SERVER");
    return Server ? Server : "";
}

std::map<std::string, std::string> ServerEnv() { return {{"PULSE_SERVER", SuiteServer()}}; }

namespace {

// A shell word in single quotes.
std::string Quote(const std::string& S) {
    std::string Out = "'";
    for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Out + "'";
}

std::string Capture(const std::string& Command) {
    std::string Out;
    FILE* P = popen(Command.c_str(), "r");
    if (P == nullptr) return Out;
    char Buf[4096];
    for (size_t N; (N = fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    return pclose(P) == 0 ? Out : "";
}

}  // namespace

std::string Pactl(const std::string& Args, const std::string& Server) {
    std::string S = Server.empty() ? SuiteServer() : Server;
    return Capture("PULSE_SERVER=" + Quote(S) + " pactl " + Args + " 2>/dev/null");
}

std::vector<std::string> SinkNames(const std::string& Server) {
    std::vector<std::string> Names;
    std::istringstream In(Pactl("list short sinks", Server));
    for (std::string Line; std::getline(In, Line);) {
        std::istringstream Fields(Line);
        std::string Index, Name;
        if (Fields >> Index >> Name) Names.push_back(Name);
    }
    return Names;
}

std::string DefaultSinkName(const std::string& Server) {
    std::string Name = Pactl("get-default-sink", Server);
    while (!Name.empty() && std::isspace(static_cast<unsigned char>(Name.back()))) Name.pop_back();
    return Name;
}

SinkRecording::SinkRecording(const std::vector<std::string>& Sinks, const std::string& Dir,
                             const std::string& Server, bool Quiet)
    : Address(Server.empty() ? SuiteServer() : Server) {
    for (const std::string& Sink : Sinks) {
        Recorder R{Sink, Dir + "/monitor." + Sink + ".raw"};
        std::string Device = Sink + ".monitor";
        R.Pid = fork();
        if (R.Pid == 0) {
            setenv("PULSE_SERVER", Address.c_str(), 1);
            if (Quiet) {
                execl(MONITOR_RECORD_BINARY, "monitor_record", Sink.c_str(), R.Path.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            // Short fragments: what the server holds for the recorder when it
            // is stopped is lost.
            execlp("parec", "parec", "-d", Device.c_str(), "--raw", "--format=s16le", "--rate=44100",
                   "--channels=2", "--latency-msec=20", R.Path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        Recorders.push_back(R);
    }
}

SinkRecording::~SinkRecording() { Stop(); }

bool SinkRecording::Running() const {
    // Every recorder is a client of the server once its stream shows; an
    // idle sink's monitor may give nothing to write meanwhile (PipeWire's).
    for (int i = 0; i < 100; i++) {
        for (const Recorder& R : Recorders)
            if (waitpid(R.Pid, nullptr, WNOHANG) != 0) return false;
        std::istringstream In(Pactl("list short source-outputs", Address));
        size_t Streams = 0;
        for (std::string Line; std::getline(In, Line);) Streams++;
        if (Streams >= Recorders.size()) {
            // What parec misses at its own start.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::map<std::string, std::string> SinkRecording::Stop() {
    std::map<std::string, std::string> Played;
    bool Any = false;
    for (const Recorder& R : Recorders) Any = Any || R.Pid > 0;
    if (!Any) return Played;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (Recorder& R : Recorders) {
        if (R.Pid > 0) {
            kill(R.Pid, SIGTERM);
            waitpid(R.Pid, nullptr, 0);
            R.Pid = -1;
        }
        std::string Rec = ReadFile(R.Path);
        Played[R.Sink] = Rec.substr(0, Rec.size() / 4 * 4);
    }
    return Played;
}

std::string Unheard(const std::string& Rec, const std::string& Ref, size_t Slack) {
    const size_t Frame = 4;
    if (Ref.size() < 16 * 4096) return "reference too short";
    // A stretch from the middle of the audio finds where it lies in the recording.
    size_t Mid = Ref.size() / 2 / Frame * Frame;
    size_t Found = Rec.find(Ref.substr(Mid, 4096));
    if (Found == std::string::npos || Found < Mid) return "the middle of the audio is not in the recording";
    size_t Start = Found - Mid;
    if (Start % Frame != 0) return "the audio is not frame-aligned in the recording";
    size_t Edge = Slack * Frame;
    if (Start + Ref.size() > Rec.size() + Edge) return "the recording ends before the audio does";
    for (size_t i = Edge; i + Edge < Ref.size(); i++) {
        if (Rec[Start + i] != Ref[i])
            return "sample frame " + std::to_string(i / Frame) + " of " + std::to_string(Ref.size() / Frame) +
                   " differs";
    }
    for (size_t i = 0; i + Edge < Start; i++) {
        if (Rec[i] != 0) return "sound before the audio, " + std::to_string((Start - i) / Frame) + " frames ahead";
    }
    for (size_t i = Start + Ref.size() + Edge; i < Rec.size(); i++) {
        if (Rec[i] != 0)
            return "sound after the audio, " + std::to_string((i - Start - Ref.size()) / Frame) + " frames behind";
    }
    return "";
}

bool Silent(const std::string& Rec) { return Rec.find_first_not_of('\0') == std::string::npos; }

namespace {

// The levels of one digit: Spacing apart, none near silence.
struct Digits {
    explicit Digits(size_t Step) : Spacing(Step == 1 ? 100 : 1300), Count(60000 / Spacing) {}
    int Level(size_t Digit) const { return -30000 + Spacing / 2 + static_cast<int>(Digit) * Spacing; }
    // The digit a sample stands for, or -1.
    int Digit(int Sample) const {
        const int Above = Sample - Level(0) + Spacing / 2;
        if (Above < 0 || Above / Spacing >= Count) return -1;
        const int D = Above / Spacing;
        return std::abs(Sample - Level(static_cast<size_t>(D))) <= Spacing / 3 ? D : -1;
    }
    bool Quiet(int Sample) const { return std::abs(Sample) < Spacing / 4; }
    const int Spacing;
    const int Count;
};

}  // namespace

std::string NumberedAudio(size_t Frames, size_t Step) {
    const Digits D(Step);
    std::string Pcm(Frames * 4, '\0');
    for (size_t F = 0; F < Frames; F++) {
        const size_t N = F / Step, Count = static_cast<size_t>(D.Count);
        const size_t High = N / Count % Count, Low = High % 2 == 0 ? N % Count : Count - 1 - N % Count;
        const int L = D.Level(Low), R = D.Level(High);
        Pcm[F * 4] = static_cast<char>(L & 0xff);
        Pcm[F * 4 + 1] = static_cast<char>((L >> 8) & 0xff);
        Pcm[F * 4 + 2] = static_cast<char>(R & 0xff);
        Pcm[F * 4 + 3] = static_cast<char>((R >> 8) & 0xff);
    }
    return Pcm;
}

Numbers ReadNumbers(const std::string& Rec, size_t Step) {
    const Digits D(Step);
    const size_t MinRun = std::max<size_t>(1, Step / 3), MinSilence = std::max<size_t>(1, Step / 2);
    Numbers Out;
    long Current = -1;
    size_t Run = 0, Quiet = 0, QuietFrom = 0, Unknown = 0;
    for (size_t F = 0; F + 4 <= Rec.size(); F += 4) {
        const int L = Sample16(Rec, F), R = Sample16(Rec, F + 2);
        if (D.Quiet(L) && D.Quiet(R)) {
            if (Quiet++ == 0) QuietFrom = F / 4;
            Current = -1;
            continue;
        }
        if (Quiet >= MinSilence && !Out.Order.empty()) Out.Silences.push_back({QuietFrom, Quiet});
        Quiet = 0;
        const int Low = D.Digit(L), High = D.Digit(R);
        long N = -1;
        if (Low >= 0 && High >= 0) N = static_cast<long>(High) * D.Count + (High % 2 == 0 ? Low : D.Count - 1 - Low);
        if (N < 0 && !Out.Order.empty()) Unknown++;
        Run = N == Current ? Run + 1 : 1;
        Current = N;
        if (N >= 0 && Run == MinRun) {
            Out.Order.push_back(static_cast<size_t>(N));
            Out.Unknown += Unknown;
            Unknown = 0;
        }
    }
    return Out;
}

std::string Misarrived(const std::string& Rec, size_t Frames, size_t Step, size_t LostAtStart, size_t SilenceAllowed,
                       size_t LostInside) {
    const size_t Count = Frames / Step;
    const Numbers N = ReadNumbers(Rec, Step);
    auto Ms = [&](size_t Numbers) { return std::to_string(Numbers * Step * 1000 / 44100) + " ms"; };
    if (N.Order.empty()) return "none of the audio arrived";
    if (N.Order.front() * Step > LostAtStart) return "the first " + Ms(N.Order.front()) + " did not arrive";
    size_t Newest = N.Order.front(), Lost = 0;
    for (size_t Next : N.Order) {
        if (Next > Newest + 1) {
            Lost += Next - Newest - 1;
            if (Lost * Step > LostInside)
                return Ms(Next - Newest - 1) + " of the audio after " + Ms(Newest + 1) + " did not arrive";
        }
        Newest = std::max(Newest, Next);
    }
    if (Newest + 1 < Count) return "the last " + Ms(Count - 1 - Newest) + " did not arrive";
    size_t Silence = 0;
    for (auto& [At, Length] : N.Silences) Silence += Length;
    if (Silence > SilenceAllowed)
        return std::to_string(Silence * 1000 / 44100) + " ms of silence inside the audio, the first " +
               std::to_string(N.Silences.front().second * 1000 / 44100) + " ms at " +
               std::to_string(N.Silences.front().first * 1000 / 44100) + " ms into the recording";
    // Resampled steps blur at their edges; frames that carry their own number arrive as they were.
    if (Step == 1 && N.Unknown > 0) return std::to_string(N.Unknown) + " frames inside the audio that are not the audio's";
    return "";
}

PrivatePulse::PrivatePulse(const std::string& Dir, const std::vector<std::pair<std::string, std::string>>& Edits)
    : Socket(Dir + "/native"), Log(Dir + "/pa.log") {
    std::string Script = ReadFile(TEST_PULSE_SCRIPT);
    for (size_t At; (At = Script.find("SOCKET")) != std::string::npos;) Script.replace(At, 6, Socket);
    for (auto& [From, To] : Edits)
        if (size_t At = Script.find(From); At != std::string::npos) Script.replace(At, From.size(), To);
    WriteFile(Dir + "/test.pa", Script);
    Pid = fork();
    if (Pid == 0) {
        setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
        setenv("HOME", Dir.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", Dir.c_str(), 1);
        setenv("PULSE_STATE_PATH", (Dir + "/state").c_str(), 1);
        std::FILE* Out = std::freopen("/dev/null", "w", stdout);
        std::FILE* Err = std::freopen(Log.c_str(), "w", stderr);
        (void)Out;
        (void)Err;
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
               "--disallow-exit", "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
               "-n", "-F", (Dir + "/test.pa").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ready once the socket takes a client; a server that refuses clients
    // still answers pactl with its refusal, so the socket is what counts.
    for (int i = 0; i < 100 && !Ready(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool PrivatePulse::Ready() const {
    struct stat St {};
    if (stat(Socket.c_str(), &St) != 0) return false;
    return Shell("PULSE_SERVER=" + Quote(Address()) + " pactl info 2>&1 | grep -q -e 'Server Name' -e 'denied'") == 0;
}

void PrivatePulse::Freeze() { kill(Pid, SIGSTOP); }
void PrivatePulse::Thaw() { kill(Pid, SIGCONT); }

void PrivatePulse::Kill() {
    if (Pid <= 0) return;
    kill(Pid, SIGCONT);
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
}

}  // namespace e2e
