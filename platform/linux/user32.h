// Internal to the Linux stand-in: how the class library makes a hidden
// window whose procedure is a function object (on Windows it registers a
// window class and creates a message-only window instead).
#pragma once

#include <windows.h>

#include <functional>

namespace user32 {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// A window that only receives posted messages; destroy it with DestroyWindow.
HWND CreateHiddenWindow(WindowProc proc);

// Forgets every window and every queued message, so that each test starts
// with an empty queue.
void ResetForTests();

}  // namespace user32
