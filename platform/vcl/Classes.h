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

// A seekable byte stream.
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
    virtual Int64 GetSize();
    // Reads exactly Count bytes or raises EReadError; Count 0 always succeeds.
    void ReadBuffer(void* Buffer, int Count);
};

// A file opened for reading. Raises EFOpenError, naming the file and the
// system's reason, when it cannot be opened (a directory cannot).
class TFileStream : public TStream {
public:
    TFileStream(const String& FileName, unsigned Mode);
    ~TFileStream() override;
    int Read(void* Buffer, int Count) override;
    Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
    Int64 GetSize() override;
    String ReadError() const override { return FReadError; }

private:
    intptr_t FHandle;
    String FReadError;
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
