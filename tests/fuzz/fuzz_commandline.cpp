// The command-line splitter, Trim and StrToInt on any text. The splitter's
// arguments must split back to themselves once quoted and joined; Trim must
// leave no blank at either end; StrToInt must agree with a second reading of
// its rule, written differently (on the standard library's conversions).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "SysUtils.h"
#include "fuzz_support.h"

namespace {

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

// The value the rule gives Text, or false when it gives none: an optional
// sign, then decimal digits in the 32-bit range, or "$", "x", "X", "0x" or
// "0X" and at most eight significant hex digits as a 32-bit pattern, which
// the sign negates.
bool Expected(std::string Text, int32_t& Value) {
    bool Negative = false;
    if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
        Negative = Text[0] == '-';
        Text.erase(0, 1);
    }
    bool Hex = false;
    for (const char* Prefix : {"0x", "0X", "$", "x", "X"})
        if (!Hex && Text.rfind(Prefix, 0) == 0) {
            Hex = true;
            Text.erase(0, std::strlen(Prefix));
        }
    auto Digit = [Hex](char C) {
        return Hex ? std::isxdigit(static_cast<unsigned char>(C)) != 0
                   : std::isdigit(static_cast<unsigned char>(C)) != 0;
    };
    if (Text.empty() || !std::all_of(Text.begin(), Text.end(), Digit)) return false;
    Text.erase(0, std::min(Text.find_first_not_of('0'), Text.size()));
    if (Text.size() > (Hex ? 8u : 10u)) return false;
    if (Text.empty()) Text = "0";
    if (Hex) {
        uint32_t Bits = static_cast<uint32_t>(std::strtoul(Text.c_str(), nullptr, 16));
        Value = static_cast<int32_t>(Negative ? 0u - Bits : Bits);
        return true;
    }
    long long V = std::strtoll(Text.c_str(), nullptr, 10);
    if (Negative) V = -V;
    if (V < INT32_MIN || V > INT32_MAX) return false;
    Value = static_cast<int32_t>(V);
    return true;
}

void CheckConversion(const std::string& Text) {
    int32_t Want = 0;
    bool Valid = Expected(Text, Want);
    try {
        int Got = StrToInt(Text);
        FUZZ_CHECK(Valid, "StrToInt converted a text the rule refuses");
        FUZZ_CHECK(Got == Want, "StrToInt gave another value than the rule");
    } catch (const EConvertError& E) {
        FUZZ_CHECK(!Valid, "StrToInt refused a text the rule converts");
        FUZZ_CHECK(E.Message == "'" + Text + "' is not a valid integer value", "the refusal does not quote the text");
    }
}

void CheckTrim(const std::string& Text) {
    std::string T = Trim(Text);
    FUZZ_CHECK(T.empty() || (!IsBlank(T.front()) && !IsBlank(T.back())), "Trim left a blank at an end");
    FUZZ_CHECK(Text.find(T) != std::string::npos, "Trim changed the middle of the text");
    FUZZ_CHECK(Trim(T) == T, "Trim is not idempotent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // A command line is a C string: it ends at the first NUL.
    std::string Line(reinterpret_cast<const char*>(Data), Size);
    Line = std::string(Line.c_str());

    std::vector<String> Args = SplitCommandLine(Line.c_str());
    std::string Joined;
    for (const String& A : Args) {
        FUZZ_CHECK(!A.empty(), "an empty argument");
        FUZZ_CHECK(A.find('"') == std::string::npos, "a quote kept in an argument");
        FUZZ_CHECK(A.size() <= Line.size(), "an argument longer than the line");
        Joined += (Joined.empty() ? "\"" : " \"") + A + "\"";
        CheckTrim(A);
        CheckConversion(Trim(A));
    }
    FUZZ_CHECK(SplitCommandLine(Joined.c_str()) == Args, "quoted arguments do not split back to themselves");

    // The device argument as the program takes it: the last one, trimmed.
    CheckTrim(Line);
    CheckConversion(Line);
    CheckConversion(Trim(Line));
    return 0;
}
