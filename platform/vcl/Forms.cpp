// The application object, its message loop and forms.
#include "Forms.h"

// Takes a program from its entry function to its exit code. RunApplication keeps the TApplication
// on its stack and points the global at it while Entry runs. Adopt takes ownership of a form;
// FinishCreation then runs its OnCreate and makes the first form to get through it the main one.
// Run dispatches messages until the quit message that Terminate posts, and a standard exception
// leaving a handler goes to HandleException without ending the loop.
TApplication* Application = nullptr;

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::HandleException() {
    try {
        // Rethrows the exception being handled to sort it by type, so this may only be called from
        // inside a catch block; elsewhere it would end the process.
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& E) {
        ShowException(E);
    } catch (const std::exception& E) {
        ShowException(Exception(E.what()));
    } catch (...) {
    }
}

TApplication::~TApplication() {
    MainForm = nullptr;
    while (!FForms.empty()) FForms.pop_back();  // the last created goes first
}

void TApplication::Run() {
    // Terminate may have been called already, as by a form closed in its OnCreate.
    if (Terminated) return;
    MSG Msg;
    while (GetMessageA(&Msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&Msg);
        try {
            DispatchMessageA(&Msg);
        } catch (const std::exception&) {
            HandleException();
        }
    }
    Terminated = true;
}

void TApplication::Terminate() {
    Terminated = true;
    PostQuitMessage(0);
}

void TApplication::Adopt(TForm* Form) {
    // Owned before the list grows, so a failed push_back still frees the form.
    std::unique_ptr<TForm> Owned(Form);
    FForms.push_back(std::move(Owned));
}

void TApplication::FinishCreation(TForm* Form) {
    Form->DoCreate();
    if (MainForm == nullptr) MainForm = Form;
}

void TForm::DoCreate() {
    if (!OnCreate) return;
    try {
        OnCreate(this);
    } catch (const std::exception&) {
        TApplication* App = Application ? Application : dynamic_cast<TApplication*>(Owner);
        if (App) App->HandleException();
    }
}

void TForm::Close() {
    if (Application == nullptr) return;
    // A form closed while it is being created as the main form ends the program too.
    if (Application->MainForm == this || Application->MainForm == nullptr) Application->Terminate();
}

int RunApplication(const String& ProgramPath, int (*Entry)()) {
#ifdef _WIN32
    const char* const Separators = "\\/:";
#else
    const char* const Separators = "/";
#endif
    String Title = ProgramPath;
    size_t Slash = Title.find_last_of(Separators);
    if (Slash != String::npos) Title.erase(0, Slash + 1);
    size_t Dot = Title.rfind('.');
    // "/opt/app.d/play.bin" gives "play"; a leading dot stays, so ".play" is not emptied.
    if (Dot != String::npos && Dot > 0) Title.erase(Dot);

    int rc;
    {
        TApplication App(nullptr);
        Application = &App;
        App.Title = Title;
        try {
            rc = Entry();
        } catch (const EAbort&) {
            rc = ExitCode;
        } catch (const std::exception&) {
            App.HandleException();
            rc = ExitCode != 0 ? ExitCode : 1;
        }
    }
    Application = nullptr;
    return rc;
}
