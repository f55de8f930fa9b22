// The program entry of the Linux build: the shell has split the command line.
#include "../Forms.h"
#include "Startup.h"

int main(int argc, char** argv) {
    SetArguments(argc, argv);
    return RunApplication(argc > 0 && argv[0] ? argv[0] : "", ProgramMain);
}
