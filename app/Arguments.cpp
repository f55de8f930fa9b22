#include "Arguments.h"

#include "SysUtils.h"
#include "Volume.h"

namespace {

const char* const VolumeOption = "--volume";

// A word that is an option: "--" and a name, or "-" and a letter. "-" alone
// is standard input, and "-1" a device.
bool IsOption(const String& Word) {
    if (Word.size() < 2 || Word[0] != '-') return false;
    return Word[1] == '-' || (Word[1] >= 'a' && Word[1] <= 'z') || (Word[1] >= 'A' && Word[1] <= 'Z');
}

TArguments Refuse(const String& Why) {
    TArguments Arguments;
    Arguments.Request = TRequest::Refused;
    Arguments.Refusal = Why;
    return Arguments;
}

String Joined(const std::vector<String>& Words, size_t First, size_t End) {
    String Path;
    for (size_t i = First; i < End; i++) Path += " " + Words[i];
    return Trim(Path);
}

}  // namespace

TArguments ReadArguments(const std::vector<String>& Words, const std::function<bool(const String&)>& FileExists,
                         const std::function<bool(const String&)>& NamesDevice) {
    TArguments Arguments;
    if (Words.empty()) return Arguments;
    size_t First = 0;
    for (; First < Words.size() && IsOption(Words[First]); First++) {
        const String& Word = Words[First];
        if (Word == "--") {
            First++;
            break;
        }
        if (Word == "--help" || Word == "-h") {
            Arguments.Request = TRequest::Help;
            return Arguments;
        }
        if (Word == "--version") {
            Arguments.Request = TRequest::Version;
            return Arguments;
        }
        if (Word == "--devices") {
            Arguments.Request = TRequest::Devices;
            return Arguments;
        }
        String Value;
        if (Word.rfind(String(VolumeOption) + "=", 0) == 0) {
            Value = Word.substr(sizeof "--volume=" - 1);
        } else if (Word == VolumeOption) {
            if (++First == Words.size()) return Refuse("--volume needs a value, such as --volume=50 or --volume=-6dB");
            Value = Words[First];
        } else {
            return Refuse("unknown option: " + Word + "; chime --help lists the options");
        }
        if (!ReadVolume(Value, Arguments.Volume))
            return Refuse("not a volume: '" + Value + "'; give 0 to 100 (percent) or a level up to 0dB, such as -6dB");
        Arguments.HasVolume = true;
    }
    const size_t Count = Words.size() - First;
    if (Count == 0) return Refuse("no file to play");

    Arguments.Request = TRequest::Play;
    const String All = Joined(Words, First, Words.size());
    if (Count == 1 || (FileExists(All) && !NamesDevice(Trim(Words.back())))) {
        Arguments.Path = All;
        Arguments.Device = "-1";
    } else {
        Arguments.Path = Joined(Words, First, Words.size() - 1);
        Arguments.Device = Trim(Words.back());
    }
    return Arguments;
}
