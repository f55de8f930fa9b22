// Stays on Wine's desktop until it is killed. Wine closes a desktop one
// second after its last program has left it, and a program that starts
// while the desktop is closing may fail before it shows anything; the
// explorer that Wine starts for the next program would also hold that
// program's output open. The end-to-end tests run this for as long as they
// run, so that every chime.exe of theirs finds the same desktop up.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A window of its own makes this thread a user of the desktop; a
    // message-only one, as chime.exe's are, needs no display.
    HWND Window = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (Window == nullptr) return 1;
    MSG Message;
    while (GetMessageA(&Message, nullptr, 0, 0) > 0) DispatchMessageA(&Message);
    return 0;
}
