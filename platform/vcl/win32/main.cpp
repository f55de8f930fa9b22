// The program entry of the Windows build: a GUI program, which splits the
// system's command line itself.
#include "../Forms.h"
#include "Startup.h"

namespace {

// The program file's base name without its extension.
String ProgramTitle() {
    char Path[MAX_PATH] = "";
    DWORD N = GetModuleFileNameA(nullptr, Path, sizeof Path);
    String Name(Path, N < sizeof Path ? N : 0);
    size_t Slash = Name.find_last_of("\\/:");
    if (Slash != String::npos) Name.erase(0, Slash + 1);
    size_t Dot = Name.rfind('.');
    if (Dot != String::npos && Dot > 0) Name.erase(Dot);
    return Name;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetArgumentsFromCommandLine(GetCommandLineA());
    return RunApplication(ProgramTitle(), ProgramMain);
}
