// Trimming and integer conversion.
#include "SysUtils.h"

#include "Backend.h"

#include <cstdint>

// Converts between text and integers, trims strings and makes control bytes printable, keeping no
// state between calls. StrToInt walks one index over sign, prefix and digits, and leaves through
// NotAnInteger at the first character that does not fit, so no partial value is returned.
void Abort() { throw EAbort(); }

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and would count as
// blank.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

[[noreturn]] void NotAnInteger(const String& S) {
    throw EConvertError("'" + S + "' is not a valid integer value");
}

}  // namespace

String Trim(const String& S) {
    size_t First = 0;
    size_t Last = S.size();
    while (First < Last && IsBlank(S[First])) First++;
    while (Last > First && IsBlank(S[Last - 1])) Last--;
    // For an all-blank string First has met Last, so the result is empty.
    return S.substr(First, Last - First);
}

int StrToInt(const String& S) {
    size_t I = 0;
    const size_t N = S.size();
    bool Negative = false;
    if (I < N && (S[I] == '+' || S[I] == '-')) {
        Negative = S[I] == '-';
        I++;
    }

    bool Hex = false;
    if (I < N && (S[I] == '$' || S[I] == 'x' || S[I] == 'X')) {
        Hex = true;
        I++;
    } else if (I + 1 < N && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
        Hex = true;
        I += 2;
    }
    if (I == N) NotAnInteger(S);  // a lone sign or prefix, or nothing at all

    if (Hex) {
        while (I < N && S[I] == '0') I++;
        // Leading zeros are gone by now, so "$0000000FF" passes with two digits left; a ninth
        // significant digit would push bits out of Bits.
        if (N - I > 8) NotAnInteger(S);
        uint32_t Bits = 0;
        for (; I < N; I++) {
            int D = HexValue(S[I]);
            if (D < 0) NotAnInteger(S);
            Bits = Bits << 4 | static_cast<uint32_t>(D);
        }
        // A 32-bit pattern; the sign before the prefix negates it, wrapping.
        if (Negative) Bits = 0u - Bits;
        return static_cast<int32_t>(Bits);
    }

    // The negative side reaches one further, so "-2147483648" passes. Checking after each digit
    // keeps Value far inside 64 bits, however long the text.
    const int64_t Limit = Negative ? 2147483648LL : 2147483647LL;
    int64_t Value = 0;
    for (; I < N; I++) {
        if (S[I] < '0' || S[I] > '9') NotAnInteger(S);
        Value = Value * 10 + (S[I] - '0');
        if (Value > Limit) NotAnInteger(S);
    }
    return static_cast<int>(Negative ? -Value : Value);
}

String IntToStr(int64_t Value) { return std::to_string(Value); }

String EscapeControls(const String& Text) {
    static const char Hex[] = "0123456789abcdef";
    String Out;
    for (char C : Text) {
        unsigned char U = static_cast<unsigned char>(C);
        if (U >= 0x20 && U != 0x7F) {
            Out += C;
        } else if (C == '\n') {
            Out += "\\n";
        } else if (C == '\r') {
            Out += "\\r";
        } else if (C == '\t') {
            Out += "\\t";
        } else {
            // Two hex digits, high half first: byte 0x1B becomes \x1b.
            Out += "\\x";
            Out += Hex[U >> 4];
            Out += Hex[U & 15];
        }
    }
    return Out;
}
