// The Linux-only parts of the class library: file streams on POSIX, hidden
// windows on our user32, the argument list and the reports to the console.
#define _FILE_OFFSET_BITS 64

#include "Startup.h"

#include "../Classes.h"
#include "../Forms.h"
#include "user32.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "file positions must be 64-bit");

// --- the argument list ------------------------------------------------------

// An empty argument ("" or an unset "$VAR") is skipped, as the Windows
// splitter skips an empty quoted pair: it neither counts nor ends the list,
// so both builds see the same arguments. Argument 0 is kept whatever it is.
void SetArguments(int argc, const char* const* argv) {
    auto& List = Arguments();
    List.clear();
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; i++)
        if (i == 0 || argv[i][0] != '\0') List.emplace_back(argv[i]);
}

// --- file streams -----------------------------------------------------------

bool FileExists(const String& FileName) {
    struct stat Info {};
    return stat(FileName.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

namespace {

String SystemReason(int Error) { return std::generic_category().message(Error); }

// What a handle that was opened reads: a file on a disk, a pipe, or
// something that is neither (a directory, a terminal, a device such as
// /dev/zero that never ends), which gives the reason.
bool Classify(int Fd, bool& Pipe, String& Reason) {
    struct stat St;
    if (fstat(Fd, &St) != 0) {
        Reason = SystemReason(errno);
    } else if (S_ISDIR(St.st_mode)) {
        Reason = SystemReason(EISDIR);
    } else if (S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode)) {
        Pipe = true;
    } else if (!S_ISREG(St.st_mode)) {
        Reason = isatty(Fd) ? "a terminal, not a file" : "not a regular file or a pipe";
    }
    return Reason.empty();
}

}  // namespace

// Mode is read-only in every case. fmShareDenyWrite has no mandatory
// equivalent on Linux (locks are advisory), so other writers are not kept out.
TFileStream::TFileStream(const String& FileName, unsigned Mode) {
    (void)Mode;
    // O_NONBLOCK so that what is not a file or a pipe (a device) cannot hang the open.
    int Fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0) OpenFailed(FileName, SystemReason(errno));
    bool Pipe = false;
    String Reason;
    if (Classify(Fd, Pipe, Reason) && Pipe) {
        // A FIFO opened without waiting reads as ended until its writer
        // comes: open it again, waiting for the writer as other players do.
        close(Fd);
        Fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0) OpenFailed(FileName, SystemReason(errno));
    } else if (Reason.empty()) {
        int Flags = fcntl(Fd, F_GETFL);
        if (Flags < 0 || fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) Reason = SystemReason(errno);
    }
    if (!Reason.empty()) {
        close(Fd);
        OpenFailed(FileName, Reason);
    }
    Attach(Fd, Pipe);
}

// Standard input is the caller's: read, and left open at the end.
TStdInStream::TStdInStream() {
    bool Pipe = false;
    String Reason;
    if (!Classify(STDIN_FILENO, Pipe, Reason)) OpenFailed("-", Reason);
    Attach(STDIN_FILENO, Pipe);
}

void THandleStream::ReleaseHandle() {
    if (FHandle > STDERR_FILENO) close(static_cast<int>(FHandle));
}

int THandleStream::ReadSome(void* Buffer, int Count) {
    for (;;) {
        ssize_t N = read(static_cast<int>(FHandle), Buffer, static_cast<size_t>(Count));
        if (N >= 0) return static_cast<int>(N);
        if (errno != EINTR) {
            FReadError = SystemReason(errno);
            return -1;
        }
    }
}

Int64 THandleStream::SeekHandle(Int64 Offset, TSeekOrigin Origin) {
    int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    // The system refuses a negative target and leaves the position alone.
    off_t Pos = lseek(static_cast<int>(FHandle), static_cast<off_t>(Offset), Whence);
    return Pos < 0 ? -1 : static_cast<Int64>(Pos);
}

Int64 THandleStream::HandleSize() {
    struct stat St;
    if (fstat(static_cast<int>(FHandle), &St) != 0) return -1;
    return static_cast<Int64>(St.st_size);
}

// --- hidden windows ---------------------------------------------------------

HWND AllocateHWnd(TWndMethod Method) {
    return user32::CreateHiddenWindow(
        [Method = std::move(Method)](HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) -> LRESULT {
            if (!Method) return DefWindowProcA(Wnd, Msg, WParam, LParam);
            TMessage Message{Msg, WParam, LParam, 0};
            Method(Message);
            return Message.Result;
        });
}

void DeallocateHWnd(HWND Wnd) {
    if (Wnd != nullptr) DestroyWindow(Wnd);
}

// --- reports ----------------------------------------------------------------

void TApplication::ShowException(const Exception& E) {
    // One line, whatever the message holds: a file name may carry any byte.
    String Line = (Title.empty() ? String() : Title + ": ") + EscapeControls(E.Message) + "\n";
    std::fflush(stdout);
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
}

void ShowMessage(const String& Msg) {
    std::fwrite(Msg.data(), 1, Msg.size(), stdout);
    if (Msg.empty() || Msg.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}
