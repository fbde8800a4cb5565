// Klient - LAN messenger
//
// Prints the title of the window Windows (here Wine) holds in the
// foreground, for the end-to-end tests: Wine gives the X server's
// keyboard to none of its windows while a program of the X server's own
// has it, so the foreground is read where Windows keeps it.
#include <windows.h>

#include <cstdio>

int main()
{
    wchar_t title[256] = L"";
    if (const HWND window = GetForegroundWindow())
        GetWindowTextW(window, title, 256);
    std::printf("%ls\n", title);
    return 0;
}
