/*
 * Sorts the command-line words into one request and, when the device word names nothing, finds
 * words for the report. Lone switches are matched first; any other input is a Play, whose last
 * word is split off as the device before leading options are taken from the rest. NoDeviceGiven
 * needs the same Words together with the result that ReadArguments made of them.
 */
#include "Arguments.h"

#include "SysUtils.h"
#include "Volume.h"

namespace {

const String VolumeOption = "--volume=";

String Joined(const std::vector<String>& Words, size_t First, size_t End) {
    String Path;
    for (size_t i = First; i < End; i++) Path += " " + Words[i];
    return Trim(Path);
}

}  // namespace

TArguments ReadArguments(const std::vector<String>& Words, const std::function<bool(const String&)>& FileExists) {
    TArguments Arguments;
    const size_t N = Words.size();
    if (N == 0) return Arguments;
    if (N == 1 && (Words[0] == "--help" || Words[0] == "-h")) {
        Arguments.Request = TRequest::Help;
        return Arguments;
    }
    if (N == 1 && Words[0] == "--version") {
        Arguments.Request = TRequest::Version;
        return Arguments;
    }
    if (N == 1 && Words[0] == "--devices") {
        Arguments.Request = TRequest::Devices;
        return Arguments;
    }

    Arguments.Request = TRequest::Play;
    // A lone word that is no switch lands here as the device and leaves Path empty.
    Arguments.Device = Trim(Words[N - 1]);
    Arguments.Path = Joined(Words, 0, N - 1);
    // A file of that name plays as it is named, whatever it begins with.
    if (Arguments.Path.empty() || FileExists(Arguments.Path)) return Arguments;
    size_t First = 0;
    // Stopping before N - 1 keeps the device word from being read as an option.
    for (; First < N - 1; First++) {
        const String& Word = Words[First];
        if (Word == "--") {
            First++;
            break;
        }
        // For a word shorter than the option, compare sees just the characters there are and
        // reports a difference, so the path starts here.
        if (Word.compare(0, VolumeOption.size(), VolumeOption) != 0) break;
        const String Value = Word.substr(VolumeOption.size());
        if (!ReadVolume(Value, Arguments.Volume)) {
            Arguments.Request = TRequest::Refused;
            Arguments.Refusal =
                "not a volume: '" + Value + "'; give 0 to 100 (percent) or a level up to 0dB, such as --volume=-6dB";
            return Arguments;
        }
        // A repeated option overwrites the earlier value: the last one counts.
        Arguments.HasVolume = true;
    }
    Arguments.Path = Joined(Words, First, N - 1);
    return Arguments;
}

String NoDeviceGiven(const std::vector<String>& Words, const TArguments& Arguments,
                     const std::function<bool(const String&)>& FileExists) {
    // "my song.wav" without a device was split into "my" and "song.wav"; joining them again gives
    // the file's name.
    const String File = Trim(Arguments.Path + " " + Arguments.Device);
    if (FileExists(File))
        return "no device given: '" + File + "' is a file; the device number comes last, e.g. chime " +
               Joined(Words, 0, Words.size()) + " -1";
    if (Words.size() == 1) return "no device given, and no such file: '" + File + "'";
    return "no such device: '" + Arguments.Device + "'; chime --devices lists the outputs";
}
