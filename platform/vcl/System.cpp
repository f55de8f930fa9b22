// The raw heap, the command line and the exit code.
#include "System.h"

#include "Backend.h"
#include "SysUtils.h"

#include <cstdlib>

// Keeps the exit code and one shared argument list, filled at startup and read by ParamCount and
// ParamStr, beside malloc-backed heap blocks.
int ExitCode = 0;

std::vector<String>& Arguments() {
    static std::vector<String> List;
    return List;
}

void* GetMem(size_t Size) {
    if (Size == 0) return nullptr;
    void* P = std::malloc(Size);
    if (P == nullptr) throw EOutOfMemory();
    return P;
}

void FreeMem(void* P) { std::free(P); }

int ParamCount() {
    const auto& Args = Arguments();
    // Entry 0 is the program's path: three entries give 2, and an empty list gives 0, not -1.
    return Args.empty() ? 0 : static_cast<int>(Args.size()) - 1;
}

String ParamStr(int Index) {
    const auto& Args = Arguments();
    if (Index < 0 || static_cast<size_t>(Index) >= Args.size()) return String();
    return Args[static_cast<size_t>(Index)];
}
