// Klient - LAN messenger
#include "app/DesktopSession.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace App {

void DesktopSession::AttachOutput()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out && out != INVALID_HANDLE_VALUE) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

bool DesktopSession::Write(CommandLine::Stream stream, const QString &text)
{
    // CRT streams a console was attached to write through here as well.
    std::fflush(stdout);
    std::fflush(stderr);
    HANDLE to = GetStdHandle(stream == CommandLine::Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!to || to == INVALID_HANDLE_VALUE) {
        // Attached to a console after start: its handles are not the std ones.
        opened = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        to = opened;
    }
    if (to == INVALID_HANDLE_VALUE)
        return false;
    bool whole = true;
    DWORD mode = 0;
    if (GetConsoleMode(to, &mode)) {
        // A console shows UTF-16 whatever its code page (852 in Poland).
        const std::wstring wide = text.toStdWString();
        for (size_t at = 0; whole && at < wide.size();) {
            DWORD wrote = 0;
            whole = WriteConsoleW(to, wide.data() + at, DWORD(std::min<size_t>(wide.size() - at, 8192)), &wrote, nullptr)
                    && wrote > 0;
            at += wrote;
        }
    } else {
        const QByteArray bytes = text.toUtf8();
        for (qsizetype at = 0; whole && at < bytes.size();) {
            DWORD wrote = 0;
            whole = WriteFile(to, bytes.constData() + at, DWORD(bytes.size() - at), &wrote, nullptr) && wrote > 0;
            at += wrote;
        }
    }
    if (opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    return whole;
}

// One platform and no session bus: nothing to settle.
void DesktopSession::Prepare(const QStringList &)
{
}

// No session bus, and the system's own calls to the end.
void DesktopSession::ReadyForTheEnd()
{
}

} // namespace App
