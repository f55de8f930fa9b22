// Program entry: an application with one hidden form that does all the work.
#include "Forms.h"
#include "Unit2.h"

int ProgramMain() {
    Application->Initialize();
    Application->ShowMainForm = false;
    Application->CreateForm(Form2);
    Application->Run();
    return ExitCode;
}
