// Our class library: the application object, its message loop and forms.
#pragma once

#include "Classes.h"

#include <memory>
#include <vector>

class TForm;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    void Initialize() {}
    // Creates a form owned by the application; its OnCreate runs during the
    // creation, and a failure escaping it is reported by ShowException. The
    // first form created becomes the main form once its creation is done.
    template <class T>
    void CreateForm(T*& Reference) {
        T* Form = new T(this);
        Adopt(Form);
        Reference = Form;
        FinishCreation(Form);
    }
    // Runs the message loop until Terminate (or until the main form closes).
    void Run();
    void Terminate();
    // The report of a failure: one line "Title: Message" on standard error
    // (a stop-icon message box on Windows).
    void ShowException(const Exception& E);
    // Called inside a catch block: reports the failure being handled through
    // ShowException; an abort is silent by design.
    void HandleException();

    bool ShowMainForm = true;
    String Title;
    TForm* MainForm = nullptr;
    bool Terminated = false;

private:
    void Adopt(TForm* Form);
    void FinishCreation(TForm* Form);
    std::vector<std::unique_ptr<TForm>> FForms;
};

extern TApplication* Application;

class TForm : public TComponent {
public:
    explicit TForm(TComponent* AOwner) : TComponent(AOwner) {}
    // Closing the main form (or the form being created as the main form)
    // ends the application's message loop.
    void Close();

    TNotifyEvent OnCreate;

private:
    friend class TApplication;
    void DoCreate();
};

// Information for the person running the program: standard output on Linux
// (a message box on Windows).
void ShowMessage(const String& Msg);

// The program's own entry (the shell defines it); the platform's main()
// prepares the command line, then RunApplication makes the application
// object and calls it.
int ProgramMain();

// Runs Entry with Application set to a new application, titled with the base
// name of ProgramPath without its extension; a failure escaping it is
// reported, and the program then exits with ExitCode, or 1 if that is still
// 0. Returns the exit code.
int RunApplication(const String& ProgramPath, int (*Entry)());
