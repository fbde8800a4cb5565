// Klient - LAN messenger
#pragma once

#include <QStringList>

namespace App {

// What the desktop session needs settled before the first widget: on Linux
// the platform asked for on Wayland and a session bus that never answers
// switched off, so that neither keeps the window away; on Windows nothing.
class DesktopSession
{
public:
    static void Prepare(const QStringList &arguments);
};

} // namespace App
