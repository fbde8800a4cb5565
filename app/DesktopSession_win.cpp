// Klient - LAN messenger
#include "app/DesktopSession.h"

#include <windows.h>

#include <cstdio>

namespace App {

void DesktopSession::AttachOutput()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out && out != INVALID_HANDLE_VALUE) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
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
