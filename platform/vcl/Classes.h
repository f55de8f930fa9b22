// Our class library: streams, notify events and hidden utility windows.
#pragma once

#include "SysUtils.h"

#include <windows.h>

#include <functional>

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Open modes of TFileStream.
const unsigned fmOpenRead = 0x0000;
const unsigned fmShareDenyWrite = 0x0020;

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A byte stream: seekable, but for a pipe's (see THandleStream).
class TStream : public TObject {
public:
    // Reads up to Count bytes; returns how many were read: fewer only at the
    // end of the stream, 0 when the read fails. Never raises.
    virtual int Read(void* Buffer, int Count) = 0;
    // Why the last Read failed, in the system's words; empty when it did not
    // fail (a short read at the end of the stream is no failure).
    virtual String ReadError() const;
    // Moves the position; returns the new position, or -1 when the move is
    // refused (a negative target), in which case the position stays.
    virtual Int64 Seek(Int64 Offset, TSeekOrigin Origin) = 0;

    Int64 GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(Int64 Pos) { Seek(Pos, soBeginning); }
    // The size in bytes; -1 while it cannot be known (a pipe).
    virtual Int64 GetSize();
    // Reads exactly Count bytes or raises EReadError; Count 0 always succeeds.
    void ReadBuffer(void* Buffer, int Count);
};

// How much of a pipe's first bytes a THandleStream keeps: a reader of
// headers may look at them again, and the player go back to where the audio
// begins, which on a pipe can only lie within them.
const int PipeHeadBytes = 1 << 20;

// A stream over an open file or pipe, which it owns and closes. A file on a
// disk seeks as the system lets it. A pipe (a FIFO, standard input fed by
// another program) is read forward only: its first PipeHeadBytes are kept, so
// a seek back lands inside them, and is refused (-1) once bytes past them
// have been read; a seek forward reads on to its target. A read at a target
// past the head's reach (over an ID3v2 tag of megabytes of cover art) keeps
// a new head from there, and nothing before it. Its size is unknown
// (-1) until it has ended.
class THandleStream : public TStream {
public:
    ~THandleStream() override;
    int Read(void* Buffer, int Count) override;
    Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
    Int64 GetSize() override;
    String ReadError() const override { return FReadError; }

protected:
    THandleStream() = default;
    // Takes Handle over: a file to seek in, or a pipe.
    void Attach(intptr_t Handle, bool Pipe);

private:
    // One read of the handle, as the system gives it: the count read, at
    // least 1; 0 at the end; -1 on a failure, FReadError set. Per back end.
    int ReadSome(void* Buffer, int Count);
    // The system's seek and size of a file on a disk. Per back end.
    Int64 SeekHandle(Int64 Offset, TSeekOrigin Origin);
    Int64 HandleSize();
    // Closes the handle, but for standard input's, the caller's. Per back end.
    void ReleaseHandle();
    int ReadFromFile(char* Out, int Count);
    int ReadFromPipe(char* Out, int Count);

    intptr_t FHandle = -1;
    bool FPipe = false;
    String FReadError;
    // A pipe: its head and where the head begins, how many bytes have been
    // taken from it, the position a reader sees, and whether it has ended.
    std::string FHead;
    Int64 FHeadStart = 0;
    Int64 FTaken = 0;
    Int64 FPos = 0;
    bool FEnded = false;
};

// A file opened for reading by name: a file on a disk, or a pipe (a FIFO,
// /dev/fd/N). Raises EFOpenError, naming the file and the system's reason,
// when it cannot be opened, or is neither (a directory, a device).
class TFileStream : public THandleStream {
public:
    TFileStream(const String& FileName, unsigned Mode);
};

// The program's standard input ("-" on a command line): a file or a pipe,
// as for TFileStream; raises EFOpenError, for the name "-", when it is
// neither (a terminal, a device) or is not there.
class TStdInStream : public THandleStream {
public:
    TStdInStream();
};

// A window message as a window procedure method sees it.
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden window that receives posted messages and hands each one to Method
// on the main thread's message loop.
HWND AllocateHWnd(TWndMethod Method);
void DeallocateHWnd(HWND Wnd);

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner) : Owner(AOwner) {}
    TComponent* Owner;
};
