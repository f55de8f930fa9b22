// Our class library: failure objects, trimming and integer conversion.
#pragma once

#include "System.h"

#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(String Msg) : Message(std::move(Msg)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    String Message;
};

// The silent failure: caught at a boundary without anyone being told.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// Raises EAbort.
[[noreturn]] void Abort();

// Removes leading and trailing characters with codes up to 32.
String Trim(const String& S);

// An optional sign, then decimal digits (-2147483648 to 2147483647) or one of
// the prefixes "$", "x", "X", "0x", "0X" and at most eight significant hex
// digits taken as a 32-bit two's-complement pattern. Anything else raises
// EConvertError quoting the text.
int StrToInt(const String& S);

String IntToStr(int64_t Value);

// Whether FileName names an existing file (a folder is none).
bool FileExists(const String& FileName);
