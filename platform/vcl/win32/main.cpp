// The program entry of the Windows build: a GUI program, which splits the
// system's command line itself.
#include "../Forms.h"
#include "Startup.h"

namespace {

String ProgramPath() {
    char Path[MAX_PATH] = "";
    DWORD N = GetModuleFileNameA(nullptr, Path, sizeof Path);
    return String(Path, N < sizeof Path ? N : 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetArgumentsFromCommandLine(GetCommandLineA());
    return RunApplication(ProgramPath(), ProgramMain);
}
