// The header readers' fixture: a fresh player whose data range starts out
// Untouched, and the checks of one table case and of one pipe case. It
// needs GoogleTest, which the fuzz targets that share player_support.h do not.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FakeWaveOut.h"
#include "player_support.h"
#include "user32.h"

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        user32::ResetForTests();
        fake::Device().Reset();
        Player = std::make_unique<TTestPlayer>();
        Player->DataStart = Untouched;
        Player->DataEnd = Untouched;
    }
    void TearDown() override {
        Player.reset();
        user32::ResetForTests();
    }

    void Check(const ReaderCase& C, THeaderReader Reader) {
        SCOPED_TRACE(C.Name);
        Player->Stream = C.File.get();
        WAVEFORMATEX* Format = (Player.get()->*Reader)();
        ASSERT_EQ(Format != nullptr, C.Recognised);
        if (Format) {
            ASSERT_EQ(sizeof(WAVEFORMATEX) + Format->cbSize, C.Record.size());
            const uint8_t* P = reinterpret_cast<const uint8_t*>(Format);
            EXPECT_EQ(Bytes(P, P + C.Record.size()), C.Record);
            EXPECT_EQ(Player->DataStart, C.DataStart);
            EXPECT_EQ(Player->DataEnd, C.DataEnd);
            FreeMem(Format);
        }
    }

    void CheckPipe(const PipeCase& C, THeaderReader Reader) {
        SCOPED_TRACE(C.Name);
        TPipeTestStream Pipe(C.Size);
        Pipe.Place(0, C.Head);
        Player->Stream = &Pipe;
        Player->DataStart = Player->DataEnd = Untouched;
        WAVEFORMATEX* Format = (Player.get()->*Reader)();
        EXPECT_EQ(Format != nullptr, C.Recognised);
        FreeMem(Format);
        EXPECT_LE(Pipe.Taken, PipeHeadBytes);
        if (!C.Recognised) return;
        EXPECT_EQ(Player->DataStart, C.DataStart);
        if (C.ToTheEnd)
            EXPECT_GE(Player->DataEnd, C.DataEnd);
        else
            EXPECT_EQ(Player->DataEnd, C.DataEnd);
        // A reader that found its header waited for no more than a block or
        // two past it: a writer slower than real time is not waited for.
        EXPECT_LE(Pipe.Taken, C.DataStart + 16 * 1024);
    }

    std::unique_ptr<TTestPlayer> Player;
};
