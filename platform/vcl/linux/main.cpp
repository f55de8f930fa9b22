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
    int rc;
    {
        TApplication App(nullptr);
        Application = &App;
        App.Title = ProgramTitle(argc > 0 ? argv[0] : nullptr);
        try {
            rc = ProgramMain();
        } catch (const EAbort&) {
            rc = ExitCode;
        } catch (const Exception& E) {
            App.ShowException(E);
            rc = ExitCode != 0 ? ExitCode : 1;
        } catch (const std::exception& E) {
            App.ShowException(Exception(E.what()));
            rc = ExitCode != 0 ? ExitCode : 1;
        }
    }
    Application = nullptr;
    return rc;
}
