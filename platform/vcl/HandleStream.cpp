// What files and pipes share: reads that fill the count asked, and a pipe's
// head kept so that its headers can be read twice. The system calls are the
// back ends' (platform/vcl/linux, platform/vcl/win32).
#include "Classes.h"

#include <algorithm>
#include <cstring>

THandleStream::~THandleStream() { ReleaseHandle(); }

void THandleStream::Attach(intptr_t Handle, bool Pipe) {
    FHandle = Handle;
    FPipe = Pipe;
    // Room for the whole head at once: growing it would copy it, and its
    // pages count only once written.
    if (Pipe) FHead.reserve(PipeHeadBytes);
}

int THandleStream::Read(void* Buffer, int Count) {
    FReadError.clear();
    if (Count <= 0 || Buffer == nullptr) return 0;
    char* Out = static_cast<char*>(Buffer);
    return FPipe ? ReadFromPipe(Out, Count) : ReadFromFile(Out, Count);
}

int THandleStream::ReadFromFile(char* Out, int Count) {
    int Done = 0;
    while (Done < Count) {
        int N = ReadSome(Out + Done, Count - Done);
        if (N == 0) break;  // the end of the file
        if (N < 0) {
            // A failed read reads nothing: put the position back where it was.
            SeekHandle(-Done, soCurrent);
            return 0;
        }
        Done += N;
    }
    return Done;
}

// A pipe gives what it holds at each read: the loop waits for the rest of
// the count, or the pipe's end, however slowly the writer writes.
int THandleStream::ReadFromPipe(char* Out, int Count) {
    const size_t Chunk = 64 * 1024;
    int Done = 0;
    while (Done < Count) {
        const Int64 Held = static_cast<Int64>(FHead.size());
        if (FPos >= FHeadStart && FPos < FHeadStart + Held) {
            int N = static_cast<int>(std::min<Int64>(Count - Done, FHeadStart + Held - FPos));
            std::memcpy(Out + Done, FHead.data() + (FPos - FHeadStart), static_cast<size_t>(N));
            FPos += N;
            Done += N;
            continue;
        }
        if (FEnded) break;
        // Past the head, a seek only ever goes forward: FPos >= FTaken.
        int N;
        const bool Jump = FPos > FTaken && FPos >= FHeadStart + PipeHeadBytes;
        if (Jump) {
            // Nothing before the target is wanted again: the old head goes now.
            if (FHead.capacity() != 0) std::string().swap(FHead);
            char Skipped[4096];
            N = ReadSome(Skipped, static_cast<int>(std::min<Int64>(FPos - FTaken, sizeof Skipped)));
        } else if (FTaken - FHeadStart < PipeHeadBytes) {
            const size_t Kept = static_cast<size_t>(FTaken - FHeadStart);
            size_t Room = std::min(static_cast<size_t>(PipeHeadBytes) - Kept, Chunk);
            FHead.resize(Kept + Room);
            N = ReadSome(&FHead[Kept], static_cast<int>(Room));
            FHead.resize(Kept + static_cast<size_t>(std::max(N, 0)));
        } else if (FPos > FTaken) {
            char Skipped[4096];
            N = ReadSome(Skipped, static_cast<int>(std::min<Int64>(FPos - FTaken, sizeof Skipped)));
        } else {
            N = ReadSome(Out + Done, Count - Done);
            if (N > 0) {
                FPos += N;
                Done += N;
            }
        }
        if (N < 0) return 0;  // what was taken is gone: the reader gives up anyway
        if (N == 0) {
            FEnded = true;
            break;
        }
        FTaken += N;
        // Landed: the new head begins here, with room for all of it.
        if (Jump && FTaken == FPos) {
            FHeadStart = FTaken;
            FHead.reserve(PipeHeadBytes);
        }
        // Once bytes past the head have been taken, no seek goes back into
        // it (see Seek): its memory can go.
        if (FTaken > FHeadStart + PipeHeadBytes && !FHead.empty()) std::string().swap(FHead);
    }
    return Done;
}

Int64 THandleStream::Seek(Int64 Offset, TSeekOrigin Origin) {
    if (!FPipe) return SeekHandle(Offset, Origin);
    Int64 Target = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : FTaken + Offset;
    if (Target < 0 || (Origin == soEnd && !FEnded)) return -1;
    // Back is possible while everything taken is still held.
    if (Target < FTaken && (Target < FHeadStart || FTaken > FHeadStart + static_cast<Int64>(FHead.size())))
        return -1;
    FPos = Target;
    return FPos;
}

Int64 THandleStream::GetSize() {
    if (!FPipe) return HandleSize();
    return FEnded ? FTaken : -1;
}
