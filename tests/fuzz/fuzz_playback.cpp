// A whole playback of any file on the scripted device double. The first
// input byte scripts the run (repeats, how many buffers the device plays at
// a time, a read that fails past the header); the rest is the file. Whatever the
// file, a playback that starts must hand the device exactly the data range,
// as many times as asked, get every buffer back and end once, each buffer
// starting on a block boundary; one that does not start must leave nothing
// open and nothing allocated. A failed read may cut the playback short, but
// only the bytes before it are played and the failure is kept for the user.
#include <cstdint>

#include "FakeWaveOut.h"
#include "fuzz_support.h"
#include "player_support.h"
#include "user32.h"

namespace {

fake::FakeWaveOut& Dev() { return fake::Device(); }

void Pump() {
    MSG M;
    while (PeekMessageA(&M, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&M);
}

int CountOk(fake::Call What) {
    int N = 0;
    for (const fake::CallRecord& R : Dev().Log) N += R.What == What && R.Result == MMSYSERR_NOERROR;
    return N;
}

bool BuffersReleased(const TWavePlayer& Player) {
    for (const WAVEHDR& H : Player.Headers)
        if (H.lpData) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t Script = Data[0];
    const Bytes File(Data + 1, Data + Size);
    Dev().Reset();
    user32::ResetForTests();

    // Bit 5 puts 80 KiB of filler behind the file, for a data range to run
    // into, and makes the reads fail in it, past the 64 KiB that the header
    // readers take at once (bits 6 and 7 say where).
    const bool ReadFails = Script & 0x20;
    const Int64 FileSize = static_cast<Int64>(File.size());
    static const Bytes Filler = Pattern(80 * 1024, 11);
    TMemoryStream Stream(ReadFails ? File + Filler : File);
    if (ReadFails) Stream.FailAt = FileSize + 65536 + (Script >> 6) * 4096;
    TTestPlayer Player;
    int DoneCalls = 0;
    Player.Stream = &Stream;
    Player.RepeatCount = Script & 3;
    Player.OnDone = [&](TObject* Sender) {
        FUZZ_CHECK(Sender == &Player, "OnDone from another sender");
        DoneCalls++;
    };
    const int PlayedPerStep = 1 + (Script >> 2 & 7);

    if (!Player.Play()) {
        FUZZ_CHECK(!Dev().IsOpen(), "a failed start left the device open");
        FUZZ_CHECK(Dev().Writes.empty(), "a failed start wrote to the device");
        FUZZ_CHECK(BuffersReleased(Player), "a failed start kept its buffers");
        FUZZ_CHECK(Player.State == Stopped, "a failed start is not stopped");
        return 0;
    }
    FUZZ_CHECK(Player.DataStart >= 0 && Player.DataStart <= Stream.GetSize(), "data starts outside the file");
    // Every buffer holds at least one byte, so a playback takes at most one
    // step per byte played.
    const Int64 StepLimit = (Stream.GetSize() + 16) * 4;
    Pump();
    for (Int64 Step = 0; DoneCalls == 0 && Step < StepLimit; Step++) {
        FUZZ_CHECK(Dev().QueueSize() > 0, "the device holds nothing, yet the playback goes on");
        Dev().Complete(PlayedPerStep);
        Pump();
    }
    FUZZ_CHECK(DoneCalls == 1, "the playback did not end once");
    FUZZ_CHECK(!Dev().IsOpen(), "the device was left open");
    FUZZ_CHECK(Dev().QueueSize() == 0, "the device still holds buffers");
    FUZZ_CHECK(CountOk(fake::Call::Prepare) == CountOk(fake::Call::Unprepare), "a buffer did not come back");
    FUZZ_CHECK(BuffersReleased(Player), "the buffers were not released");
    FUZZ_CHECK(Player.State == Stopped, "a finished playback is not stopped");

    Int64 From = Player.DataStart;
    Int64 To = std::min<Int64>(Player.DataEnd, Stream.GetSize());
    Bytes Range = From < To ? Stream.File.substr(static_cast<size_t>(From), static_cast<size_t>(To - From)) : Bytes();
    Bytes Want;
    for (int i = 0; i < std::max(1, Player.RepeatCount); i++) Want = Want + Range;
    const Bytes Played = Dev().Played();
    if (Played != Want) {
        FUZZ_CHECK(ReadFails && !Player.ReadError.empty(), "the device did not get exactly the data range");
        FUZZ_CHECK(Played.size() < Want.size() && Want.compare(0, Played.size(), Played) == 0,
                   "a failed read put other bytes on the device than the data range's");
    }

    // The device takes every buffer as starting on a block boundary, and the
    // eleven buffers of any format that plays fit in 16 MiB.
    FUZZ_CHECK(Player.BufferSize > 0 && Int64(Player.BufferSize) * BufferCount <= 16 << 20,
               "buffers of a format no output plays");
    const size_t Align = static_cast<uint8_t>(Dev().Opens.at(0).Format[12]) |
                         static_cast<uint8_t>(Dev().Opens.at(0).Format[13]) << 8;
    size_t InRange = 0;
    for (const fake::WriteRecord& W : Dev().Writes) {
        FUZZ_CHECK(Align > 0 && InRange % Align == 0, "a buffer starts inside a block");
        InRange += W.Data.size();
        if (InRange == Range.size()) InRange = 0;  // the next pass begins
    }
    return 0;
}
