// The player's state machine against the scripted device double.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <set>

#include "FakeWaveOut.h"
#include "player_support.h"
#include "user32.h"

namespace {

using fake::Call;

// One device double serves all tests and keeps its log, queue and scripted results until Reset, so
// a test must not start on what another left behind.
fake::FakeWaveOut& Dev() { return fake::Device(); }

// The 16-byte form of the "fmt " chunk, without a size field for extra data. With it and no other
// chunk before "data", the samples of a WAVE file start at byte 44.
const Bytes Fmt16 = Fmt(WAVE_FORMAT_PCM, 2, 44100, 4, 16);
// 44100 / 64 is 689.06 frames, cut to 689, and 689 * 4 bytes = 2756.
const int B44 = 2756;  // the buffer of 16-bit stereo at 44100 Hz

// Dispatches what is in the message queue and returns how many messages that was. The device's
// notifications reach the player only through here, so a test decides when they are handled. The
// limit keeps a window that goes on posting to itself from hanging the test.
int Pump() {
    MSG M;
    int N = 0;
    while (N < 100000 && PeekMessageA(&M, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&M);
        N++;
    }
    return N;
}

// Refused calls are logged too, with their result, so this counts the ones that succeeded. Stop's
// first close, for example, is refused while buffers are queued and must not count.
int CountOk(Call What) {
    int N = 0;
    for (const fake::CallRecord& R : Dev().Log) N += R.What == What && R.Result == MMSYSERR_NOERROR;
    return N;
}

// Owns the player and the stream it reads; the player holds a plain pointer to the stream. Tests
// call Start, then alternate between the device's Complete and Pump to move the playback on, and
// read the outcome from the player's fields and the device's log.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override {
        // The player goes first: its destructor may still have to close the device, and it points
        // to the stream. The device and the queue are cleared after that.
        Player.reset();
        Stream.reset();
        Dev().Reset();
        user32::ResetForTests();
    }

    // A new player on an empty queue and a new device.
    void Fresh() {
        // The old player must be gone before the device and the window system are reset under it.
        // The new one is made last because its constructor creates the window, which a later reset
        // would take away.
        Player.reset();
        Dev().Reset();
        user32::ResetForTests();
        Player = std::make_unique<TTestPlayer>();
        DoneCalls = 0;
        // Counts the calls since the last Fresh, so a second playback on the same player brings
        // the count to 2.
        Player->OnDone = [this](TObject* Sender) {
            EXPECT_EQ(Sender, Player.get());
            DoneCalls++;
        };
    }

    bool Start(const Bytes& File) { return Start(std::make_unique<TTestStream>(File)); }
    bool Start(std::unique_ptr<TTestStream> S) {
        // Replacing the stream destroys the previous one while the player still points to it until
        // the next line. Start is therefore called on a player that is not reading: a new one, one
        // that has completed or one whose start failed.
        Stream = std::move(S);
        Player->Stream = Stream.get();
        return Player->Play();
    }

    // Plays the device's buffers one at a time until it holds none.
    void PlayOut() {
        // Handles the start's own messages first. If the device took no buffer, the loop below
        // does not run at all and the completion comes from this call.
        Pump();
        for (int i = 0; i < 100000 && Dev().QueueSize() > 0; i++) {
            // Giving back one buffer at a time lets the player refill it before the next one
            // returns, as in an ordinary playback.
            Dev().Complete(1);
            Pump();
        }
    }

    // A null lpData marks a header without a buffer, so this also holds for a player that has not
    // started yet.
    bool BuffersReleased() const {
        for (const WAVEHDR& H : Player->Headers)
            if (H.lpData) return false;
        return true;
    }

    // Checks that the completion has run: device reset and closed, buffers gone.
    void ExpectCompleted(int Calls = 1) {
        // Calls is the total since Fresh, not the number for this playback. It is 0 where no
        // handler is set.
        EXPECT_EQ(DoneCalls, Calls);
        EXPECT_EQ(Player->State, Stopped);
        EXPECT_EQ(Player->Queued, 0);
        EXPECT_FALSE(Dev().IsOpen());
        EXPECT_EQ(Player->WaveOut, nullptr);
        EXPECT_TRUE(BuffersReleased());
        // Each prepare that succeeded must have been undone, including those whose write the
        // device then refused.
        EXPECT_EQ(CountOk(Call::Prepare), CountOk(Call::Unprepare));
        // Guards the index below. It ends only this helper, not the test that called it.
        ASSERT_GE(Dev().Log.size(), 2u);
        // Reset and close are the last two calls, so the headers were unprepared before them.
        EXPECT_EQ(Dev().Log[Dev().Log.size() - 2].What, Call::Reset);
        EXPECT_EQ(Dev().Log.back().What, Call::Close);
        EXPECT_EQ(Dev().Log.back().Result, MMSYSERR_NOERROR);
    }

    // Members are destroyed in reverse order, which would free the stream before the player;
    // TearDown has emptied both by then.
    std::unique_ptr<TTestPlayer> Player;
    std::unique_ptr<TTestStream> Stream;
    int DoneCalls = 0;
};

TEST_F(PlayerTest, NewPlayerDefaults) {
    // -1 is the value of WAVE_MAPPER, which leaves the choice of device to the system.
    EXPECT_EQ(Player->DeviceId, -1);
    EXPECT_EQ(Player->WaveOut, nullptr);
    EXPECT_EQ(Player->BufferSize, 0);
    EXPECT_FALSE(Player->Looping);
    EXPECT_EQ(Player->DataStart, 0);
    EXPECT_EQ(Player->DataEnd, 0);
    EXPECT_EQ(Player->Queued, 0);
    EXPECT_EQ(Player->State, Stopped);
    EXPECT_EQ(Player->Stream, nullptr);
    EXPECT_EQ(Player->RepeatsLeft, 0);
    EXPECT_EQ(Player->RepeatCount, 0);
    EXPECT_FALSE(Player->BeepOnError);
    // The window exists from construction on, before any device is opened, because the open passes
    // it as the target for notifications.
    EXPECT_TRUE(IsWindow(Player->Window));
    EXPECT_EQ(Player->LastResult, MMSYSERR_NOERROR);
    for (const WAVEHDR& H : Player->Headers) {
        EXPECT_EQ(H.lpData, nullptr);
        EXPECT_EQ(H.dwBufferLength, 0u);
        EXPECT_EQ(H.dwFlags, 0u);
    }
}

TEST_F(PlayerTest, StartOpensThenFillsAndWritesInOrder) {
    // More than the eleven buffers of the ring can take, so each of them is filled to the end at
    // the start.
    Bytes Data = Pattern(20 * B44 + 5);
    Player->DeviceId = 3;
    // The LIST chunk moves the samples away from byte 44, so the player has to find "data" by
    // walking the chunks.
    ASSERT_TRUE(Start(Riff({Chunk("fmt ", Fmt16), Chunk("LIST", Pattern(6)), Chunk("data", Data)})));
    EXPECT_EQ(Player->State, Playing);
    EXPECT_EQ(Player->Queued, 11);
    EXPECT_EQ(Player->BufferSize, B44);
    EXPECT_EQ(DoneCalls, 0);

    ASSERT_EQ(Dev().Opens.size(), 1u);
    const fake::OpenRecord& O = Dev().Opens[0];
    EXPECT_EQ(O.DeviceId, 3u);
    // The file's chunk has 16 bytes; the device gets 18, with a size of 0 for the extra data that
    // the file does not state.
    EXPECT_EQ(O.Format, Fmt16 + Le16(0));
    EXPECT_EQ(O.Flags, DWORD(CALLBACK_WINDOW | WAVE_ALLOWSYNC));
    EXPECT_EQ(O.Callback, reinterpret_cast<DWORD_PTR>(Player->Window));
    EXPECT_EQ(O.Instance, reinterpret_cast<DWORD_PTR>(Player.get()));

    // Open, then the eleven prepares in order, then the eleven writes in order.
    const auto& Log = Dev().Log;
    // 1 open + 11 prepares + 11 writes = 23, so the writes start at index 12. No volume call
    // appears, as none was asked for.
    ASSERT_EQ(Log.size(), 23u);
    EXPECT_EQ(Log[0].What, Call::Open);
    for (int i = 0; i < BufferCount; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Log[1 + i].What, Call::Prepare);
        EXPECT_EQ(Log[1 + i].Header, &Player->Headers[i]);
        EXPECT_EQ(Log[12 + i].What, Call::Write);
        EXPECT_EQ(Log[12 + i].Header, &Player->Headers[i]);
        EXPECT_EQ(Log[12 + i].Result, MMSYSERR_NOERROR);
        // Compares contents and not just lengths: buffer i must hold the bytes from i * 2756 up to
        // (i + 1) * 2756 of the data.
        EXPECT_EQ(Dev().Writes[i].Data, Bytes(Data.begin() + i * B44, Data.begin() + (i + 1) * B44));
        // The header carries its own index in the ring.
        EXPECT_EQ(Player->Headers[i].dwUser, DWORD_PTR(i));
        EXPECT_EQ(Player->Headers[i].dwLoops, 1u);
    }
}

// A volume is set on the open device before anything is written to it; one
// the device refuses stops the start rather than play at full volume.
TEST_F(PlayerTest, VolumeIsSetBeforeTheFirstWrite) {
    EXPECT_EQ(Player->Volume, -1);
    ASSERT_TRUE(Start(PcmWave(Pattern(100))));
    EXPECT_EQ(Dev().Count(Call::Volume), 0);  // none asked: the device's own

    Fresh();
    // The low word is the left channel and the high word the right, each 0x2000 of at most 0xFFFF,
    // about one eighth.
    Player->Volume = 0x20002000;
    ASSERT_TRUE(Start(PcmWave(Pattern(100))));
    EXPECT_EQ(Dev().Volumes, std::vector<DWORD>{0x20002000});
    ASSERT_GE(Dev().Log.size(), 2u);
    EXPECT_EQ(Dev().Log[0].What, Call::Open);
    EXPECT_EQ(Dev().Log[1].What, Call::Volume);

    Fresh();
    // 0 is a request for silence and must reach the device; the value that means no request is -1.
    Player->Volume = 0;
    Dev().VolumeResult = MMSYSERR_NOTSUPPORTED;
    EXPECT_FALSE(Start(PcmWave(Pattern(100))));
    EXPECT_EQ(Dev().Count(Call::Write), 0);
    // The device was already open when it refused the volume, so the failed start has to close it
    // again.
    EXPECT_FALSE(Dev().IsOpen());
    EXPECT_EQ(Player->LastError, "the device cannot set a volume for this file");
}

TEST_F(PlayerTest, DataShorterThanOneBufferWithoutOnDone) {
    // Without a handler the completion must still do all the rest: reset, close and release.
    Player->OnDone = nullptr;
    Bytes Data = Pattern(100);
    ASSERT_TRUE(Start(PcmWave(Data)));
    ASSERT_EQ(Dev().Writes.size(), 1u);
    EXPECT_EQ(Dev().Writes[0].Data, Data);
    // Data of 100 bytes fills a single buffer, and the ten headers left without data are neither
    // prepared nor written.
    EXPECT_EQ(Dev().Count(Call::Prepare), 1);
    EXPECT_EQ(Dev().Count(Call::Write), 1);
    EXPECT_EQ(Player->Queued, 1);

    Dev().Complete(1);
    Pump();
    ExpectCompleted(0);
}

struct PlaybackCase {
    const char* Name;
    // A factory rather than a stream, since a stream is handed over to the fixture and is made
    // only when its row runs.
    std::function<std::unique_ptr<TTestStream>()> File;
    Int64 From, To;  // the bytes of the file that must reach the device
};

std::unique_ptr<TTestStream> MemFile(const Bytes& B) { return std::make_unique<TTestStream>(B); }

TEST_F(PlayerTest, WhatReachesTheDeviceIsTheDataRange) {
    // 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of LIST header make 44; the LIST body then
    // ends at 4294967324, which is 28 bytes past 4 GiB. The samples follow 8 bytes later, behind
    // the "data" header. A position kept in 32 bits would land near the start of the file.
    const Int64 Past4GiB = 44 + Int64(0xFFFFFFF0);  // the "data" header behind a huge LIST
    const PlaybackCase Cases[] = {
        {"one buffer", [] { return MemFile(PcmWave(Pattern(B44))); }, 44, 44 + B44},
        {"eleven buffers", [] { return MemFile(PcmWave(Pattern(11 * B44))); }, 44, 44 + 11 * B44},
        {"a chunk after the data",
         [] {
             return MemFile(Riff({Chunk("fmt ", Fmt16), Chunk("data", Pattern(30 * B44 + 17)),
                                  Chunk("LIST", Pattern(50, 9))}));
         },
         44, 44 + 30 * B44 + 17},
        {"declared size past the end of the file",
         [] { return MemFile(Riff({Chunk("fmt ", Fmt16), Chunk("data", Pattern(5000), 0xFFFFFFFF)})); }, 44,
         5044},
        {"data past 4 GiB",
         [=] {
             auto F = std::make_unique<TTestStream>(Past4GiB + 8 + 5000 + 100);
             F->Place(0, Riff({Chunk("fmt ", Fmt16)}) + Bytes("LIST") + Le32(0xFFFFFFF0));
             F->Place(Past4GiB, Bytes("data") + Le32(5000));
             return F;
         },
         Past4GiB + 8, Past4GiB + 8 + 5000},
        {"MPEG from its header to the end",
         [] { return MemFile(Bytes(300, 0) + MpegFrames(Mp3Header(), 417, 12) + Pattern(50)); }, 300,
         300 + 12 * 417 + 50},
    };
    for (const PlaybackCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        ASSERT_TRUE(Start(C.File()));
        EXPECT_EQ(DoneCalls, 0);  // never from inside Play
        Pump();
        // PlayOut written out, so that the callback count can be checked between one buffer and
        // the next.
        for (int i = 0; i < 100000 && Dev().QueueSize() > 0; i++) {
            Dev().Complete(1);
            Pump();
            // The buffer that finds the data exhausted waits for the others.
            if (Dev().QueueSize() > 0) {
                ASSERT_EQ(DoneCalls, 0);
            }
        }
        // The whole byte sequence is compared, so a lost, repeated or misplaced buffer shows up,
        // as does a byte from a neighbouring chunk.
        EXPECT_EQ(Dev().Played(), Stream->Range(C.From, C.To));
        ExpectCompleted();
        EXPECT_EQ(Player->LastResult, MMSYSERR_NOERROR);
        EXPECT_EQ(Player->ReadError, "");  // a file shorter than its data chunk is no failure
    }
}

TEST_F(PlayerTest, BufferSizeIsOneSixtyFourthOfASecondInWholeBlocks) {
    struct Case {
        const char* Name;
        Bytes File;
        Int64 DataStart;
        int BufferSize;
    };
    // Longer than the largest buffer a row expects, 8125 bytes, so that the first write is a full
    // one.
    const Bytes Data = Pattern(10000);
    auto Pcm = [&](unsigned Channels, uint32_t Rate, unsigned Align, unsigned Bits) {
        return Riff({Chunk("fmt ", Fmt(WAVE_FORMAT_PCM, Channels, Rate, Align, Bits)), Chunk("data", Data)});
    };
    // Uncompressed sound is cut to whole frames: 22050 / 64 = 344.5 gives 344, times 4 is 1376 and
    // times 6 is 2064. ADPCM's 48285 / 64 is 754 bytes, less than a block, so one block of 2048 is
    // used. Where no data rate is stated, 65 * 8000 / 64 = 8125, which is 125 blocks. The data of
    // the compressed rows starts at 46 because their "fmt " chunk has 18 bytes.
    const Case Cases[] = {
        {"16-bit stereo 44100", Pcm(2, 44100, 4, 16), 44, 2756},
        {"16-bit stereo 48000", Pcm(2, 48000, 4, 16), 44, 3000},
        {"8-bit mono 8000", Pcm(1, 8000, 1, 8), 44, 125},
        {"16-bit stereo 22050: 344.5 frames, rounded down", Pcm(2, 22050, 4, 16), 44, 1376},
        {"24-bit stereo 22050: 344.5 frames, rounded down", Pcm(2, 22050, 6, 24), 44, 2064},
        {"MPEG at 44100", MpegFrames(Mp3Header(), 417, 24), 0, 689},
        {"under 64 bytes a second: one block", Pcm(1, 63, 1, 8), 44, 1},
        {"under one block in 1/64 s: one block", Pcm(2, 40, 4, 16), 44, 4},
        // Compressed blocks of many frames: 1/64 s of the stated data rate.
        {"MS ADPCM stereo 48000, 2048-byte blocks: one block",
         Riff({Chunk("fmt ", Le16(WAVE_FORMAT_ADPCM) + Le16(2) + Le32(48000) + Le32(48285) + Le16(2048) + Le16(4) +
                                 Le16(0)),
               Chunk("data", Data)}),
         46, 2048},
        {"GSM 6.10 8000, 1625 bytes a second: one 65-byte block",
         Riff({Chunk("fmt ", Le16(WAVE_FORMAT_GSM610) + Le16(1) + Le32(8000) + Le32(1625) + Le16(65) + Le16(0) +
                                 Le16(0)),
               Chunk("data", Data)}),
         46, 65},
        {"a compressed format stating no data rate: alignment times rate",
         Riff({Chunk("fmt ", Le16(WAVE_FORMAT_GSM610) + Le16(1) + Le32(8000) + Le32(0) + Le16(65) + Le16(0) + Le16(0)),
               Chunk("data", Data)}),
         46, 8125},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        ASSERT_TRUE(Start(C.File));
        EXPECT_EQ(Player->BufferSize, C.BufferSize);
        ASSERT_FALSE(Dev().Writes.empty());
        EXPECT_EQ(Dev().Writes[0].Data.size(), size_t(C.BufferSize));
        PlayOut();
        // 10000 is no multiple of 6 or 2048, so some rows end inside a block; those last bytes
        // reach the device as well.
        EXPECT_EQ(Dev().Played(), Stream->Range(C.DataStart, Stream->GetSize()));
        ExpectCompleted();
    }
}

// Calls FillBuffer directly on header 0, without a device, to reach positions that a playback
// would take long to get to.
TEST_F(PlayerTest, FillBufferBoundsReadsBy64BitPositions) {
    struct Case {
        Int64 Position, DataEnd;
        DWORD Expected;
    };
    // 4 GiB, the first position that does not fit in 32 bits.
    const Int64 G4 = Int64(1) << 32;
    const Case Cases[] = {
        {0, 50, 50},
        {0, 100, 100},
        {0, 1000, 100},
        {G4 + 50, G4 + 100, 50},
        {0, G4 + 10, 100},  // remaining cut to 32 bits would be 10
        {G4 - 10, G4 + 1000, 100},
        {G4 + 100, G4 + 100, 0},
        {G4 + 200, G4 + 100, 0},
    };
    // 6 GiB, so that the positions in the table, all just around 4 GiB or at 0, lie inside the
    // file.
    TTestStream File(Int64(6) << 30);
    Bytes Buffer(100, '\0');
    Player->Stream = &File;
    Player->BufferSize = 100;
    // The header borrows the test's own 100 bytes, which match BufferSize.
    Player->Headers[0].lpData = reinterpret_cast<LPSTR>(Buffer.data());
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Position);
        File.SetPosition(C.Position);
        Player->DataEnd = C.DataEnd;
        // Set as the device leaves it on a returned buffer. FillBuffer must clear it, or the
        // header would pass for played while it is queued again.
        Player->Headers[0].dwFlags = WHDR_DONE;
        Player->FillBuffer(0);
        EXPECT_EQ(Player->Headers[0].dwFlags & WHDR_DONE, 0u);
        // An assertion that ends the test, because the next line uses the length to index the
        // buffer. At or past DataEnd the length must be 0, not a negative remainder turned into a
        // huge one.
        ASSERT_EQ(Player->Headers[0].dwBufferLength, C.Expected);
        EXPECT_EQ(Bytes(Buffer.begin(), Buffer.begin() + C.Expected),
                  File.Range(C.Position, C.Position + C.Expected));
    }
    Player->Headers[0].lpData = nullptr;  // not the player's to release
}

TEST_F(PlayerTest, RepeatCountPlaysTheDataThatManyTimes) {
    struct Case {
        int RepeatCount;
        size_t DataSize;
        int Times;
        // A count of 3 reads 2 right after the start, then 1 and 0 as the data is rewound, so it
        // holds the passes still to come. A count of 0 gives one pass and reads -1.
        std::vector<int> RepeatsLeft;  // the values it goes through
    };
    const Case Cases[] = {
        {0, 2 * B44 + B44 / 2, 1, {-1}},
        {1, 2 * B44 + B44 / 2, 1, {0}},
        {3, 2 * B44 + B44 / 2, 3, {2, 1, 0}},
        {3, 100, 3, {2, 1, 0}},
        {2, 30 * B44, 2, {1, 0}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.RepeatCount << " x " << C.DataSize);
        Fresh();
        Player->RepeatCount = C.RepeatCount;
        Bytes Data = Pattern(C.DataSize);
        ASSERT_TRUE(Start(PcmWave(Data)));
        // Read before any message is handled. With data shorter than the ring it still shows the
        // first value, so the start itself does not rewind.
        std::vector<int> Seen = {Player->RepeatsLeft};
        Pump();
        for (int i = 0; i < 100000 && Dev().QueueSize() > 0; i++) {
            Dev().Complete(1);
            Pump();
            // Records changes only. Two steps between one buffer and the next would leave a gap in
            // the list and fail the comparison.
            if (Player->RepeatsLeft != Seen.back()) Seen.push_back(Player->RepeatsLeft);
        }
        Bytes Expected;
        for (int i = 0; i < C.Times; i++) Expected = Expected + Data;
        EXPECT_EQ(Dev().Played(), Expected);
        EXPECT_EQ(Seen, C.RepeatsLeft);
        ExpectCompleted();
    }
}

TEST_F(PlayerTest, LoopingRewindsForEver) {
    Player->Looping = true;
    Bytes Data = Pattern(2 * B44 + B44 / 2);
    ASSERT_TRUE(Start(PcmWave(Data)));
    EXPECT_EQ(Player->RepeatsLeft, -1);
    Pump();
    for (int i = 0; i < 40; i++) {
        // Exactly one buffer must come back each time: the device may not run dry while the player
        // rewinds.
        ASSERT_EQ(Dev().Complete(1), 1);
        Pump();
    }
    // Looping does not count passes down: the value stands at 0 after many rewinds, and the
    // playback goes on.
    EXPECT_EQ(Player->RepeatsLeft, 0);
    EXPECT_EQ(DoneCalls, 0);
    EXPECT_EQ(Player->State, Playing);
    Bytes Played = Dev().Played();
    // A pass is two and a half buffers, so ten passes take 25 full buffers, well within the forty
    // given back.
    ASSERT_GT(Played.size(), 10 * Data.size());
    for (size_t i = 0; i < Played.size(); i++) ASSERT_EQ(Played[i], Data[i % Data.size()]) << i;

    // A looping playback has no end of its own, so the test has to stop it.
    EXPECT_TRUE(Player->Stop());
    EXPECT_FALSE(Dev().IsOpen());
}

// Buffers that the device refuses drop out of the ring; the playback still
// ends through the completion, and the first failure is kept.
TEST_F(PlayerTest, BuffersDroppingOutOfTheRing) {
    // Both ends belong to the set.
    auto Range = [](int From, int To) {
        std::set<int> S;
        for (int i = From; i <= To; i++) S.insert(i);
        return S;
    };
    struct Case {
        const char* Name;
        // Numbers of the calls to refuse, counted from 1 since Fresh. The start makes calls 1 to
        // 11, so 12 is the first refill.
        std::set<int> FailPrepares, FailWrites;
        int BuffersPlayed;
        MMRESULT Kept;
    };
    // The data fills 30 buffers. A refused buffer's contents are lost, not sent again, so one
    // refusal leaves 29. In the last row the refills 12 and 13 succeed, prepare 14 fails, and the
    // next refill's write is number 14 and fails as well: 13 buffers are played, and the prepare's
    // error stays because it came first.
    const Case Cases[] = {
        {"a prepare at the start", {2}, {}, 29, MMSYSERR_NOMEM},
        {"every prepare at the start", Range(1, 11), {}, 0, MMSYSERR_NOMEM},
        {"a refill's prepare", {12}, {}, 29, MMSYSERR_NOMEM},
        {"every refill's prepare", Range(12, 100), {}, 11, MMSYSERR_NOMEM},
        {"a write at the start", {}, {3}, 29, MMSYSERR_NODRIVER},
        {"every write at the start", {}, Range(1, 11), 0, MMSYSERR_NODRIVER},
        {"every refill's write", {}, Range(12, 100), 11, MMSYSERR_NODRIVER},
        {"a prepare, then the writes", {14}, Range(14, 100), 13, MMSYSERR_NOMEM},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        Dev().FailPrepareCalls = C.FailPrepares;
        Dev().FailWriteCalls = C.FailWrites;
        // The start succeeds even if the device refuses all eleven buffers; the playback then ends
        // through a message, not inside Play.
        ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
        // A refused buffer must not be counted as queued, or the completion would wait for it for
        // ever.
        EXPECT_EQ(Player->Queued, int(Dev().QueueSize()));
        EXPECT_EQ(DoneCalls, 0);
        PlayOut();
        EXPECT_EQ(Dev().Played().size(), size_t(C.BuffersPlayed) * B44);
        ExpectCompleted();
        EXPECT_EQ(Player->LastResult, C.Kept);
        EXPECT_EQ(Player->LastError, "MM System Error: " + std::to_string(C.Kept));
    }
}

// A read that fails ends the playback once what was read has been played,
// with no rewind, and keeps the system's reason for the owner.
TEST_F(PlayerTest, AReadThatFailsEndsThePlaybackAndSaysWhy) {
    struct Case {
        const char* Name;
        bool Looping;
        int RepeatCount;
        int BuffersRead;  // before the one that fails
    };
    const Case Cases[] = {
        {"in the middle of the data", false, 0, 40},
        {"while looping", true, 0, 50},
        {"while repeating", false, 3, 45},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        Player->Looping = C.Looping;
        Player->RepeatCount = C.RepeatCount;
        auto File = std::make_unique<TTestStream>(PcmWave(Pattern(60 * B44)));
        // Ten bytes into a buffer, so the read fails partway. That buffer is dropped whole: what
        // was played ends at the last complete one before it.
        File->FailAt = 44 + Int64(C.BuffersRead) * B44 + 10;  // past the headers' first block
        ASSERT_TRUE(Start(std::move(File)));
        PlayOut();
        EXPECT_EQ(Dev().Played(), Stream->Range(44, 44 + Int64(C.BuffersRead) * B44));
        ExpectCompleted();
        EXPECT_EQ(Player->ReadError, "Input/output error");
        // LastResult is for the device's errors; a failed read is reported through ReadError
        // alone.
        EXPECT_EQ(Player->LastResult, MMSYSERR_NOERROR);

        // The next start forgets it.
        Player->Looping = false;
        Player->RepeatCount = 0;
        ASSERT_TRUE(Start(PcmWave(Pattern(100))));
        EXPECT_EQ(Player->ReadError, "");
        PlayOut();
        // The same player completes for the second time, hence 2.
        ExpectCompleted(2);
    }

    // A header that cannot be read is no "not a sound file that chime plays".
    Fresh();
    auto File = std::make_unique<TTestStream>(PcmWave(Pattern(100)));
    // Already the first read fails, so the player cannot tell what the file is and has to report
    // the read instead.
    File->FailAt = 0;
    EXPECT_FALSE(Start(std::move(File)));
    EXPECT_EQ(Player->LastError, "cannot read the file: Input/output error");
    EXPECT_EQ(Dev().Count(Call::Open), 0);
}

TEST_F(PlayerTest, ResetReturnsEveryBufferWithoutRefilling) {
    ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
    // The device gives back all eleven buffers at once, but their notifications wait in the queue
    // until Pump.
    EXPECT_TRUE(Player->Reset());
    EXPECT_EQ(Player->State, Stopped);
    Pump();
    EXPECT_EQ(Player->Queued, 0);
    // Data for 19 more buffers is left, yet nothing is written: the player is already stopped when
    // the notifications arrive, so it unprepares the headers and does not refill them.
    EXPECT_EQ(Dev().Writes.size(), 11u);
    EXPECT_EQ(CountOk(Call::Unprepare), 11);
    // A reset is not a completion: the device stays open, the buffers stay allocated and OnDone is
    // not called.
    EXPECT_TRUE(Dev().IsOpen());
    EXPECT_FALSE(BuffersReleased());
    EXPECT_EQ(DoneCalls, 0);
}

TEST_F(PlayerTest, CompletionWhileResetReturnsAFailureKeepsIt) {
    // The failing reset must not keep the completion from closing the device and releasing the
    // buffers.
    Dev().ResetResult = MMSYSERR_NODRIVER;
    ASSERT_TRUE(Start(PcmWave(Pattern(100))));
    PlayOut();
    ExpectCompleted();
    EXPECT_EQ(Player->LastResult, MMSYSERR_NODRIVER);
}

TEST_F(PlayerTest, NotificationHandledWhilePaused) {
    ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
    Dev().Complete(1);  // posted before the pause
    ASSERT_TRUE(Player->Pause());
    EXPECT_TRUE(Dev().IsPaused());
    Pump();
    EXPECT_EQ(Player->State, Paused);
    EXPECT_EQ(Dev().Writes.size(), 12u);  // refilled and handed to the paused device
    EXPECT_EQ(Player->Queued, 11);
    // A paused device gives nothing back, so the playback stands still until it is resumed.
    EXPECT_EQ(Dev().Complete(1), 0);

    ASSERT_TRUE(Player->Play());  // resumes
    EXPECT_EQ(Player->State, Playing);
    EXPECT_FALSE(Dev().IsPaused());
    PlayOut();
    // Playing on from the pause neither starts the file again nor skips the buffer written
    // meanwhile.
    EXPECT_EQ(Dev().Played(), Stream->Range(44, 44 + 30 * B44));
    ExpectCompleted();
}

TEST_F(PlayerTest, LastBufferBackWhilePausedCompletes) {
    ASSERT_TRUE(Start(PcmWave(Pattern(B44))));
    // The only buffer is back before the pause, so its notification finds a paused player with
    // nothing left to play. The completion must run all the same, or the device would stay open
    // with nothing to end it.
    Dev().Complete(1);
    ASSERT_TRUE(Player->Pause());
    Pump();
    ExpectCompleted();
}

// OnDone may destroy the player: after it, the player's storage must not be
// written. The storage is poisoned inside the callback and checked after.
TEST_F(PlayerTest, CompletionIsTheLastAct) {
    // Through a notification, and through the start's own message when the
    // device took no buffer.
    for (bool Refused : {false, true}) {
        SCOPED_TRACE(Refused);
        Fresh();
        // The fixture's player is not needed here; the device belongs to the one built below.
        Player.reset();
        // Plain storage with placement new: the bytes can still be read after the destructor has
        // run, which memory given back to the heap would not allow.
        alignas(TTestPlayer) unsigned char Storage[sizeof(TTestPlayer)];
        TTestPlayer* P = new (Storage) TTestPlayer();
        bool Called = false;
        P->OnDone = [&](TObject* Sender) {
            EXPECT_EQ(Sender, P);
            EXPECT_FALSE(Dev().IsOpen());
            EXPECT_EQ(P->State, Stopped);
            // The buffers must be released before the callback, since nothing may be done with the
            // player afterwards.
            for (const WAVEHDR& H : P->Headers) EXPECT_EQ(H.lpData, nullptr);
            Called = true;
            P->~TTestPlayer();
            std::memset(Storage, 0xA5, sizeof Storage);
        };
        TTestStream File(PcmWave(Pattern(B44)));
        P->Stream = &File;
        // The file fills one buffer, so refusing the first prepare leaves the device with nothing.
        if (Refused) Dev().FailPrepareCalls = {1};
        ASSERT_TRUE(P->Play());
        // Even when the device refused everything, the callback waits for the message queue: a
        // caller of Play must not find its player gone on return.
        EXPECT_FALSE(Called);
        PlayOut();
        ASSERT_TRUE(Called);
        // A write to the player after the callback would show as a byte that is no longer 0xA5.
        for (unsigned char Byte : Storage) ASSERT_EQ(Byte, 0xA5);
    }
}

// AfterReset differs from Fresh in that the player is stopped with its device still open.
enum class Phase { Fresh, Playing, Paused, AfterReset };
enum class Op { Play, Stop, Reset, Pause };

TEST_F(PlayerTest, OperationsOnEveryState) {
    struct Case {
        Phase From;
        Op Do;
        // What the device answers to each call while the operation runs; the results of a row that
        // its operation does not ask for have no effect.
        MMRESULT PauseResult, RestartResult, ResetResult;
        bool Result;
        TPlayerState State;
        bool DeviceOpen;
        // Whether the operation made any call to the device, seen from the growth of the log.
        bool TouchesDevice;
    };
    const MMRESULT Ok = MMSYSERR_NOERROR, Err = MMSYSERR_ERROR;
    // The state follows the request even when the device fails: a refused pause still leaves
    // Paused, a refused restart Playing, and only the return value tells. Pause on a paused player
    // resumes it. Stop acts on a playing or paused player only, so after a reset it returns false
    // and leaves the device open.
    const Case Cases[] = {
        {Phase::Fresh, Op::Stop, Ok, Ok, Ok, false, Stopped, false, false},
        {Phase::Fresh, Op::Pause, Ok, Ok, Ok, false, Stopped, false, false},
        {Phase::Fresh, Op::Reset, Ok, Ok, Ok, false, Stopped, false, true},  // no device to reset
        {Phase::Playing, Op::Play, Ok, Ok, Ok, false, Playing, true, false},
        {Phase::Playing, Op::Stop, Ok, Ok, Ok, true, Stopped, false, true},
        {Phase::Playing, Op::Reset, Ok, Ok, Ok, true, Stopped, true, true},
        {Phase::Playing, Op::Reset, Ok, Ok, Err, false, Stopped, true, true},
        {Phase::Playing, Op::Pause, Ok, Ok, Ok, true, Paused, true, true},
        {Phase::Playing, Op::Pause, Err, Ok, Ok, false, Paused, true, true},
        {Phase::Paused, Op::Play, Ok, Ok, Ok, true, Playing, true, true},
        {Phase::Paused, Op::Play, Ok, Err, Ok, false, Playing, true, true},
        {Phase::Paused, Op::Pause, Ok, Ok, Ok, true, Playing, true, true},
        {Phase::Paused, Op::Pause, Ok, Err, Ok, false, Playing, true, true},
        {Phase::Paused, Op::Stop, Ok, Ok, Ok, true, Stopped, false, true},
        {Phase::Paused, Op::Reset, Ok, Ok, Ok, true, Stopped, true, true},
        {Phase::AfterReset, Op::Stop, Ok, Ok, Ok, false, Stopped, true, false},
        {Phase::AfterReset, Op::Pause, Ok, Ok, Ok, false, Stopped, true, false},
        {Phase::AfterReset, Op::Reset, Ok, Ok, Ok, true, Stopped, true, true},
        {Phase::AfterReset, Op::Reset, Ok, Ok, Err, false, Stopped, true, true},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(Row++);
        Fresh();
        if (C.From == Phase::Fresh) {
            Stream = MemFile(PcmWave(Pattern(30 * B44)));
            Player->Stream = Stream.get();
        } else {
            ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
        }
        if (C.From == Phase::Paused) {
            ASSERT_TRUE(Player->Pause());
        }
        if (C.From == Phase::AfterReset) {
            ASSERT_TRUE(Player->Reset());
        }
        // Clears the messages of the setup, so that the log and the callback count afterwards show
        // the operation alone.
        Pump();
        // Set only now, so that a scripted failure cannot spoil the start, pause or reset that led
        // to this state.
        Dev().PauseResult = C.PauseResult;
        Dev().RestartResult = C.RestartResult;
        Dev().ResetResult = C.ResetResult;
        size_t Calls = Dev().Log.size();

        bool Result = false;
        switch (C.Do) {
            case Op::Play: Result = Player->Play(); break;
            case Op::Stop: Result = Player->Stop(); break;
            case Op::Reset: Result = Player->Reset(); break;
            case Op::Pause: Result = Player->Pause(); break;
        }
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Player->State, C.State);
        EXPECT_EQ(Dev().IsOpen(), C.DeviceOpen);
        EXPECT_EQ(Dev().Log.size() > Calls, C.TouchesDevice);
        Pump();
        // None of these operations counts as a completion, not even a stop of a running playback.
        EXPECT_EQ(DoneCalls, 0);
    }
}

TEST_F(PlayerTest, StopTakesQueuedBuffersBackPromptly) {
    for (bool Paused : {false, true}) {
        SCOPED_TRACE(Paused ? "paused" : "playing");
        Fresh();
        ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
        if (Paused) {
            ASSERT_TRUE(Player->Pause());
        }
        size_t From = Dev().Log.size();

        auto T0 = std::chrono::steady_clock::now();
        // No Pump runs between here and the checks: Stop must take back and unprepare the buffers
        // itself, without waiting for notifications.
        EXPECT_TRUE(Player->Stop());
        EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(500));

        // close refused, reset, every header unprepared, close again
        std::vector<Call> Expected = {Call::Close, Call::Reset};
        Expected.insert(Expected.end(), 11, Call::Unprepare);
        Expected.push_back(Call::Close);
        std::vector<Call> Seen;
        for (size_t i = From; i < Dev().Log.size(); i++) Seen.push_back(Dev().Log[i].What);
        EXPECT_EQ(Seen, Expected);
        EXPECT_EQ(Dev().Log[From].Result, WAVERR_STILLPLAYING);
        EXPECT_EQ(Dev().Log.back().Result, MMSYSERR_NOERROR);
        EXPECT_EQ(CountOk(Call::Unprepare), 11);
        EXPECT_FALSE(Dev().IsOpen());
        EXPECT_EQ(Player->WaveOut, nullptr);
        EXPECT_EQ(Player->Queued, 0);
        EXPECT_EQ(Player->State, Stopped);
        EXPECT_TRUE(BuffersReleased());

        // The reset's notifications arrive for a closed device and are ignored.
        size_t Calls = Dev().Log.size();
        // 11 notifications for the buffers, 1 message for the open and 1 for the close make 13.
        EXPECT_EQ(Pump(), 11 + 2);  // with the open's and the close's messages
        EXPECT_EQ(Dev().Log.size(), Calls);
        EXPECT_EQ(Player->Queued, 0);
        EXPECT_EQ(DoneCalls, 0);
    }
}

TEST_F(PlayerTest, DestroyLeavesNoDeviceOpen) {
    enum class Before { Playing, Paused, AfterReset, StopFailed };
    for (Before B : {Before::Playing, Before::Paused, Before::AfterReset, Before::StopFailed}) {
        SCOPED_TRACE(int(B));
        Fresh();
        ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
        if (B == Before::Paused) {
            ASSERT_TRUE(Player->Pause());
        }
        if (B == Before::AfterReset) {
            ASSERT_TRUE(Player->Reset());
        }
        if (B == Before::StopFailed) {
            // One result for each close that Stop makes. The second, after the reset, is the one
            // forced to fail.
            Dev().CloseResults = {MMSYSERR_NOERROR, WAVERR_STILLPLAYING};
            EXPECT_FALSE(Player->Stop());
            EXPECT_EQ(Player->State, Stopped);
            EXPECT_TRUE(Dev().IsOpen());
            // The buffers are kept as long as the device is open, since it could still be using
            // them.
            EXPECT_FALSE(BuffersReleased());
        }
        // Whatever state the player is in, its destructor has to close the device, here also after
        // a stop that could not.
        Player.reset();
        EXPECT_FALSE(Dev().IsOpen());
        EXPECT_EQ(Dev().QueueSize(), 0u);
        Pump();  // whatever is still queued for the window is dropped with it
        EXPECT_EQ(DoneCalls, 0);
    }
}

TEST_F(PlayerTest, PlayAfterResetClosesTheOldDeviceAndIgnoresItsNotifications) {
    for (bool SameHandle : {false, true}) {
        SCOPED_TRACE(SameHandle ? "the layer reuses the handle" : "a new handle");
        Fresh();
        // With the same handle for both opens, a late notification of the first device looks as if
        // it came from the second; the handle alone cannot tell them apart.
        Dev().SameHandleEveryOpen = SameHandle;
        ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
        ASSERT_TRUE(Player->Reset());  // its notifications stay queued
        // The writes of the first start are left out of the comparison below.
        size_t FirstWrites = Dev().Writes.size();
        ASSERT_TRUE(Player->Play());
        ASSERT_EQ(Dev().Opens.size(), 2u);
        // Eleven and not more: the new start counts its own buffers, and the notifications still
        // waiting must not lower this number later.
        EXPECT_EQ(Player->Queued, 11);

        PlayOut();
        Bytes Second;
        for (size_t i = FirstWrites; i < Dev().Writes.size(); i++)
            Second = Second + Dev().Writes[i].Data;
        // The second start plays the data from its beginning, not from where the reset stopped it.
        EXPECT_EQ(Second, Stream->Range(44, 44 + 30 * B44));
        ExpectCompleted();
        EXPECT_EQ(Dev().Count(Call::Open), 2);
        EXPECT_EQ(CountOk(Call::Close), 2);
    }
}

TEST_F(PlayerTest, ForeignNotificationsAreIgnored) {
    // Marked as returned by the device, so that its address is the one thing that gives it away.
    WAVEHDR Stranger{};
    Stranger.dwFlags = WHDR_DONE | WHDR_PREPARED;
    struct Case {
        const char* Name;
        bool StopFirst;
        bool MarkDone;  // as if the device had returned the header
        // Functions, because the handle and the player's headers exist only after Fresh and Start
        // have run for the row.
        std::function<WPARAM()> Handle;
        std::function<LPARAM()> Header;
    };
    auto Current = [] { return reinterpret_cast<WPARAM>(Dev().Handle()); };
    auto First = [this] { return reinterpret_cast<LPARAM>(&Player->Headers[0]); };
    // Each row breaks one condition: the handle, the header's address, its done flag or an open
    // device.
    const Case Cases[] = {
        {"another device", false, true, [] { return WPARAM(0xBAD0); }, First},
        {"a header that is not ours", false, false, Current, [&] { return reinterpret_cast<LPARAM>(&Stranger); }},
        {"a header still queued", false, false, Current, First},
        {"no device open", true, true, Current, First},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        ASSERT_TRUE(Start(PcmWave(Pattern(30 * B44))));
        Pump();
        WPARAM H = C.Handle();
        if (C.StopFirst) {
            ASSERT_TRUE(Player->Stop());
            Pump();
        }
        if (C.MarkDone) Player->Headers[0].dwFlags = WHDR_DONE | WHDR_PREPARED;
        int QueuedBefore = Player->Queued;
        size_t Calls = Dev().Log.size();
        // Result starts at 99 so that the check below proves WndProc sets it to 0 for a message it
        // ignores, too.
        TMessage M{MM_WOM_DONE, H, C.Header(), 99};
        // Delivered directly, without the queue, so nothing else can be handled in between.
        Player->WndProc(M);
        EXPECT_EQ(M.Result, 0);
        EXPECT_EQ(Player->Queued, QueuedBefore);
        EXPECT_EQ(Dev().Log.size(), Calls);
        EXPECT_EQ(DoneCalls, 0);
    }
}

TEST_F(PlayerTest, FailedStartsKeepTheirReason) {
    struct Case {
        const char* Name;
        Bytes File;
        // Most rows have a device that would accept; with no open expected, the refusal must then
        // be the player's own.
        MMRESULT OpenResult;  // what the device would answer
        MMRESULT LastResult;
        const char* LastError;
        int Opens;
    };
    auto Pcm = [](unsigned Channels, uint32_t Rate, unsigned Align, unsigned Bits) {
        return Riff({Chunk("fmt ", Fmt(WAVE_FORMAT_PCM, Channels, Rate, Align, Bits)), Chunk("data", Pattern(1000))});
    };
    const MMRESULT Ok = MMSYSERR_NOERROR;
    // 32 is WAVERR_BADFORMAT. Formats the player refuses itself carry the same code as those the
    // device refuses.
    const char* const BadFormat = "MM System Error: 32";
    // The limit on memory counts all eleven buffers: 12300 * 8000 / 64 = 1537500 bytes each,
    // 16912500 together, and 16 MiB are 16777216. The zero rates, blocks and channels are readable
    // headers whose format is refused afterwards.
    const Case Cases[] = {
        {"neither WAVE nor MPEG", Bytes(1000, 'x'), Ok, Ok, "not a sound file that chime plays (WAVE, MP3, MP2, MP1, Ogg Vorbis, Opus, FLAC, AIFF, AU, CAF, Wave64)", 0},
        {"the device refuses the format", PcmWave(Pattern(1000)), WAVERR_BADFORMAT, WAVERR_BADFORMAT, BadFormat, 1},
        {"no such device", PcmWave(Pattern(1000)), MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID, "MM System Error: 2",
         1},
        // Formats that no output plays never reach the device.
        {"a rate above 768 kHz", Pcm(2, 768001, 4, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"1 GHz", Pcm(2, 1000000000, 4, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"more than 8 channels", Pcm(9, 8000, 18, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"65535 channels", Pcm(65535, 8000, 65535, 8), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"buffers above 16 MiB together", Pcm(1, 8000, 12300, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"a rate of 0", Pcm(2, 0, 4, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"a block of 0 bytes", Pcm(2, 44100, 0, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"0 channels", Pcm(0, 44100, 4, 16), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"Vorbis of 9 channels", OggPage(VorbisId(9, 44100, 0, 128000, 0), 1, 0, 2), Ok, WAVERR_BADFORMAT, BadFormat,
         0},
        {"Opus of 0 channels", OggPage(OpusHead(0, 312, 48000), 1, 0, 2), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"Vorbis at 0 Hz", OggPage(VorbisId(2, 0, 0, 128000, 0), 1, 0, 2), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        {"FLAC at 1 MHz", FlacHeader(1000000, 2, 16, 0), Ok, WAVERR_BADFORMAT, BadFormat, 0},
        // The device decides on what the readers describe.
        {"FLAC on a device without a decoder", FlacHeader(44100, 2, 16, 0) + Pattern(1000), WAVERR_BADFORMAT,
         WAVERR_BADFORMAT, BadFormat, 1},
    };
    Player->BeepOnError = true;
    // The fixture's player has no stream yet, which is a failure of its own and must not reach the
    // device.
    EXPECT_FALSE(Player->Play());
    EXPECT_EQ(Player->LastError, "no stream to play");
    EXPECT_EQ(Dev().Count(Call::Open), 0);

    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        Player->BeepOnError = true;
        Dev().OpenResult = C.OpenResult;
        int OpensSeen = 0;
        // Runs inside the device's open, the one moment at which buffers allocated too early could
        // be seen.
        Dev().OnOpen = [&] {
            EXPECT_TRUE(BuffersReleased());  // a refused device costs no buffers
            OpensSeen++;
        };
        EXPECT_FALSE(Start(C.File));
        EXPECT_EQ(Player->State, Stopped);
        EXPECT_EQ(Player->LastError, C.LastError);
        EXPECT_EQ(Player->LastResult, C.LastResult);
        EXPECT_EQ(OpensSeen, C.Opens);
        EXPECT_TRUE(BuffersReleased());
        EXPECT_FALSE(Dev().IsOpen());
        EXPECT_EQ(Player->WaveOut, nullptr);
        Pump();
        EXPECT_EQ(DoneCalls, 0);

        // The player can start again, and forgets the old reason.
        Dev().OpenResult = MMSYSERR_NOERROR;
        // The same player starts again without Fresh, so an error left behind by the failed start
        // would show here.
        ASSERT_TRUE(Start(PcmWave(Pattern(100))));
        EXPECT_EQ(Player->LastError, "");
        EXPECT_EQ(Player->LastResult, MMSYSERR_NOERROR);
        PlayOut();
        ExpectCompleted();
    }
}

// The whole of a compressed stream goes to the device, in buffers of about
// 1/64 s of its data rate: the Ogg and FLAC readers come before the MPEG
// scan, which would take a sync inside their audio for a frame.
TEST_F(PlayerTest, OggAndFlacStreamsGoToTheDeviceWhole) {
    struct Case {
        const char* Name;
        Bytes File;
        unsigned Tag;
        int BufferSize;
    };
    // Holds an MPEG frame with a valid sync in the middle, the bait for a scan that came too
    // early.
    const Bytes Audio = Pattern(3000) + MpegFrames(Raw({0xFF, 0xFB, 0x90, 0x64}), 417) + Pattern(3000, 5);
    // 16000 / 64 = 250 bytes for the two lossy rows; for FLAC, 44100 * 4 / 64 = 2756.25 is cut to
    // 2756. Here the blocks are single bytes, so no further rounding applies.
    const Case Cases[] = {
        {"Vorbis at 128 kbit/s", OggPage(VorbisId(2, 44100, 0, 128000, 0), 7, 0, 2) + Audio, WAVE_FORMAT_VORBIS, 250},
        {"Opus, no length: 16000 bytes/s", OggPage(OpusHead(2, 312, 48000), 7, 0, 2) + Audio, WAVE_FORMAT_OPUS, 250},
        {"FLAC of unknown length: PCM's rate", FlacHeader(44100, 2, 16, 0) + Audio, WAVE_FORMAT_FLAC, 2756},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        ASSERT_TRUE(Start(C.File));
        ASSERT_EQ(Dev().Opens.size(), 1u);
        EXPECT_EQ(Dev().Opens[0].Format.substr(0, 2), Le16(C.Tag));
        EXPECT_EQ(Player->BufferSize, C.BufferSize);
        PlayOut();
        // The headers are part of what is played: the range begins at byte 0 of the file.
        EXPECT_EQ(Dev().Played(), C.File);
        ExpectCompleted();
    }
}

// A repeat needs to go back to the first audio byte: a pipe that has gone
// past the head its stream keeps cannot, and its audio plays once.
TEST_F(PlayerTest, RepeatOnAPipe) {
    struct Case {
        const char* Name;
        size_t DataSize;
        int Times;
    };
    // The first row's data alone is as long as the kept head plus ten buffers, so its beginning is
    // gone by the time of the rewind. The second is short enough to be held and read again.
    const Case Cases[] = {
        {"a pipe longer than its head: once", PipeHeadBytes + 10 * B44, 1},
        {"a pipe held whole: three times", 10 * B44 + 5, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        Player->RepeatCount = 3;
        const Bytes Data = Pattern(C.DataSize);
        ASSERT_TRUE(Start(std::make_unique<TPipeTestStream>(PcmWave(Data))));
        PlayOut();
        Bytes Expected;
        for (int i = 0; i < C.Times; i++) Expected += Data;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the contents.
        EXPECT_TRUE(Dev().Played() == Expected) << Dev().Played().size() << " bytes played";
        // Being unable to go back ends the playback normally; it is not reported as a failed read.
        EXPECT_EQ(Player->ReadError, "");
        ExpectCompleted();
    }
}

// The largest formats that some output plays still start.
TEST_F(PlayerTest, TheLargestPlayableFormatsStart) {
    struct Case {
        const char* Name;
        Bytes Fmt;
        int BufferSize;
    };
    // 768000 * 64 / 64 = 768000 bytes a buffer. In the second row 12200 * 8000 / 64 = 1525000, and
    // eleven of them are 16775000, just below the 16777216 of 16 MiB.
    const Case Cases[] = {
        {"768 kHz, 8 channels of 64-bit float", Fmt(WAVE_FORMAT_IEEE_FLOAT, 8, 768000, 64, 64), 768000},
        {"buffers of just under 16 MiB together", Fmt(WAVE_FORMAT_PCM, 1, 8000, 12200, 16), 1525000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        // 12300 bytes are enough for at least one whole block of either format, the larger being
        // 12200; with less the start would be refused.
        ASSERT_TRUE(Start(Riff({Chunk("fmt ", C.Fmt), Chunk("data", Pattern(12300))})));
        EXPECT_EQ(Player->BufferSize, C.BufferSize);
        PlayOut();
        EXPECT_EQ(Dev().Played(), Pattern(12300));
        ExpectCompleted();
    }
}

// Nothing heard is no success: a data range with no whole block is refused
// at the start, before the device is opened; a playback whose device played
// none of what it was given says so once its buffers are back.
TEST_F(PlayerTest, NothingPlayedIsReported) {
    struct Case {
        const char* Name;
        Bytes File;
        bool Starts;
        // Set on the device before the start; it still accepts and returns buffers as usual.
        bool Silent;  // the device plays nothing of what it takes
        bool NothingPlayed;
    };
    // Having no data and having too little are different cases: an empty chunk starts and
    // completes at once, while 3 bytes of a 4-byte block are refused. The same single MPEG frame
    // appears twice, so the flag depends on what the device did and not on the file.
    const Case Cases[] = {
        {"an empty data chunk", PcmWave({}), true, false, false},  // nothing to play: done at once
        {"a data chunk of 3 bytes, a block being 4", PcmWave(Pattern(3)), false, false, false},
        {"a data chunk of one block", PcmWave(Pattern(4)), true, false, false},
        {"a device that plays nothing of what it takes", PcmWave(Pattern(3 * B44)), true, true, true},
        {"one MPEG frame the device yields nothing from", MpegFrames(Mp3Header(), 417, 1), true, true, true},
        {"one MPEG frame played", MpegFrames(Mp3Header(), 417, 1), true, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        Dev().Silent = C.Silent;
        ASSERT_EQ(Start(C.File), C.Starts);
        if (!C.Starts) {
            EXPECT_EQ(Player->LastError, "nothing to play: the audio data is shorter than one block");
            EXPECT_EQ(Player->LastResult, MMSYSERR_NOERROR);
            EXPECT_TRUE(Dev().Opens.empty());
            EXPECT_TRUE(BuffersReleased());
            Pump();
            // A refused start posts no completion, so the owner learns of it only from Play's
            // return value.
            EXPECT_EQ(DoneCalls, 0);
            continue;
        }
        PlayOut();
        ExpectCompleted();
        EXPECT_EQ(Player->NothingPlayed, C.NothingPlayed);
        // A silent device is reported by NothingPlayed alone: its calls all succeeded, so there is
        // no error code to keep.
        EXPECT_EQ(Player->LastResult, MMSYSERR_NOERROR);
    }
}

}  // namespace
