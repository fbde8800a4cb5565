// Klient - LAN messenger
#pragma once

#include <QString>

#include <windows.h>
#include <shellapi.h>

class QIcon;

namespace Platform {

// A tray icon's balloon as the shell is asked for it. Qt asks for it without
// NIIF_RESPECT_QUIET_TIME, so Windows shows it through Focus Assist and in
// the user's first hour; the station asks itself, on Qt's own icon (its
// message window and id), so that clicks still come back through Qt.
class ShellBalloon
{
public:
    // What the shell is given: the program's icon, the user's quiet time
    // respected, the texts cut to the shell's limits.
    static NOTIFYICONDATAW Data(HWND window, const QString &title, const QString &text, HICON icon,
                                int msecs);

    // Shows it on the tray icon Qt made on this thread; false when there is
    // no such icon or the shell refused.
    static bool Show(const QString &title, const QString &text, const QIcon &icon, int msecs);

private:
    static HWND trayWindow();
};

} // namespace Platform
