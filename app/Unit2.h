// The hidden controller form: reads the command line, plays the file and
// ends the program when playback completes.
#pragma once

#include "Forms.h"
#include "WavePlayer.h"

class TForm2 : public TForm {
public:
    explicit TForm2(TComponent* AOwner);

    void FormCreate(TObject* Sender);
    void PlaybackDone(TObject* Sender);

    TWavePlayer* Player = nullptr;
    String FileName;  // the trimmed path, for messages
};

extern TForm2* Form2;
