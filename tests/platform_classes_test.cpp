// File streams, ReadBuffer and hidden windows.
#include "Classes.h"
#include "user32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
    std::string Fifo = Dir + "/fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
    EXPECT_EQ(OpenFailure(Dir + "/missing.wav"), Dir + "/missing.wav: No such file or directory");
    EXPECT_EQ(OpenFailure(Dir), Dir + ": Is a directory");
    EXPECT_EQ(OpenFailure(""), "\"\": No such file or directory");
    // A FIFO with no writer must neither hang the open nor pass for a file.
    EXPECT_EQ(OpenFailure(Fifo), Fifo + ": not a regular file");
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
