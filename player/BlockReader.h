// What the header readers share: the file one block at a time (a pipe only
// within the head its stream keeps), the little-endian fields of their
// headers, and the ID3v2 tags that taggers put in front of MPEG and FLAC
// streams alike.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "Classes.h"

inline WORD GetWord(const BYTE* P) { return static_cast<WORD>(P[0] | P[1] << 8); }

inline DWORD GetDWord(const BYTE* P) {
    return static_cast<DWORD>(P[0]) | static_cast<DWORD>(P[1]) << 8 | static_cast<DWORD>(P[2]) << 16 |
           static_cast<DWORD>(P[3]) << 24;
}

// The end of an input whose size is unknown (a pipe) until a read comes up
// short: beyond any offset.
const Int64 Unbounded = INT64_MAX / 4;

// The headers are read through one block of the file at a time, so that
// walking them costs a system call per block, not three per chunk, and
// never looks past the file's end, whatever sizes a header claims.
class TBlockReader {
public:
    explicit TBlockReader(TStream* AStream);

    // The Count bytes at Pos, or nullptr when the file ends before them or a
    // read fails. They stay valid until the next call.
    const BYTE* Peek(Int64 Pos, size_t Count);

    // How many bytes from Pos on the block holds after a successful Peek(Pos, ...).
    size_t Held(Int64 Pos) const { return Length - static_cast<size_t>(Pos - Start); }

    // Whether the Count bytes at Pos can be looked at without waiting for
    // more of a pipe: a walk that only refines the record goes no further.
    bool Arrived(Int64 Pos, size_t Count) const {
        return !Streamed || Size != Unbounded || (Pos >= Start && Pos - Start + Count <= Length);
    }

    TStream* const Stream;
    Int64 Size;
    const bool Streamed;

private:
    std::vector<BYTE> Block;
    Int64 Start = 0;
    size_t Length = 0;
};

// Where the audio may begin: past the ID3v2 tags in front, whose sizes they
// state (their text, a UTF-16 title above all, can hold a false sync).
Int64 PastId3v2Tags(TBlockReader& File);
