// Starts chime.exe (beside this program) with the raw command line held in
// the environment variable CHIME_COMMAND_LINE, waits for it and exits with
// its exit code: the end-to-end tests use it for command lines that a Unix
// argument list cannot express, such as an unclosed quote.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
    DWORD Size = GetEnvironmentVariableA("CHIME_COMMAND_LINE", nullptr, 0);
    if (Size == 0) {
        std::fprintf(stderr, "rawrun: CHIME_COMMAND_LINE is not set\n");
        return 125;
    }
    // CreateProcessA may write into the command line.
    std::vector<char> Line(Size + 1, '\0');
    GetEnvironmentVariableA("CHIME_COMMAND_LINE", Line.data(), Size);

    char Self[MAX_PATH] = "";
    DWORD N = GetModuleFileNameA(nullptr, Self, MAX_PATH);
    std::string Exe(Self, N < MAX_PATH ? N : 0);
    Exe.erase(Exe.find_last_of("\\/") + 1);
    Exe += "chime.exe";

    STARTUPINFOA Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process{};
    if (!CreateProcessA(Exe.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                        &Process)) {
        std::fprintf(stderr, "rawrun: cannot start %s: error %lu\n", Exe.c_str(), GetLastError());
        return 125;
    }
    WaitForSingleObject(Process.hProcess, INFINITE);
    DWORD Code = 125;
    GetExitCodeProcess(Process.hProcess, &Code);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return static_cast<int>(Code);
}
