// Our class library, the part every unit uses: the root object class, the
// string type, the raw heap, the command line and the program's exit code.
#pragma once

#include <cstdint>
#include <string>

using String = std::string;  // the ANSI string of the class library
using Int64 = int64_t;

// Root of every class; objects are freed through its virtual destructor.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// Raw heap blocks. GetMem raises EOutOfMemory when the block cannot be had;
// a size of 0 gives nullptr, and FreeMem(nullptr) does nothing.
void* GetMem(size_t Size);
void FreeMem(void* P);

// Arguments 1 to ParamCount() of the command line; ParamStr(0) is the
// program's own path. An index past the end gives an empty string.
int ParamCount();
String ParamStr(int Index);

// The code the program exits with when its entry returns.
extern int ExitCode;
