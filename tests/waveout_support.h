// Driving the wave-out layer directly, as the player does: a hidden window
// receives the notifications, the test pumps its messages.
#pragma once

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestFiles.h"
#include <mmreg.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace wotest {

using Clock = std::chrono::steady_clock;

// Device numbers of the test ALSA configuration: its name hints in their
// order, those that discard (null, and a plug in front of it) last.
constexpr UINT kPaced = 0, kCapture = 1, kPacedCapture = 2, kNull = 6;

using namespace testfiles;
using namespace fixtures;

WAVEFORMATEX Pcm(WORD tag, WORD channels, DWORD rate, WORD bits);
WAVEFORMATEXTENSIBLE Extensible(WORD subTag, WORD channels, DWORD rate, WORD bits);
MPEGLAYER3WAVEFORMAT Layer3(DWORD rate, WORD channels);
MPEG1WAVEFORMAT Layer12(DWORD rate, WORD channels);

struct Note {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    Clock::time_point when;
};

class WaveOutTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Capture() const { return Dir + "/capture.raw"; }
    // Opens with notifications to Window; fails the test unless it succeeds.
    HWAVEOUT Open(UINT device, const WAVEFORMATEX* format);
    // A prepared header over a copy of Bytes; the fixture keeps both alive
    // until it ends, so a device left open by a failed check never sees
    // freed memory.
    WAVEHDR* Prepared(HWAVEOUT h, const std::string& bytes);
    // Dispatches the window's messages until Done() holds or Seconds pass.
    bool PumpUntil(const std::function<bool()>& done, double seconds = 5);
    void PumpFor(double seconds);
    size_t Count(UINT message) const;
    std::vector<LPARAM> Done() const;  // the headers of MM_WOM_DONE, in order
    // Plays Bytes as the player does: eleven buffers of BufferBytes, each
    // refilled and written again when it comes back. True when every buffer
    // came back and the ring ran dry. With Refused, a write the device
    // refuses is not a failure: its buffer drops out of the ring, as the
    // player's does, and the first refusal's code goes there.
    bool PlayRing(HWAVEOUT h, const std::string& bytes, size_t bufferBytes, double seconds = 10,
                  MMRESULT* refused = nullptr);

    std::string Dir;
    HWND Window = nullptr;
    std::vector<Note> Notes;
    std::function<void(const Note&)> OnNote;

private:
    std::deque<std::string> blocks_;
    std::deque<WAVEHDR> headers_;
};

}  // namespace wotest
