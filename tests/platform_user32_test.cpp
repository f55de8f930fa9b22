// The message queue of the GUI thread and its hidden windows.
#include "user32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Counts heap allocations on the thread that asks for it, so that a test can
// show that dispatching takes none.
namespace {
// Both variables are thread-local, so that what a poster thread allocates is not charged to the
// test and the count needs no lock.
thread_local bool CountingAllocations = false;
thread_local int Allocations = 0;
}  // namespace

// Not inlined, so that the compiler never pairs malloc and free with new and delete.
[[gnu::noinline]] void* operator new(std::size_t Size) {
    if (CountingAllocations) Allocations++;
    // malloc(0) may return null, which would pass for a lack of memory here, so a request for 0
    // bytes asks for 1.
    if (void* P = std::malloc(Size == 0 ? 1 : Size)) return P;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* P) noexcept { std::free(P); }
[[gnu::noinline]] void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace {

class User32Test : public ::testing::Test {
protected:
    // The queue and the windows live outside the fixture, so a test clears them before it starts
    // and leaves nothing for the next one.
    void SetUp() override { user32::ResetForTests(); }
    void TearDown() override { user32::ResetForTests(); }

    static HWND NullWindow() {
        return user32::CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    }
};

// This thread may read while the other still posts. The loop index is the expected wParam and its
// negative the expected lParam, so a lost, doubled or swapped message shows at once.
TEST_F(User32Test, MessagesFromAnotherThreadArriveInOrder) {
    HWND Wnd = NullWindow();
    const int Count = 2000;
    std::thread Poster([&] {
        for (int i = 0; i < Count; i++) PostMessageA(Wnd, WM_USER, static_cast<WPARAM>(i), -i);
    });
    MSG Msg;
    for (int i = 0; i < Count; i++) {
        ASSERT_EQ(GetMessageA(&Msg, nullptr, 0, 0), TRUE);
        ASSERT_EQ(Msg.hwnd, Wnd);
        ASSERT_EQ(Msg.message, static_cast<UINT>(WM_USER));
        ASSERT_EQ(Msg.wParam, static_cast<WPARAM>(i));
        ASSERT_EQ(Msg.lParam, -i);
    }
    Poster.join();
    // With the poster joined nothing more can arrive, so an empty queue shows that exactly 2000
    // messages came.
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(User32Test, GetMessageWaitsForAPost) {
    HWND Wnd = NullWindow();
    std::thread Poster([&] {
        // The pause lets the reader reach an empty queue first, so that it has to block and be
        // woken by the post.
        Sleep(30);
        PostMessageA(Wnd, WM_APP, 7, 0);
    });
    MSG Msg;
    EXPECT_EQ(GetMessageA(&Msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(Msg.wParam, 7u);
    Poster.join();
}

TEST_F(User32Test, DestroyedWindowLosesItsQueuedMessages) {
    HWND A = NullWindow();
    HWND B = NullWindow();
    ASSERT_NE(A, B);
    PostMessageA(A, WM_USER, 1, 0);
    PostMessageA(B, WM_USER, 2, 0);
    PostMessageA(A, WM_USER, 3, 0);

    // Destroying A must take messages 1 and 3 out of the queue and leave 2, which stands between
    // them and belongs to B.
    EXPECT_TRUE(DestroyWindow(A));
    EXPECT_FALSE(IsWindow(A));
    EXPECT_TRUE(IsWindow(B));
    EXPECT_FALSE(DestroyWindow(A));
    EXPECT_FALSE(PostMessageA(A, WM_USER, 4, 0));
    EXPECT_FALSE(PostMessageA(nullptr, WM_USER, 5, 0));

    MSG Msg;
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(Msg.hwnd, B);
    EXPECT_EQ(Msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetMessageA(&Msg, A, 0, 0), -1);  // would wait for ever
}

TEST_F(User32Test, QuitEndsGetMessageAfterWhatWasPostedBefore) {
    HWND Wnd = NullWindow();
    PostMessageA(Wnd, WM_USER, 1, 0);
    PostQuitMessage(3);
    PostQuitMessage(4);  // one quit is pending at a time
    MSG Msg;
    EXPECT_EQ(GetMessageA(&Msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(Msg.wParam, 1u);
    // The quit waits behind message 1, then shows as a return of FALSE with the exit code in
    // wParam: 3, the first one posted, since the 4 was dropped.
    EXPECT_EQ(GetMessageA(&Msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(Msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(Msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(User32Test, PeekRemovesOnlyWhenAsked) {
    HWND Wnd = NullWindow();
    MSG Msg;
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    PostMessageA(Wnd, WM_USER, 1, 0);
    EXPECT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(Msg.wParam, 1u);
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(User32Test, FiltersPickByWindowAndRangeButNeverHoldBackQuit) {
    HWND A = NullWindow();
    HWND B = NullWindow();
    PostMessageA(A, WM_USER, 1, 0);
    PostMessageA(B, WM_USER, 2, 0);
    PostMessageA(B, WM_APP, 3, 0);
    MSG Msg;
    // The filter on B passes over message 1, which is older, and takes 2; the range from WM_APP to
    // WM_APP then picks 3 whatever its window. Limits of 0 and 0 mean no range.
    ASSERT_TRUE(PeekMessageA(&Msg, B, 0, 0, PM_REMOVE));
    EXPECT_EQ(Msg.wParam, 2u);
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(Msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&Msg, B, 0, 0, PM_REMOVE));
    PostQuitMessage(0);
    // Message 1 for A matches neither filter and stays, yet the quit comes through both.
    EXPECT_EQ(GetMessageA(&Msg, B, WM_APP, WM_APP), FALSE);
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(Msg.hwnd, A);
}

TEST_F(User32Test, ResetForgetsWindowsMessagesAndQuit) {
    HWND Wnd = NullWindow();
    PostMessageA(Wnd, WM_USER, 1, 0);
    PostQuitMessage(0);
    user32::ResetForTests();
    MSG Msg;
    EXPECT_FALSE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(IsWindow(Wnd));
    // A quit posted after the reset is not swallowed by the one before it.
    PostQuitMessage(5);
    EXPECT_EQ(GetMessageA(&Msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(Msg.wParam, 5u);
}

TEST_F(User32Test, DispatchCallsTheProcedureWithTheMessage) {
    struct Seen {
        HWND Wnd;
        UINT Msg;
        WPARAM W;
        LPARAM L;
    } S{};
    HWND Wnd = user32::CreateHiddenWindow([&](HWND H, UINT M, WPARAM W, LPARAM L) -> LRESULT {
        S = {H, M, W, L};
        return 42;
    });
    PostMessageA(Wnd, WM_APP + 1, 11, -12);
    MSG Msg;
    ASSERT_EQ(GetMessageA(&Msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(DispatchMessageA(&Msg), 42);
    EXPECT_EQ(S.Wnd, Wnd);
    EXPECT_EQ(S.Msg, static_cast<UINT>(WM_APP + 1));
    EXPECT_EQ(S.W, 11u);
    EXPECT_EQ(S.L, -12);

    DestroyWindow(Wnd);
    // Cleared so that a late call of the procedure would show in S; Msg still carries the handle
    // of the destroyed window.
    S = {};
    EXPECT_EQ(DispatchMessageA(&Msg), 0);  // a message kept past its window reaches no one
    EXPECT_EQ(S.Wnd, nullptr);
}

TEST_F(User32Test, ProcedureMayPostCreateAndDestroyItsOwnWindow) {
    HWND Self = nullptr;
    HWND Created = nullptr;
    std::vector<int> Calls;
    auto Marker = std::make_shared<int>(9);
    // The procedure holds its own reference to the marker. On message 1 it posts message 2 and
    // creates a window; on message 2 it destroys its own window while it is still running, then
    // reads the marker, which would be freed memory if the destruction released the procedure at
    // once.
    Self = user32::CreateHiddenWindow([&, Marker](HWND H, UINT, WPARAM W, LPARAM) -> LRESULT {
        Calls.push_back(static_cast<int>(W));
        if (W == 1) {
            PostMessageA(H, WM_USER, 2, 0);
            Created = user32::CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        } else {
            DestroyWindow(H);
            PostMessageA(Created, WM_USER, 3, 0);
            // The procedure's own state outlives the destruction until it returns.
            return *Marker;
        }
        return 0;
    });
    std::weak_ptr<int> Watch = Marker;
    // From here the stored procedure holds the sole reference, so Watch expires exactly when that
    // procedure is released.
    Marker.reset();

    PostMessageA(Self, WM_USER, 1, 0);
    MSG Msg;
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&Msg);
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&Msg), 9);
    EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
    EXPECT_FALSE(IsWindow(Self));
    EXPECT_TRUE(Watch.expired());  // the procedure was released once it returned
    ASSERT_TRUE(PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(Msg.hwnd, Created);
}

TEST_F(User32Test, DispatchAllocatesNothing) {
    int Sum = 0;
    // Too big for a function object's inline storage: a copy of the procedure would show.
    std::array<int, 16> Weights{};
    Weights.fill(1);
    HWND Wnd = user32::CreateHiddenWindow([&Sum, Weights](HWND, UINT, WPARAM W, LPARAM) -> LRESULT {
        Sum += Weights[0] * static_cast<int>(W);
        return 0;
    });
    // The message is built by hand, so the loop measures dispatching without the queue.
    MSG Msg{};
    Msg.hwnd = Wnd;
    Msg.message = WM_USER;
    Msg.wParam = 1;
    Allocations = 0;
    CountingAllocations = true;
    for (int i = 0; i < 100; i++) DispatchMessageA(&Msg);
    CountingAllocations = false;
    // 100 calls adding 1 x 1 give 100, which proves that the procedure did run in the measured
    // loop.
    EXPECT_EQ(Sum, 100);
    EXPECT_EQ(Allocations, 0);
}

}  // namespace
