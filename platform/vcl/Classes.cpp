// The stream operations common to every stream.
#include "Classes.h"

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
