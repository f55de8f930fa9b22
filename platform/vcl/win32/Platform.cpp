// The Windows-only parts of the class library: file streams on kernel32,
// hidden windows as message-only windows, the command line from the system,
// and the reports in message boxes.
#include "Startup.h"

#include "../Classes.h"
#include "../CommandLine.h"
#include "../Forms.h"

#include <map>
#include <memory>

// --- the argument list ------------------------------------------------------

void SetArgumentsFromCommandLine(const char* CmdLine) { Arguments() = SplitCommandLine(CmdLine); }

// --- file streams -----------------------------------------------------------

bool FileExists(const String& FileName) {
    DWORD Attributes = GetFileAttributesA(FileName.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// The system's own text for an error code, without its line break.
String SystemReason(DWORD Error) {
    char* Text = nullptr;
    DWORD N = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, Error, 0, reinterpret_cast<LPSTR>(&Text), 0, nullptr);
    String Reason = N != 0 && Text != nullptr ? String(Text, N) : "system error " + IntToStr(Error);
    LocalFree(Text);
    while (!Reason.empty() && (Reason.back() == '\n' || Reason.back() == '\r' || Reason.back() == ' '))
        Reason.pop_back();
    return Reason;
}

HANDLE Handle(intptr_t H) { return reinterpret_cast<HANDLE>(H); }

// What a handle reads: a file on a disk, a pipe, or neither (a console, a
// device), which gives the reason.
bool Classify(HANDLE H, bool& Pipe, String& Reason) {
    switch (GetFileType(H)) {
    case FILE_TYPE_DISK:
        return true;
    case FILE_TYPE_PIPE:
        Pipe = true;
        return true;
    default:
        Reason = "not a regular file or a pipe";
        return false;
    }
}

}  // namespace

// Mode is read-only in every case: read access, and others may read the file
// but not write it while it is open.
TFileStream::TFileStream(const String& FileName, unsigned Mode) {
    (void)Mode;
    HANDLE H = CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE) OpenFailed(FileName, SystemReason(GetLastError()));
    bool Pipe = false;
    String Reason;
    if (!Classify(H, Pipe, Reason)) {
        ::CloseHandle(H);
        OpenFailed(FileName, Reason);
    }
    Attach(reinterpret_cast<intptr_t>(H), Pipe);
}

// Standard input is the caller's: a copy of its handle is read and closed.
TStdInStream::TStdInStream() {
    HANDLE In = GetStdHandle(STD_INPUT_HANDLE), H = nullptr;
    if (In == nullptr || In == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), In, GetCurrentProcess(), &H, 0, FALSE, DUPLICATE_SAME_ACCESS))
        OpenFailed("-", "no standard input");
    bool Pipe = false;
    String Reason;
    if (!Classify(H, Pipe, Reason)) {
        ::CloseHandle(H);
        OpenFailed("-", Reason);
    }
    Attach(reinterpret_cast<intptr_t>(H), Pipe);
}

void THandleStream::ReleaseHandle() {
    if (Handle(FHandle) != INVALID_HANDLE_VALUE) ::CloseHandle(Handle(FHandle));
}

int THandleStream::ReadSome(void* Buffer, int Count) {
    DWORD N = 0;
    if (ReadFile(Handle(FHandle), Buffer, static_cast<DWORD>(Count), &N, nullptr)) return static_cast<int>(N);
    DWORD Error = GetLastError();
    // A pipe whose writer has closed it has ended.
    if (Error == ERROR_BROKEN_PIPE) return 0;
    FReadError = SystemReason(Error);
    return -1;
}

Int64 THandleStream::SeekHandle(Int64 Offset, TSeekOrigin Origin) {
    DWORD Method = Origin == soBeginning ? FILE_BEGIN : Origin == soCurrent ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER Distance, Pos;
    Distance.QuadPart = Offset;
    // The system refuses a negative target and leaves the position alone.
    if (!SetFilePointerEx(Handle(FHandle), Distance, &Pos, Method)) return -1;
    return Pos.QuadPart;
}

Int64 THandleStream::HandleSize() {
    LARGE_INTEGER Size;
    if (!GetFileSizeEx(Handle(FHandle), &Size)) return -1;
    return Size.QuadPart;
}

// --- hidden windows ---------------------------------------------------------

namespace {

const char* const UtilWindowClass = "ChimeUtilWindow";

// The methods of the live hidden windows. Shared, so that a method that
// destroys its own window runs to its end.
std::map<HWND, std::shared_ptr<TWndMethod>>& Methods() {
    static std::map<HWND, std::shared_ptr<TWndMethod>> Table;
    return Table;
}

LRESULT CALLBACK UtilWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    auto Found = Methods().find(Wnd);
    if (Found == Methods().end() || !*Found->second) return DefWindowProcA(Wnd, Msg, WParam, LParam);
    std::shared_ptr<TWndMethod> Method = Found->second;
    TMessage Message{Msg, WParam, LParam, 0};
    try {
        (*Method)(Message);
    } catch (...) {
        // A failure must not unwind through the system's dispatch code: it
        // is reported here, as the message loop would report it.
        if (Application) Application->HandleException();
    }
    return Message.Result;
}

bool RegisterUtilWindowClass() {
    WNDCLASSA Class{};
    Class.lpfnWndProc = UtilWindowProc;
    Class.hInstance = GetModuleHandleA(nullptr);
    Class.lpszClassName = UtilWindowClass;
    return RegisterClassA(&Class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
    static const bool Registered = RegisterUtilWindowClass();
    if (!Registered) return nullptr;
    // A message-only window: never shown, needs no desktop, gets posted messages.
    HWND Wnd = CreateWindowExA(0, UtilWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (Wnd != nullptr) Methods()[Wnd] = std::make_shared<TWndMethod>(std::move(Method));
    return Wnd;
}

void DeallocateHWnd(HWND Wnd) {
    if (Wnd == nullptr) return;
    // The messages of the destruction go to the default procedure: the
    // method's object is on its way out.
    Methods().erase(Wnd);
    DestroyWindow(Wnd);
}

// --- reports ----------------------------------------------------------------

void TApplication::ShowException(const Exception& E) {
    MessageBoxA(nullptr, E.Message.c_str(), Title.c_str(), MB_OK | MB_ICONSTOP);
}

void ShowMessage(const String& Msg) {
    String Caption = Application ? Application->Title : String();
    MessageBoxA(nullptr, Msg.c_str(), Caption.c_str(), MB_OK);
}
