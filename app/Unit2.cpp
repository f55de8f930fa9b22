#include "Unit2.h"

#include "Arguments.h"
#include "OutputDevices.h"

#ifndef _WIN32
#include <alsawave.h>
#endif

TForm2* Form2 = nullptr;

namespace {

// The exit codes, as the README and the usage text give them.
const int ExitNotPlayed = 1;     // the file could not be opened, read or played
const int ExitBadDevice = 2;     // no such device, by number or by name
const int ExitOutputFailed = 3;  // the output failed during playback
const int ExitBadVolume = 4;     // --volume's value is not a volume

// What a device may be called differs between the builds.
#ifdef _WIN32
#define CHIME_DEVICE_NAMES "          or the name of one of them, in any case\n"
#else
#define CHIME_DEVICE_NAMES                                                  \
    "          or a name: a sound server's sink by its name, or by its\n"   \
    "          description in any case; or an ALSA PCM as aplay -D takes\n" \
    "          it (hw:0, plughw:1,0, plug:null, pulse:SINK), listed or not\n"
#endif

const char* const UsageText =
    "usage: chime [--volume=V] [--] FILE DEVICE\n"
    "Plays FILE (RIFF WAVE, MPEG audio: MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC;\n"
    "- for standard input) on the output device DEVICE and exits when the last\n"
    "sample has been heard.\n"
    "  DEVICE  -1 for the default output; 0 and up for the devices that\n"
    "          chime --devices lists (decimal, or hexadecimal after $, x or 0x);\n"
    CHIME_DEVICE_NAMES
    "  --volume=N    plays at N percent (0 to 100) as the desktop's volume\n"
    "                controls show it: 50 is an amplitude of 0.125\n"
    "  --volume=NdB  plays N decibels below full: -6dB halves the amplitude\n"
    "  --            ends the options; a FILE that exists is never read as one\n"
    "  chime --devices  lists the output devices\n"
    "  chime --version  shows the version\n"
    "  chime --help, -h shows this text\n"
    "exit codes: 0 played to the end, or no argument given\n"
    "            1 the file could not be opened, read or played\n"
    "            2 no such device: DEVICE names none, by number or by name\n"
    "            3 the output failed during playback\n"
    "            4 --volume's value is not a volume";

const char* const DevicesHint = "chime --devices lists the outputs";

#ifdef _WIN32
// The wave-out codes are the system's own, documented and looked up by
// Windows users.
const bool ShowErrorNumber = true;
#else
// The Linux layer's words (the server's or ALSA's reason) say all there is.
const bool ShowErrorNumber = false;
#endif

// The player's failure in plain words, with the device's code when there is one.
String FailureText(const TWavePlayer& Player) {
    if (Player.LastResult == MMSYSERR_NOERROR) return Player.LastError;
    char Text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(Player.LastResult, Text, sizeof Text);
    if (Text[0] == '\0') return Player.LastError;
    return ShowErrorNumber ? String(Text) + " (" + Player.LastError + ")" : String(Text);
}

// Whether a failed start was for want of the device itself: the open found
// no such device and the layer knows no device by that number. (A device
// that is there but cannot be opened, as ALSA's default without a card,
// answers for its number.)
bool NoSuchDevice(const TWavePlayer& Player) {
    if (Player.LastResult != MMSYSERR_BADDEVICEID) return false;
    WAVEOUTCAPSA Caps{};
    return waveOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(Player.DeviceId)), &Caps, sizeof Caps) ==
           MMSYSERR_BADDEVICEID;
}

// The sound server's mixer shows the stream under the file's name, as other
// players do; Windows names it after the program.
void NameTheStream(const String& Path) {
#ifdef _WIN32
    (void)Path;
#else
    const bool Piped = Path == "-";
    const String Name = Piped ? String("standard input") : Path.substr(Path.find_last_of('/') + 1);
    waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), WODM_ALSA_SETMEDIA,
                   reinterpret_cast<DWORD_PTR>(Name.c_str()),
                   reinterpret_cast<DWORD_PTR>(Piped ? "" : Path.c_str()));
#endif
}

}  // namespace

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

void TForm2::FormCreate(TObject*) {
    std::vector<String> Words;
    for (int i = 1; i <= ParamCount(); i++) Words.push_back(ParamStr(i));
    const TArguments Arguments = ReadArguments(Words, FileExists);
    switch (Arguments.Request) {
    case TRequest::Nothing:
        Close();
        return;
    case TRequest::Help:
        ShowMessage(UsageText);
        Close();
        return;
    case TRequest::Devices:
        ShowMessage(FormatOutputDevices(ListOutputDevices()));
        Close();
        return;
    case TRequest::Version:
        ShowMessage("chime " CHIME_VERSION);
        Close();
        return;
    case TRequest::Refused:
        Application->ShowException(Exception(Arguments.Refusal));
        ExitCode = ExitBadVolume;
        Close();
        return;
    case TRequest::Play:
        break;
    }

    Player = new TWavePlayer();
    const String& Device = Arguments.Device;
    try {
        Player->DeviceId = StrToInt(Device);
    } catch (const EConvertError&) {
        // Not a number: the name of a device, or nothing at all. Nothing
        // would ever end the program after the report: report and leave.
        int Id;
        if (!LookUpOutputDevice(Device, Id)) {
            Application->ShowException(Exception(NoDeviceGiven(Words, Arguments, FileExists)));
            ExitCode = ExitBadDevice;
            PlaybackDone(this);
            return;
        }
        Player->DeviceId = Id;
    }
    if (Arguments.HasVolume) Player->Volume = Arguments.Volume;

    FileName = Arguments.Path;
    TStream* Stream;
    try {
        // "-" is standard input, as for other players that scripts pipe into.
        if (FileName == "-")
            Stream = new TStdInStream();
        else
            Stream = new TFileStream(FileName, fmOpenRead | fmShareDenyWrite);
    } catch (const Exception& E) {
        Application->ShowException(E);
        ExitCode = ExitNotPlayed;
        PlaybackDone(this);
        return;
    }
    NameTheStream(FileName);
    Player->Stream = Stream;
    Player->OnDone = [this](TObject* Sender) { PlaybackDone(Sender); };
    if (!Player->Play()) {
        // A start that fails would leave the hidden form waiting for ever. A
        // device that would not open is worth a pointer: another one may.
        if (NoSuchDevice(*Player)) {
            Application->ShowException(Exception("no such device: " + Device + "; " + DevicesHint));
            ExitCode = ExitBadDevice;
        } else {
            String Text = FileName + ": " + FailureText(*Player);
            if (Player->LastResult != MMSYSERR_NOERROR && Player->LastResult != WAVERR_BADFORMAT)
                Text += String("; ") + DevicesHint;
            Application->ShowException(Exception(Text));
            ExitCode = ExitNotPlayed;
        }
        PlaybackDone(this);
    }
}

void TForm2::PlaybackDone(TObject* Sender) {
    if (Player) {
        // Called by the player's completion: say so if the file or the output
        // failed on the way.
        if (Sender == Player && !Player->ReadError.empty()) {
            Application->ShowException(Exception(FileName + ": cannot read the file: " + Player->ReadError));
            ExitCode = ExitNotPlayed;
        } else if (Sender == Player && Player->LastResult == WAVERR_BADFORMAT) {
            // The stream itself ended the playback (its format changed, it is
            // damaged, it ends in its header): the file's fault, in its words.
            Application->ShowException(Exception(FileName + ": " + FailureText(*Player)));
            ExitCode = ExitNotPlayed;
        } else if (Sender == Player && Player->NothingPlayed) {
            Application->ShowException(Exception(FileName + ": nothing was heard: the device played none of the audio"));
            ExitCode = ExitNotPlayed;
        } else if (Sender == Player && Player->LastResult != MMSYSERR_NOERROR) {
            Application->ShowException(Exception(FileName + ": playback failed: " + FailureText(*Player)));
            ExitCode = ExitOutputFailed;
        }
        delete Player->Stream;
        delete Player;
        Player = nullptr;
    }
    Close();
}
