// Standard error sent to /dev/null for as long as an object of this kind
// lives: around calls into libraries that print their own chatter there
// (JACK's ALSA plugin prints five lines when its server is missing), so
// that chime's one line is all a user sees. Only for the opening of an
// output, while no other thread of chime's writes to standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace winmm {

class QuietStderr {
public:
    QuietStderr() {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ >= 0) dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace winmm
