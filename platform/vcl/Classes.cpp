// The stream operations common to every stream, and the failure of a file open.
#include "Classes.h"

#include "Backend.h"

// "FILE: reason", the shape of every report that names a file; an empty
// name is shown as "" so that the reason does not stand alone.
void OpenFailed(const String& FileName, const String& Reason) {
    throw EFOpenError((FileName.empty() ? String("\"\"") : FileName) + ": " + Reason);
}

String TStream::ReadError() const { return String(); }

Int64 TStream::GetSize() {
    Int64 Pos = Seek(0, soCurrent);
    Int64 Size = Seek(0, soEnd);
    Seek(Pos, soBeginning);
    return Size;
}

void TStream::ReadBuffer(void* Buffer, int Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}
