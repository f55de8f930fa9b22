// What the header readers share: the file one block at a time (a pipe only
// within the head its stream keeps), the little- and big-endian fields of
// their headers, the record of a stream the layer decodes whole, and the
// ID3v2 tags that taggers put in front of MPEG and FLAC streams alike.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <vector>

#include "Classes.h"

inline WORD GetWord(const BYTE* P) { return static_cast<WORD>(P[0] | P[1] << 8); }

inline DWORD GetDWord(const BYTE* P) {
    return static_cast<DWORD>(P[0]) | static_cast<DWORD>(P[1]) << 8 | static_cast<DWORD>(P[2]) << 16 |
           static_cast<DWORD>(P[3]) << 24;
}

inline WORD GetBigWord(const BYTE* P) { return static_cast<WORD>(P[0] << 8 | P[1]); }

inline DWORD GetBigDWord(const BYTE* P) {
    return static_cast<DWORD>(P[0]) << 24 | static_cast<DWORD>(P[1]) << 16 | static_cast<DWORD>(P[2]) << 8 | P[3];
}

inline uint64_t GetBigQWord(const BYTE* P) { return uint64_t(GetBigDWord(P)) << 32 | GetBigDWord(P + 4); }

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
    // Where a pipe's kept head begins: at 0, or past an ID3v2 tag that ends
    // beyond the first head, where the stream keeps its head from then on.
    Int64 HeadStart = 0;

private:
    std::vector<BYTE> Block;
    Int64 Start = 0;
    size_t Length = 0;
};

// The record of a container whose whole stream the layer hands to its
// decoder (libsndfile): the container's tag, the stream's channels, rate
// and bits per sample as its header states them, the PCM data rate (which
// sizes the buffers), and a block of one byte, for the stream's bytes go
// to the decoder as they come. After it, 8 bytes (cbSize 8) of the stream's
// length, 0 when unknown (a pipe): the decoder looks for chunks up to it
// and no further.
WAVEFORMATEX* WholeStreamRecord(WORD Tag, DWORD Channels, DWORD Rate, WORD Bits, const TBlockReader& File);

// Whether File is a pipe, on which such a stream cannot play: its decoder
// looks for chunks past the data and waits for the end of its input, which
// a pipe cannot tell it of. Refusal then says so of Format ("an AIFF file").
bool RefusedOnPipe(const TBlockReader& File, const char* Format, String& Refusal);

// Where the audio may begin: past the ID3v2 tags in front, whose sizes they
// state (their text, a UTF-16 title above all, can hold a false sync). On a
// pipe, a tag that ends past the head is passed by its stated size only when
// PastTheHead: the bytes it covers are then gone, and no reader tried after
// this one could look at the file's start.
Int64 PastId3v2Tags(TBlockReader& File, bool PastTheHead = false);
