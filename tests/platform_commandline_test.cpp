// The command-line splitter: raw command lines and the arguments they give.
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct Split {
    const char* Line;
    std::vector<String> Args;
};

TEST(SplitCommandLine, Table) {
    const Split Cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"chime a.wav 0", {"chime", "a.wav", "0"}},
        {"  chime  ", {"chime"}},
        // An unquoted path with one space is two arguments.
        {"chime C:\\My Music\\song.mp3 0", {"chime", "C:\\My", "Music\\song.mp3", "0"}},
        // Quoted stretches keep blanks, runs of them included; quotes are dropped.
        {"chime \"C:\\My  Music\\song.mp3\" -1", {"chime", "C:\\My  Music\\song.mp3", "-1"}},
        {"chime \"a b \" 0", {"chime", "a b ", "0"}},
        {"chime \"a\tb\"", {"chime", "a\tb"}},
        {"chime a\"b c\"d", {"chime", "ab cd"}},
        {"chime a\"\"b", {"chime", "ab"}},
        {"chime \"\"\"a\"\"\"", {"chime", "a"}},
        // Element 0 is parsed like the others.
        {"\"C:\\Program Files\\chime.exe\" x", {"C:\\Program Files\\chime.exe", "x"}},
        // Every code up to 32 separates.
        {"chime\ta\x01" "b\x1f" "c\r\nd", {"chime", "a", "b", "c", "d"}},
        // Bytes above 127 belong to arguments.
        {"chime \xe4\x81\x82 \xff\xa0", {"chime", "\xe4\x81\x82", "\xff\xa0"}},
        // Empty quoted pairs between arguments never count.
        {"chime a.wav 0 \"\"", {"chime", "a.wav", "0"}},
        {"chime \"\" a \"\" b", {"chime", "a", "b"}},
        {"chime \"\"", {"chime"}},
        {"chime \"\" \"\"\"\" \"\"", {"chime"}},
        // Blanks inside quotes are an argument.
        {"chime a \"   \"", {"chime", "a", "   "}},
        {"chime \"\"\" \"\"\"", {"chime", " "}},
        // An unclosed quote runs to the end.
        {"chime \"a.wav 0", {"chime", "a.wav 0"}},
        {"chime \" a", {"chime", " a"}},
        {"chime x\"", {"chime", "x"}},
        {"chime \"", {"chime"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Line);
        EXPECT_EQ(SplitCommandLine(C.Line), C.Args);
    }
    EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

}  // namespace
