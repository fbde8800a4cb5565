// Klient - LAN messenger
//
// Ends the session for the window titled by the first argument as Windows
// does (here under Wine, which never does it itself): WM_QUERYENDSESSION,
// then WM_ENDSESSION if it agreed, with the second argument's reason:
// "closeapp" (Restart Manager, an installer replacing files), "logoff" or
// "shutdown". Prints what the window answered to the question, and
// "answered" once the end's message has come back (or the window gone).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    wchar_t title[256];
    std::mbstowcs(title, argv[1], 255);
    title[255] = L'\0';
    const HWND window = FindWindowW(nullptr, title);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    const LPARAM reason = std::strcmp(argv[2], "closeapp") == 0 ? ENDSESSION_CLOSEAPP
                          : std::strcmp(argv[2], "logoff") == 0 ? LPARAM(ENDSESSION_LOGOFF)
                                                                : 0;
    DWORD_PTR agreed = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_NORMAL, 5000, &agreed);
    std::printf("%s\n", agreed ? "agreed" : "refused");
    std::fflush(stdout);
    if (agreed) {
        // Windows may end the program once this comes back.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_NORMAL, 30000, &ignored);
        std::printf("answered\n");
    }
    return 0;
}
