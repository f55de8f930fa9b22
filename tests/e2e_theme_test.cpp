// The desktop's own event sounds (the freedesktop sound theme, Ogg Vorbis)
// play as their decoder decodes them, where the theme is installed.
#include "e2e_support.h"

#include <sys/stat.h>

#include <cmath>

using namespace e2e;

// Plays an installed sound through chime into a capture file and measures how far its samples
// stray from oggdec's.
class ThemeTest : public E2eTest {};

TEST_F(ThemeTest, TheDesktopsEventSoundPlays) {
    const std::string Sound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
    struct stat St;
    if (stat(Sound.c_str(), &St) != 0) GTEST_SKIP() << Sound << " is not installed (sound-theme-freedesktop)";
    if (OnWindows()) GTEST_SKIP() << "Ogg Vorbis needs a codec on Windows";
    ASSERT_EQ(Shell("oggdec -Q -R -o '" + Dir + "/ref.raw' '" + Sound + "'"), 0);
    RunResult R = RunChime({Sound, "-1"}, CaptureEnv());
    EXPECT_EQ(R.ExitCode, 0) << Shown(R);
    EXPECT_EQ(Shown(R), "");
    const std::string Want = ReadFile(Dir + "/ref.raw"), Got = ReadFile(Capture());
    // The loop reads Got at Want's offsets, so a length mismatch has to end the test here.
    ASSERT_EQ(Got.size(), Want.size());
    double Signal = 0, Noise = 0;
    for (size_t i = 0; i + 1 < Want.size(); i += 2) {
        double S = Sample16(Want, i), D = S - Sample16(Got, i);
        Signal += S * S;
        Noise += D * D;
    }
    // Identical samples leave Noise at 0, which is accepted before the division. 60 dB is an
    // energy ratio of 1,000,000: a signal of RMS 3000 allows an error of RMS 3.
    EXPECT_TRUE(Noise == 0 || 10 * std::log10(Signal / Noise) >= 60) << "dB against oggdec's decoding";
}
