// File streams, ReadBuffer and hidden windows.
#include "Classes.h"
#include "user32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        char Template[] = "/tmp/chime-stream-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Dir = Template;
    }
    void TearDown() override {
        std::string Command = "rm -rf '" + Dir + "'";
        ASSERT_EQ(std::system(Command.c_str()), 0);
    }
    std::string Write(const std::string& Name, const std::string& Bytes) {
        std::string Path = Dir + "/" + Name;
        int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(Fd, 0);
        EXPECT_EQ(write(Fd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
        close(Fd);
        return Path;
    }
    static std::string OpenFailure(const std::string& Path) {
        try {
            TFileStream S(Path, fmOpenRead | fmShareDenyWrite);
        } catch (const EFOpenError& E) {
            return E.Message;
        }
        return "opened";
    }
    std::string Dir;
};

TEST_F(FileStreamTest, OpenFailsNamingTheFileAndTheReason) {
    EXPECT_EQ(OpenFailure(Dir + "/missing.wav"), Dir + "/missing.wav: No such file or directory");
    EXPECT_EQ(OpenFailure(Dir), Dir + ": Is a directory");
    EXPECT_EQ(OpenFailure(""), "\"\": No such file or directory");
    // Devices that never end, or never give anything, are neither files nor pipes.
    EXPECT_EQ(OpenFailure("/dev/zero"), "/dev/zero: not a regular file or a pipe");
    EXPECT_EQ(OpenFailure("/dev/null"), "/dev/null: not a regular file or a pipe");
}

TEST_F(FileStreamTest, ReadReturnsFewerOnlyAtTheEnd) {
    TFileStream S(Write("ten", "0123456789"), fmOpenRead);
    EXPECT_EQ(S.GetSize(), 10);
    char Buf[16] = {};
    EXPECT_EQ(S.Read(Buf, 4), 4);
    EXPECT_EQ(std::string(Buf, 4), "0123");
    EXPECT_EQ(S.Read(Buf, 16), 6);
    EXPECT_EQ(std::string(Buf, 6), "456789");
    EXPECT_EQ(S.Read(Buf, 16), 0);
    EXPECT_EQ(S.Read(Buf, 0), 0);
    EXPECT_EQ(S.Read(Buf, -1), 0);
    EXPECT_EQ(S.GetPosition(), 10);
    EXPECT_EQ(S.ReadError(), "");  // the end of the file is no failure
}

// A read that fails says why, and the next one that succeeds forgets it.
// /proc/self/mem is a regular file whose offset 0, never mapped, cannot be read.
TEST_F(FileStreamTest, AFailedReadKeepsTheSystemsReason) {
    TFileStream S("/proc/self/mem", fmOpenRead);
    char Buf[16];
    EXPECT_EQ(S.Read(Buf, 16), 0);
    EXPECT_EQ(S.ReadError(), "Input/output error");
    EXPECT_EQ(S.GetPosition(), 0);
    S.SetPosition(static_cast<Int64>(reinterpret_cast<uintptr_t>(Buf)));
    EXPECT_EQ(S.Read(Buf, 16), 16);
    EXPECT_EQ(S.ReadError(), "");
}

TEST_F(FileStreamTest, ReadBufferRaisesUnlessItReadsExactly) {
    TFileStream S(Write("ten", "0123456789"), fmOpenRead);
    char Buf[16];
    S.ReadBuffer(Buf, 10);
    EXPECT_EQ(std::string(Buf, 10), "0123456789");
    S.ReadBuffer(Buf, 0);  // nothing asked, nothing missing
    S.SetPosition(8);
    EXPECT_THROW(S.ReadBuffer(Buf, 3), EReadError);
}

TEST_F(FileStreamTest, SeekRefusesNegativeTargetsAndKeepsThePosition) {
    TFileStream S(Write("ten", "0123456789"), fmOpenRead);
    EXPECT_EQ(S.Seek(4, soBeginning), 4);
    EXPECT_EQ(S.Seek(-5, soCurrent), -1);
    EXPECT_EQ(S.Seek(-1, soBeginning), -1);
    EXPECT_EQ(S.Seek(-11, soEnd), -1);
    EXPECT_EQ(S.GetPosition(), 4);
    EXPECT_EQ(S.Seek(-3, soEnd), 7);
    EXPECT_EQ(S.Seek(2, soCurrent), 9);
    EXPECT_EQ(S.Seek(5, soCurrent), 14);  // past the end is allowed; reading there gives nothing
    char C;
    EXPECT_EQ(S.Read(&C, 1), 0);
}

TEST_F(FileStreamTest, PositionsBeyond4GiB) {
    const Int64 Far = (Int64(1) << 32) + 5;
    const Int64 Size = Int64(5) << 30;
    std::string Path = Dir + "/sparse";
    int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(ftruncate(Fd, Size), 0);
    ASSERT_EQ(pwrite(Fd, "xyz", 3, Far), 3);
    close(Fd);

    TFileStream S(Path, fmOpenRead);
    EXPECT_EQ(S.GetSize(), Size);
    EXPECT_EQ(S.TStream::GetSize(), Size);  // the generic way, by seeking
    EXPECT_EQ(S.GetPosition(), 0);
    EXPECT_EQ(S.Seek(Far, soBeginning), Far);
    char Buf[3];
    S.ReadBuffer(Buf, 3);
    EXPECT_EQ(std::string(Buf, 3), "xyz");
    EXPECT_EQ(S.GetPosition(), Far + 3);
    EXPECT_EQ(S.Seek(-3, soCurrent), Far);
    EXPECT_EQ(S.Seek(0, soEnd), Size);
}

// --- pipes ---

// Bytes that tell their offset: a byte read at the wrong place shows.
std::string Counted(size_t N) {
    std::string B(N, 0);
    for (size_t i = 0; i < N; i++) B[i] = static_cast<char>(i * 7 + (i >> 9));
    return B;
}

// Writes Data into the FIFO at Path from a thread of its own, in pieces of
// Piece bytes with a pause after each, as a writer slower than its reader.
class TFifoWriter {
public:
    TFifoWriter(std::string Path, std::string Data, size_t Piece = 1 << 16, int PauseMs = 0)
        : Thread([=] {
              int Fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
              if (Fd < 0) return;
              for (size_t At = 0; At < Data.size(); At += Piece) {
                  size_t N = std::min(Piece, Data.size() - At);
                  if (write(Fd, Data.data() + At, N) != static_cast<ssize_t>(N)) break;
                  if (PauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
              }
              close(Fd);
          }) {}
    ~TFifoWriter() { Thread.join(); }

private:
    std::thread Thread;
};

class PipeStreamTest : public FileStreamTest {
protected:
    std::string Fifo() {
        std::string Path = Dir + "/fifo";
        EXPECT_EQ(mkfifo(Path.c_str(), 0644), 0);
        return Path;
    }
    static std::string ReadAt(TStream& S, Int64 Pos, int Count) {
        std::string B(static_cast<size_t>(Count), 0);
        if (S.Seek(Pos, soBeginning) != Pos) return "refused";
        B.resize(static_cast<size_t>(std::max(S.Read(&B[0], Count), 0)));
        return B;
    }
};

TEST_F(PipeStreamTest, TheHeadIsKeptAndSeeksBackLandInIt) {
    const std::string Data = Counted(3 << 20);
    const std::string Path = Fifo();
    TFifoWriter Writer(Path, Data);
    // The open waits for the writer, as other players' opens do.
    TFileStream S(Path, fmOpenRead);
    EXPECT_EQ(S.GetSize(), -1);  // unknown until the pipe ends
    EXPECT_EQ(ReadAt(S, 0, 12), Data.substr(0, 12));
    EXPECT_EQ(ReadAt(S, 100000, 100), Data.substr(100000, 100));  // forward: read on
    EXPECT_EQ(ReadAt(S, 44, 10), Data.substr(44, 10));              // back into the head
    EXPECT_EQ(ReadAt(S, PipeHeadBytes - 5, 10), Data.substr(PipeHeadBytes - 5, 10));  // across its end
    // Bytes past the head have been read: nothing behind is there any more.
    EXPECT_EQ(ReadAt(S, 44, 10), "refused");
    EXPECT_EQ(S.GetPosition(), PipeHeadBytes + 5);
    EXPECT_EQ(S.Seek(0, soEnd), -1);
    EXPECT_EQ(ReadAt(S, 2 << 20, 1000), Data.substr(2 << 20, 1000));  // a skip past the head
    std::string Rest(2 << 20, 0);
    EXPECT_EQ(S.Read(&Rest[0], static_cast<int>(Rest.size())), static_cast<int>(Data.size()) - (2 << 20) - 1000);
    EXPECT_EQ(Rest.substr(0, Data.size() - (2 << 20) - 1000), Data.substr((2 << 20) + 1000));
    EXPECT_EQ(S.GetSize(), static_cast<Int64>(Data.size()));
    EXPECT_EQ(S.ReadError(), "");
}

// A read past the head's reach, as over an ID3v2 tag of megabytes, keeps a
// new head from where it lands: a seek back into it works, one before it not.
TEST_F(PipeStreamTest, AJumpPastTheHeadKeepsANewHead) {
    const std::string Data = Counted(4 << 20);
    const std::string Path = Fifo();
    TFifoWriter Writer(Path, Data);
    TFileStream S(Path, fmOpenRead);
    EXPECT_EQ(ReadAt(S, 0, 10), Data.substr(0, 10));
    const Int64 Land = (2 << 20) + 10;
    EXPECT_EQ(ReadAt(S, Land, 100000), Data.substr(Land, 100000));
    EXPECT_EQ(ReadAt(S, Land + 4, 10), Data.substr(Land + 4, 10));  // back into the new head
    EXPECT_EQ(ReadAt(S, 5, 10), "refused");                          // the first head is gone
    EXPECT_EQ(ReadAt(S, Land - 1, 10), "refused");
    EXPECT_EQ(ReadAt(S, Land + PipeHeadBytes - 5, 10), Data.substr(Land + PipeHeadBytes - 5, 10));  // across its end
    EXPECT_EQ(ReadAt(S, Land, 10), "refused");
    EXPECT_EQ(ReadAt(S, Land + PipeHeadBytes + 5, 10), Data.substr(Land + PipeHeadBytes + 5, 10));
    // To the end, so that the writer finishes.
    std::string Rest(Data.size(), 0);
    const Int64 From = Land + PipeHeadBytes + 15;
    EXPECT_EQ(S.Read(&Rest[0], static_cast<int>(Rest.size())), static_cast<int>(Data.size() - From));
    EXPECT_EQ(Rest.substr(0, Data.size() - From), Data.substr(From));
}

TEST_F(PipeStreamTest, AShortPipeIsHeldWholeAndAReadWaitsForASlowWriter) {
    const std::string Data = Counted(5000);
    const std::string Path = Fifo();
    TFifoWriter Writer(Path, Data, 100, 2);
    TFileStream S(Path, fmOpenRead);
    // One read gets the whole count, however the writer splits it.
    std::string B(4000, 0);
    EXPECT_EQ(S.Read(&B[0], 4000), 4000);
    EXPECT_EQ(B, Data.substr(0, 4000));
    EXPECT_EQ(ReadAt(S, 4990, 100), Data.substr(4990));  // fewer only at the end
    EXPECT_EQ(S.GetSize(), 5000);
    // All of it is held: going back, as a repeat does, reads it again.
    EXPECT_EQ(ReadAt(S, 0, 5000), Data);
    EXPECT_EQ(S.Seek(-10, soEnd), 4990);
}

// Standard input, as "-" gives it: a pipe, a file, or neither.
TEST_F(PipeStreamTest, StandardInput) {
    const int Saved = dup(STDIN_FILENO);
    ASSERT_GE(Saved, 0);
    auto Feed = [&](int Fd) {
        dup2(Fd, STDIN_FILENO);
        close(Fd);
    };
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    ASSERT_EQ(write(Pipe[1], "RIFF....WAVE", 12), 12);
    close(Pipe[1]);
    Feed(Pipe[0]);
    {
        TStdInStream S;
        EXPECT_EQ(ReadAt(S, 8, 10), "WAVE");
        EXPECT_EQ(ReadAt(S, 0, 4), "RIFF");
        EXPECT_EQ(S.GetSize(), 12);
    }
    Feed(open(Write("ten", "0123456789").c_str(), O_RDONLY));
    {
        TStdInStream S;
        EXPECT_EQ(S.GetSize(), 10);
        EXPECT_EQ(ReadAt(S, 6, 10), "6789");
    }
    Feed(open("/dev/null", O_RDONLY));
    std::string Failure;
    try {
        TStdInStream S;
    } catch (const EFOpenError& E) {
        Failure = E.Message;
    }
    EXPECT_EQ(Failure, "-: not a regular file or a pipe");
    dup2(Saved, STDIN_FILENO);
    close(Saved);
}

class HiddenWindowTest : public ::testing::Test {
protected:
    void SetUp() override { user32::ResetForTests(); }
    void TearDown() override { user32::ResetForTests(); }
};

TEST_F(HiddenWindowTest, MethodSeesTheMessageAndSetsTheResult) {
    TMessage Seen{};
    HWND Wnd = AllocateHWnd([&](TMessage& M) {
        Seen = M;
        M.Result = 77;
    });
    ASSERT_TRUE(IsWindow(Wnd));
    ASSERT_TRUE(PostMessageA(Wnd, WM_APP, 5, -6));
    MSG Msg;
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&Msg), 77);
    EXPECT_EQ(Seen.Msg, static_cast<UINT>(WM_APP));
    EXPECT_EQ(Seen.WParam, 5u);
    EXPECT_EQ(Seen.LParam, -6);
    EXPECT_EQ(Seen.Result, 0);  // the method starts from a cleared result
    DeallocateHWnd(Wnd);
    EXPECT_FALSE(IsWindow(Wnd));
}

TEST_F(HiddenWindowTest, MethodMayDeallocateItsOwnWindow) {
    HWND Wnd = nullptr;
    int Calls = 0;
    Wnd = AllocateHWnd([&](TMessage& M) {
        Calls++;
        DeallocateHWnd(Wnd);
        M.Result = 1;
    });
    PostMessageA(Wnd, WM_USER, 0, 0);
    PostMessageA(Wnd, WM_USER, 0, 0);
    MSG Msg;
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&Msg), 1);
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(Calls, 1);
}

}  // namespace
