// The command-line splitter.
#include "CommandLine.h"

// Byte by byte is right even for double-byte code pages: a trail byte is never
// a code up to 32 nor a double quote.
namespace {

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

}  // namespace

std::vector<String> SplitCommandLine(const char* CmdLine) {
    std::vector<String> Args;
    if (CmdLine == nullptr) return Args;
    const char* P = CmdLine;
    for (;;) {
        // Skip to the next argument, passing over empty quoted pairs too.
        for (;;) {
            while (*P != '\0' && IsBlank(*P)) P++;
            if (P[0] == '"' && P[1] == '"')
                P += 2;
            else
                break;
        }
        String Arg;
        bool Quoted = false;
        for (; *P != '\0'; P++) {
            if (*P == '"')
                Quoted = !Quoted;
            else if (IsBlank(*P) && !Quoted)
                break;
            else
                Arg += *P;
        }
        if (Arg.empty()) return Args;
        Args.push_back(std::move(Arg));
    }
}
