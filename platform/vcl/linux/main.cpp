// The program entry of the Linux build: the shell has split the command line.
#include "../Forms.h"
#include "Startup.h"

namespace {

// The program file's base name without its extension.
String ProgramTitle(const char* Path) {
    String Name = Path ? Path : "";
    size_t Slash = Name.rfind('/');
    if (Slash != String::npos) Name.erase(0, Slash + 1);
    size_t Dot = Name.rfind('.');
    if (Dot != String::npos && Dot > 0) Name.erase(Dot);
    return Name;
}

}  // namespace

int main(int argc, char** argv) {
    SetArguments(argc, argv);
    return RunApplication(ProgramTitle(argc > 0 ? argv[0] : nullptr), ProgramMain);
}
