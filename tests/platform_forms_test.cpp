// The application object: form creation, its failures, and the message loop.
#include "Forms.h"
#include "user32.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Create and some of the tests go through the global Application, while App owns the object. Both
// must name the same application, so a test that replaces App has to set the global again.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        user32::ResetForTests();
        App = std::make_unique<TApplication>(nullptr);
        App->Title = "chime";
        Application = App.get();
    }
    void TearDown() override {
        // The application goes while the global and the window state are still in place, so its
        // destructor finds both.
        App.reset();
        Application = nullptr;
        user32::ResetForTests();
    }
    std::unique_ptr<TApplication> App;
};

// A form whose creation handler is set before CreateForm calls it.
std::function<void(TForm*)> NextOnCreate;

// CreateForm constructs the form itself, so a test cannot set OnCreate in between. The constructor
// takes the handler from NextOnCreate instead and copies it into the lambda, because Create clears
// the global afterwards. An empty handler leaves OnCreate unset.
class TTestForm : public TForm {
public:
    explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {
        auto Handler = NextOnCreate;
        if (Handler) OnCreate = [this, Handler](TObject*) { Handler(this); };
    }
    ~TTestForm() override {
        if (Destroyed) Destroyed->push_back(this);
    }
    std::vector<TForm*>* Destroyed = nullptr;
};

// Passing nullptr gives a form without a handler. NextOnCreate is cleared again so that a later
// direct CreateForm does not inherit it. The application frees the returned form, so callers must
// not.
TForm* Create(std::function<void(TForm*)> OnCreate) {
    NextOnCreate = std::move(OnCreate);
    TTestForm* Form = nullptr;
    Application->CreateForm(Form);
    NextOnCreate = nullptr;
    return Form;
}

TEST_F(ApplicationTest, FailureInOnCreateIsReportedAndTheFormStillBecomesMain) {
    struct Case {
        const char* Name;
        std::function<void(TForm*)> Raise;
        const char* Report;
    };
    const Case Cases[] = {
        {"Exception", [](TForm*) { throw EConvertError("'x' is not a valid integer value"); },
         "chime: 'x' is not a valid integer value\n"},
        // One line whatever the message holds: its breaks and other control
        // characters are written as escapes.
        {"std::exception", [](TForm*) { throw std::runtime_error("two\nlines\r\nhere\x1b[2J"); },
         "chime: two\\nlines\\r\\nhere\\x1b[2J\n"},
        {"Abort", [](TForm*) { Abort(); }, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The first form of an application stays its main form, so a second case on the same
        // application would find MainForm already taken.
        App = std::make_unique<TApplication>(nullptr);
        App->Title = "chime";
        // Create uses the global, which would otherwise still point at the application just freed.
        Application = App.get();
        CaptureStderr();
        TForm* Form = Create(C.Raise);
        EXPECT_EQ(GetCapturedStderr(), C.Report);
        EXPECT_EQ(App->MainForm, Form);
        EXPECT_FALSE(App->Terminated);
    }
}

TEST_F(ApplicationTest, OnlyTheFirstFormBecomesMain) {
    TForm* First = Create(nullptr);
    TForm* Second = Create(nullptr);
    EXPECT_NE(First, Second);
    EXPECT_EQ(App->MainForm, First);
    // Second has to close before First: once Terminated is true, closing Second could no longer
    // show that it leaves it alone.
    Second->Close();  // not the main form: nothing ends
    EXPECT_FALSE(App->Terminated);
    First->Close();
    EXPECT_TRUE(App->Terminated);
}

TEST_F(ApplicationTest, CloseDuringCreationMakesRunReturnAtOnce) {
    int Dispatched = 0;
    HWND Wnd = AllocateHWnd([&](TMessage&) { Dispatched++; });
    // The message waits in the queue before Run starts, so a loop that took even one message
    // before looking at Terminated would raise Dispatched to 1.
    PostMessageA(Wnd, WM_USER, 0, 0);
    TForm* Form = Create([](TForm* F) { F->Close(); });
    EXPECT_EQ(App->MainForm, Form);
    EXPECT_TRUE(App->Terminated);
    App->Run();
    EXPECT_EQ(Dispatched, 0);
    DeallocateHWnd(Wnd);
}

TEST_F(ApplicationTest, RunDispatchesUntilTerminateAndReportsEscapingFailures) {
    Create(nullptr);
    std::vector<WPARAM> Seen;
    HWND Wnd = AllocateHWnd([&](TMessage& M) {
        Seen.push_back(M.WParam);
        if (M.WParam == 1) throw Exception("first\nfailed");
        if (M.WParam == 2) throw std::runtime_error("second failed");
        if (M.WParam == 3) Abort();
        if (M.WParam == 4) App->MainForm->Close();
    });
    // Messages 1 to 3 each throw and the loop must go on to the next. Message 4 closes the main
    // form and so ends Run, which is why it comes last. Abort in message 3 shows in Seen but adds
    // no line to the report.
    for (WPARAM i = 1; i <= 4; i++) PostMessageA(Wnd, WM_USER, i, 0);
    CaptureStderr();
    App->Run();
    EXPECT_EQ(GetCapturedStderr(), "chime: first\\nfailed\nchime: second failed\n");
    EXPECT_EQ(Seen, (std::vector<WPARAM>{1, 2, 3, 4}));
    EXPECT_TRUE(App->Terminated);
    DeallocateHWnd(Wnd);
}

TEST_F(ApplicationTest, FormsAreFreedInReverseOrderOfCreation) {
    std::vector<TForm*> Destroyed;
    std::vector<TForm*> Created;
    for (int i = 0; i < 3; i++) {
        TTestForm* Form = nullptr;
        Application->CreateForm(Form);
        Form->Destroyed = &Destroyed;
        // Inserting at the front keeps the newest form first: forms A, B, C give C, B, A, the
        // order expected in Destroyed. Only addresses are compared, as the forms are gone by then.
        Created.insert(Created.begin(), Form);
    }
    App.reset();
    Application = nullptr;
    EXPECT_EQ(Destroyed, Created);
}

// A line break is added only where the text lacks one at its end. Breaks inside the text stay as
// they are, unlike in the failure reports.
TEST(ShowMessage, WritesOneTerminatedLineToStandardOutput) {
    CaptureStdout();
    ShowMessage("usage: chime FILE DEVICE");
    ShowMessage("two\nlines\n");
    EXPECT_EQ(GetCapturedStdout(), "usage: chime FILE DEVICE\ntwo\nlines\n");
}

}  // namespace

namespace {

// The program's exit code comes from its entry, from ExitCode after a
// failure escaped it, or 1 when nothing set one.
TEST(RunApplication, ExitCodeAndTheReportOfAnEscapingFailure) {
    struct Case {
        int (*Entry)();
        int PresetExitCode;
        int Exit;
        const char* Reported;
    };
    // The first entry returns 7 only if the application exists while it runs. For an entry that
    // throws, a preset of 2 is kept and 0 becomes 1; Abort keeps its preset 3 and reports nothing.
    const Case Cases[] = {
        {[] { return Application != nullptr ? 7 : -1; }, 0, 7, ""},
        {[]() -> int { throw Exception("boom"); }, 0, 1, "chime: boom\n"},
        {[]() -> int { throw Exception("bad device"); }, 2, 2, "chime: bad device\n"},
        {[]() -> int { throw std::runtime_error("low level"); }, 0, 1, "chime: low level\n"},
        {[]() -> int { Abort(); }, 3, 3, ""},
    };
    for (const Case& C : Cases) {
        user32::ResetForTests();
        // ExitCode is global and outlives a run, so it is set for each case and put back to 0
        // after the last.
        ExitCode = C.PresetExitCode;
        CaptureStderr();
        int Rc = RunApplication("/usr/local/bin/chime", C.Entry);
        EXPECT_EQ(GetCapturedStderr(), C.Reported);
        EXPECT_EQ(Rc, C.Exit);
        EXPECT_EQ(Application, nullptr);
    }
    ExitCode = 0;
}

}  // namespace
