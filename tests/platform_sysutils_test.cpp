// Integer conversion, trimming, the heap and the argument list.
#include "SysUtils.h"
#include "linux/Startup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

struct Conversion {
    String Text;
    int Value;
};

// Up to eight significant hex digits are taken as a 32-bit pattern, and a sign is applied
// afterwards: $FFFFFFFF is -1, so -$FFFFFFFF is 1. Negating $80000000 wraps back to INT_MIN.
// Decimal text gets no such wrapping and must fit the signed range.
TEST(StrToInt, AcceptsDecimalAndPrefixedHex) {
    const Conversion Cases[] = {
        {"0", 0},
        {"-0", 0},
        {"16", 16},
        {"+2", 2},
        {"-1", -1},
        {"0000000000012", 12},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"$10", 16},
        {"x10", 16},
        {"X10", 16},
        {"0x10", 16},
        {"0X10", 16},
        {"+$10", 16},
        {"-$10", -16},
        {"-0x10", -16},
        {"$0", 0},
        {"$aBcDeF", 0xABCDEF},
        {"$7FFFFFFF", INT_MAX},
        {"$80000000", INT_MIN},
        {"$FFFFFFFF", -1},
        {"$ffffffff", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", INT_MIN},
        {"$000000000FF", 255},           // leading zeros do not count against the eight
        {"0x00000000FFFFFFFF", -1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        // Catching here reports a refused text with its message and lets the remaining cases run.
        try {
            EXPECT_EQ(StrToInt(C.Text), C.Value);
        } catch (const EConvertError& E) {
            ADD_FAILURE() << E.Message;
        }
    }
}

// The decimal cases lie just outside the range at both ends. $000000100000000 still has nine
// digits once its leading zeros are gone, one too many. Blanks are not trimmed, and a second sign
// or prefix is refused. The last text carries a zero byte, which counts as a character and must
// not end the number early.
TEST(StrToInt, RejectsEverythingElseQuotingTheText) {
    const String Cases[] = {
        "", "+", "-", "$", "x", "X", "0x", "0X", "-$", "+0x",
        "2147483648", "-2147483649", "99999999999999999999",
        "$100000000", "0x1FFFFFFFF", "$000000100000000",
        "12abc", "1 ", " 1", "- 1", "+ 1", "$ 1", "--1", "+-1", "$-1",
        "0x0x1", "$0x10", "$$1", "x$1", "$g", "1.0", "1e3", "0$1",
        String("1\0", 2),
    };
    for (const auto& Text : Cases) {
        SCOPED_TRACE(Text);
        try {
            int Value = StrToInt(Text);
            ADD_FAILURE() << "converted to " << Value;
        } catch (const EConvertError& E) {
            EXPECT_EQ(E.Message, "'" + Text + "' is not a valid integer value");
        }
    }
}

// Bytes above 127 are negative where char is signed, so a plain comparison with 32 would trim them
// too. The text with zero bytes needs its length given, or it would end at the first one.
TEST(Trim, RemovesCodesUpTo32AtBothEnds) {
    const std::pair<String, String> Cases[] = {
        {"", ""},
        {"   ", ""},
        {"a", "a"},
        {" a ", "a"},
        {"\t\r\n\x01 a  b \x1f", "a  b"},
        {String("\0x\0", 3), "x"},
        {"\x7f" "a\x7f", "\x7f" "a\x7f"},  // 127 is no blank
        {"\xa0x\xa0", "\xa0x\xa0"},        // nor is any byte above 127
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.first);
        EXPECT_EQ(Trim(C.first), C.second);
    }
}

TEST(IntToStr, WritesSignedDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-16), "-16");
    // The smallest value has no positive counterpart in 64 bits, so a conversion that negates
    // first would overflow.
    EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
}

// A null from GetMem means that nothing was asked for; running out of memory is told by the
// exception alone.
TEST(Heap, ZeroGivesNullAndFailureRaises) {
    EXPECT_EQ(GetMem(0), nullptr);
    void* P = GetMem(100);
    ASSERT_NE(P, nullptr);
    FreeMem(P);
    EXPECT_THROW(GetMem(SIZE_MAX), EOutOfMemory);
}

TEST(Abort, RaisesTheSilentFailure) { EXPECT_THROW(Abort(), EAbort); }

TEST(Arguments, EmptyArgumentsAreSkipped) {
    struct Case {
        std::vector<const char*> Argv;
        std::vector<String> Params;  // ParamStr(1) to ParamStr(ParamCount())
    };
    const Case Cases[] = {
        {{"/usr/bin/chime", "a b", "", "0"}, {"a b", "0"}},  // an empty device word is not the end
        {{"/usr/bin/chime", "", "-1"}, {"-1"}},               // chime "$UNSET" -1: the device alone
        {{"/usr/bin/chime", "", "", ""}, {}},                 // only empty words: no argument
        {{"/usr/bin/chime", " ", "x"}, {" ", "x"}},           // a blank is no empty argument
        {{"/usr/bin/chime"}, {}},
    };
    for (const Case& C : Cases) {
        std::vector<const char*> Argv = C.Argv;
        // The list ends with a null pointer as main's does, but the count passed below leaves it
        // out.
        Argv.push_back(nullptr);
        SetArguments(static_cast<int>(C.Argv.size()), Argv.data());
        ASSERT_EQ(ParamCount(), static_cast<int>(C.Params.size()));
        EXPECT_EQ(ParamStr(0), "/usr/bin/chime");
        // Parameter 0 is the program, so the expected words start at 1. For "a b", "", "0" the
        // device is ParamStr(2), not 3.
        for (size_t i = 0; i < C.Params.size(); i++) EXPECT_EQ(ParamStr(static_cast<int>(i) + 1), C.Params[i]);
        EXPECT_EQ(ParamStr(ParamCount() + 1), "");
    }
    EXPECT_EQ(ParamStr(-1), "");

    // An empty list must also replace the arguments of the last case, the program name included.
    SetArguments(0, nullptr);
    EXPECT_EQ(ParamCount(), 0);
    EXPECT_EQ(ParamStr(0), "");
}

}  // namespace

// Line feed, carriage return and tab get their short escapes, other control characters two hex
// digits, so a zero byte becomes \x00. DEL counts as a control character, but the bytes of UTF-8
// text, all above 127, pass unchanged.
TEST(EscapeControls, WritesEveryControlCharacterAsAnEscape) {
    struct Case {
        std::string In, Out;
    };
    const Case Cases[] = {
        {"plain/path to/a.wav", "plain/path to/a.wav"},
        {"a\x1b[2Jb.wav", "a\\x1b[2Jb.wav"},  // an ESC would clear the terminal
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"del\x7f", "del\\x7f"},
        {"C:\\Music\\caf\xc3\xa9.wav", "C:\\Music\\caf\xc3\xa9.wav"},  // backslashes and UTF-8 stay
        {"\x01\x1f", "\\x01\\x1f"},
    };
    for (const Case& C : Cases) EXPECT_EQ(EscapeControls(C.In), C.Out);
}
