#include "Unit2.h"

TForm2* Form2 = nullptr;

namespace {

// The exit codes, as the README and the usage text give them.
const int ExitNotPlayed = 1;     // the file could not be opened, read or played
const int ExitBadDevice = 2;     // the device argument is not a number
const int ExitOutputFailed = 3;  // the output failed during playback

const char* const UsageText =
    "usage: chime FILE DEVICE\n"
    "Plays FILE (RIFF WAVE, or MPEG audio: MP3, MP2, MP1) on the output device\n"
    "numbered DEVICE and exits when the last sample has been heard.\n"
    "  DEVICE  -1 for the default output, 0 and up for the devices that\n"
    "          chime --devices lists; decimal, or hexadecimal after $, x or 0x\n"
    "  chime --devices  lists the output devices\n"
    "  chime --help     shows this text\n"
    "exit codes: 0 played to the end, or no argument given\n"
    "            1 the file could not be opened, read or played\n"
    "            2 DEVICE is not a number\n"
    "            3 the output failed during playback";

String DeviceList() {
    String List;
    WAVEOUTCAPSA Caps;
    UINT Count = waveOutGetNumDevs();
    for (int Id = -1; Id < static_cast<int>(Count); Id++) {
        if (waveOutGetDevCapsA(static_cast<UINT_PTR>(Id), &Caps, sizeof Caps) != MMSYSERR_NOERROR)
            continue;
        if (!List.empty()) List += "\n";
        List += IntToStr(Id) + "  " + Caps.szPname;
    }
    return List;
}

// The player's failure in plain words, with the device's code when there is one.
String FailureText(const TWavePlayer& Player) {
    if (Player.LastResult == MMSYSERR_NOERROR) return Player.LastError;
    char Text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(Player.LastResult, Text, sizeof Text);
    return String(Text) + " (" + Player.LastError + ")";
}

}  // namespace

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

void TForm2::FormCreate(TObject*) {
    int N = ParamCount();
    if (N == 0) {
        Close();
        return;
    }
    if (N == 1 && (ParamStr(1) == "--help" || ParamStr(1) == "-h")) {
        ShowMessage(UsageText);
        Close();
        return;
    }
    if (N == 1 && ParamStr(1) == "--devices") {
        ShowMessage(DeviceList());
        Close();
        return;
    }

    String Path;
    for (int i = 2; i <= N; i++) Path += " " + ParamStr(i - 1);

    Player = new TWavePlayer();
    try {
        Player->DeviceId = StrToInt(Trim(ParamStr(N)));
    } catch (const EConvertError& E) {
        // Nothing would ever end the program otherwise: report and leave.
        Application->ShowException(E);
        ExitCode = ExitBadDevice;
        PlaybackDone(this);
        return;
    }

    FileName = Trim(Path);
    TFileStream* Stream;
    try {
        Stream = new TFileStream(FileName, fmOpenRead | fmShareDenyWrite);
    } catch (const Exception& E) {
        Application->ShowException(E);
        ExitCode = ExitNotPlayed;
        PlaybackDone(this);
        return;
    }
    Player->Stream = Stream;
    Player->OnDone = [this](TObject* Sender) { PlaybackDone(Sender); };
    if (!Player->Play()) {
        // A start that fails would leave the hidden form waiting for ever.
        Application->ShowException(Exception(FileName + ": " + FailureText(*Player)));
        ExitCode = ExitNotPlayed;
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
