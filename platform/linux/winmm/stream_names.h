// What the desktop's mixer calls the streams this process opens: set once
// by the program (WODM_ALSA_SETMEDIA), read by the sound server's output.
#pragma once

#include <string>

namespace winmm {

struct MediaNames {
    std::string name;      // media.name: the file's name; empty for the program's own
    std::string filename;  // media.filename: its path; empty for none
};

void SetMediaNames(MediaNames names);
MediaNames CurrentMediaNames();

}  // namespace winmm
