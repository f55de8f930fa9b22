// The message queue of the one GUI thread and its hidden windows.
#include "user32.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// Held by shared_ptr so that Dispatch can keep a second reference while the procedure runs, even
// if the table's entry is erased meanwhile.
struct Window {
    explicit Window(user32::WindowProc p) : proc(std::move(p)) {}
    user32::WindowProc proc;
};

using WindowTable = std::unordered_map<HWND, std::shared_ptr<Window>>;

// One mutex guards the messages, the window table and both counters of state. The private Take
// relies on its caller holding it, and no window procedure is called under it.
class MessageQueue {
public:
    HWND Create(user32::WindowProc proc) {
        auto window = std::make_shared<Window>(std::move(proc));
        std::lock_guard<std::mutex> lock(mutex_);
        // Handles are never reused, so a stale handle can never reach a newer window.
        HWND handle = reinterpret_cast<HWND>(++lastHandle_);
        windows_.emplace(handle, std::move(window));
        return handle;
    }

    bool Destroy(HWND hWnd) {
        std::shared_ptr<Window> doomed;  // released after the lock: its procedure may own anything
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows_.find(hWnd);
        if (it == windows_.end()) return false;
        doomed = std::move(it->second);
        windows_.erase(it);
        // Purged under the same lock as the table entry, so no message outlives its window.
        // Messages of other windows, and a pending quit (whose hwnd is null), keep their order.
        for (auto m = messages_.begin(); m != messages_.end();) {
            if (m->hwnd == hWnd)
                m = messages_.erase(m);
            else
                ++m;
        }
        return true;
    }

    // The answer holds only for the moment of the call: another thread may destroy the window once
    // the lock is released.
    bool IsLive(HWND hWnd) {
        std::lock_guard<std::mutex> lock(mutex_);
        return hWnd != nullptr && windows_.count(hWnd) != 0;
    }

    bool Post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked under the lock that also covers the push, so Destroy cannot slip in between
            // and leave a message for a dead window.
            if (hWnd == nullptr || windows_.count(hWnd) == 0) return false;
            messages_.push_back(MakeMsg(hWnd, msg, wParam, lParam));
        }
        // Notified after the lock is released, so the woken thread does not at once block on the
        // mutex.
        ready_.notify_one();
        return true;
    }

    void PostQuit(int exitCode) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // One pending quit at a time; it comes after what was posted before it.
            if (quitPending_) return;
            // Stays set until Take removes the quit. PostQuit(1) followed by PostQuit(2) therefore
            // delivers a single WM_QUIT with wParam 1.
            quitPending_ = true;
            messages_.push_back(MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0));
        }
        ready_.notify_one();
    }

    // -1: the filter names no live window (waiting would never end).
    int Get(MSG* out, HWND hWnd, UINT filterMin, UINT filterMax) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Tested before the queue is searched, so a dead window gives -1 even when a quit is
            // waiting.
            if (hWnd != nullptr && windows_.count(hWnd) == 0) return -1;
            // Loops because a wakeup may be spurious, or the new message may not pass the filter.
            if (Take(out, hWnd, filterMin, filterMax, true)) return out->message == WM_QUIT ? FALSE : TRUE;
            ready_.wait(lock);
        }
    }

    bool Peek(MSG* out, HWND hWnd, UINT filterMin, UINT filterMax, bool remove) {
        std::lock_guard<std::mutex> lock(mutex_);
        return Take(out, hWnd, filterMin, filterMax, remove);
    }

    LRESULT Dispatch(const MSG& msg) {
        std::shared_ptr<Window> window;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = windows_.find(msg.hwnd);
            // A WM_QUIT that is dispatched ends here too, as its null hwnd is never in the table.
            if (it == windows_.end()) return 0;
            window = it->second;
        }
        // Outside the lock: the procedure may post, create or destroy windows,
        // its own included (this reference keeps it alive until it returns).
        return window->proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }

    void Reset() {
        // Declared before the lock so that it is destroyed after the unlock: what the procedures
        // own may call back into the queue. The handle counter is kept, so handles from before a
        // reset stay dead.
        WindowTable doomed;
        std::lock_guard<std::mutex> lock(mutex_);
        doomed.swap(windows_);
        messages_.clear();
        quitPending_ = false;
    }

private:
    static MSG MakeMsg(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        MSG m{};
        m.hwnd = hWnd;
        m.message = msg;
        m.wParam = wParam;
        m.lParam = lParam;
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Cut to 32 bits, so it wraps after about 49.7 days of the steady clock; compare two times
        // by unsigned subtraction.
        m.time = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        return m;
    }

    static bool Matches(const MSG& m, HWND hWnd, UINT filterMin, UINT filterMax) {
        if (m.message == WM_QUIT) return true;  // a quit passes every filter
        if (hWnd != nullptr && m.hwnd != hWnd) return false;
        // Zero for both bounds means no range; otherwise both ends are included, so 0x0400 to
        // 0x0400 lets through WM_USER alone.
        if (filterMin == 0 && filterMax == 0) return true;
        return m.message >= filterMin && m.message <= filterMax;
    }

    // Takes the oldest match and leaves skipped messages in place. With WM_APP queued before
    // WM_USER, a filter for WM_USER returns the second and the first stays at the front. Looking
    // without removing leaves quitPending_ set.
    bool Take(MSG* out, HWND hWnd, UINT filterMin, UINT filterMax, bool remove) {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (!Matches(*it, hWnd, filterMin, filterMax)) continue;
            *out = *it;
            if (remove) {
                if (it->message == WM_QUIT) quitPending_ = false;
                messages_.erase(it);
            }
            return true;
        }
        return false;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MSG> messages_;
    WindowTable windows_;
    // Incremented before use, so the first handle is 1 and null never names a window.
    uintptr_t lastHandle_ = 0;
    bool quitPending_ = false;
};

// Built on first use, which the language makes thread-safe, so it works even from another file's
// static initializers.
MessageQueue& Queue() {
    static MessageQueue queue;
    return queue;
}

}  // namespace

namespace user32 {

HWND CreateHiddenWindow(WindowProc proc) { return Queue().Create(std::move(proc)); }

void ResetForTests() { Queue().Reset(); }

}  // namespace user32

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Queue().Post(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    // Nonzero like TRUE, so a message loop must test for a result above 0.
    if (lpMsg == nullptr) return -1;
    return Queue().Get(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (lpMsg == nullptr) return FALSE;
    bool remove = (wRemoveMsg & PM_REMOVE) != 0;
    return Queue().Peek(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* lpMsg) {
    if (lpMsg == nullptr) return 0;
    return Queue().Dispatch(*lpMsg);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(int nExitCode) { Queue().PostQuit(nExitCode); }

// Does nothing for any message, WM_CLOSE included: a procedure that wants its window gone must
// call DestroyWindow itself.
LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The procedure is not told: no WM_DESTROY is sent or queued.
BOOL DestroyWindow(HWND hWnd) { return Queue().Destroy(hWnd) ? TRUE : FALSE; }

BOOL IsWindow(HWND hWnd) { return Queue().IsLive(hWnd) ? TRUE : FALSE; }

BOOL MessageBeep(UINT) {
    // Only a terminal gets the bell, so redirected output receives no stray control byte.
    if (isatty(STDERR_FILENO)) {
        ssize_t written = write(STDERR_FILENO, "\a", 1);
        (void)written;  // a bell that cannot ring is no failure
    }
    return TRUE;
}
