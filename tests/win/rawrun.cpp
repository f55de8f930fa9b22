// Starts chime.exe (beside this program) with the raw command line held in
// the environment variable CHIME_COMMAND_LINE, waits for it and exits with
// its exit code: the end-to-end tests use it for command lines that a Unix
// argument list cannot express, such as an unclosed quote. With CHIME_HOLD
// naming a file, it keeps that file open meanwhile, as CHIME_HOLD_MODE says:
// "write" (writing, others may read and write), "read" (reading, others may
// read only) or "alone" (reading, no one else may open it).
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

    HANDLE Held = INVALID_HANDLE_VALUE;
    char Hold[MAX_PATH] = "", Mode[16] = "";
    if (GetEnvironmentVariableA("CHIME_HOLD", Hold, MAX_PATH) != 0) {
        GetEnvironmentVariableA("CHIME_HOLD_MODE", Mode, sizeof Mode);
        std::string M = Mode;
        DWORD Access = M == "write" ? GENERIC_WRITE : GENERIC_READ;
        DWORD Share = M == "write" ? FILE_SHARE_READ | FILE_SHARE_WRITE : M == "read" ? FILE_SHARE_READ : 0;
        Held = CreateFileA(Hold, Access, Share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (Held == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "rawrun: cannot hold %s: error %lu\n", Hold, GetLastError());
            return 125;
        }
    }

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
    if (Held != INVALID_HANDLE_VALUE) CloseHandle(Held);
    return static_cast<int>(Code);
}
