// What the fuzz targets share: a check that stops the run where it fails,
// and a file in memory.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Classes.h"

// A broken promise is a find: libFuzzer keeps the input that made it.
#define FUZZ_CHECK(Condition, What)                                                     \
    do {                                                                                \
        if (!(Condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, What, #Condition); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// A file in memory, read with memcpy (the tests' segmented stream reads byte
// by byte, too slow for millions of runs). It counts what its user costs,
// and its reads fail from FailAt on, as on a disk with a bad sector.
class TMemoryStream : public TStream {
public:
    explicit TMemoryStream(std::string AFile) : File(std::move(AFile)) {}
    int Read(void* Buffer, int Count) override {
        Calls++;
        Error.clear();
        if (Count <= 0 || Pos >= Size()) return 0;
        int N = static_cast<int>(std::min<Int64>(Count, Size() - Pos));
        if (FailAt >= 0 && Pos + N > FailAt) {
            Error = "Input/output error";
            return 0;
        }
        std::memcpy(Buffer, File.data() + Pos, static_cast<size_t>(N));
        Pos += N;
        BytesRead += N;
        return N;
    }
    String ReadError() const override { return Error; }
    Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
        Calls++;
        Int64 Target = Origin == soBeginning ? Offset : Origin == soCurrent ? Pos + Offset : Size() + Offset;
        if (Target < 0) return -1;
        return Pos = Target;
    }
    Int64 GetSize() override { return Size(); }

    const std::string File;
    Int64 FailAt = -1;  // the first byte that cannot be read; -1 when every byte can
    Int64 BytesRead = 0;
    Int64 Calls = 0;

private:
    Int64 Size() const { return static_cast<Int64>(File.size()); }
    Int64 Pos = 0;
    String Error;
};
