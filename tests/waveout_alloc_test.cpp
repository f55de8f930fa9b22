// waveOutOpen when memory runs out at any of its allocations: it returns
// MMSYSERR_NOMEM and throws nothing, and leaves no device behind.
#include "waveout_support.h"

#include <cstdlib>
#include <new>

namespace {

// Only the test's own thread counts down, so that a device's worker never
// meets a failure the test did not arrange.
thread_local long allocationsLeft = -1;

}  // namespace

// The replacement pair, malloc and free underneath; GCC cannot tell that
// they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (allocationsLeft == 0) throw std::bad_alloc();
    if (allocationsLeft > 0) allocationsLeft--;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace wotest;

namespace {

TEST_F(WaveOutTest, OpenOutOfMemoryReturnsNomem) {
    const WAVEFORMATEX pcm = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);
    const MPEGLAYER3WAVEFORMAT mp3 = Layer3(44100, 2);
    const WAVEFORMATEX* formats[] = {&pcm, &mp3.wfx};
    for (const WAVEFORMATEX* format : formats) {
        bool opened = false;
        for (long k = 0; k < 10000 && !opened; k++) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << k);
            HWAVEOUT h = nullptr;
            MMRESULT r = MMSYSERR_ERROR;
            allocationsLeft = k;
            try {
                r = waveOutOpen(&h, kNull, format, reinterpret_cast<DWORD_PTR>(Window), 0, CALLBACK_WINDOW);
            } catch (...) {
                allocationsLeft = -1;
                FAIL() << "waveOutOpen threw";
            }
            allocationsLeft = -1;
            opened = r == MMSYSERR_NOERROR;
            if (opened) {
                EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
            } else {
                ASSERT_EQ(r, MMSYSERR_NOMEM);
            }
        }
        EXPECT_TRUE(opened);
    }
}

}  // namespace
