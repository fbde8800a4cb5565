// Klient - LAN messenger
#include "platform/gui/WindowActivation.h"

#include <QWidget>

namespace Platform {

// Windows gives the foreground to a program the user just acted in; Qt asks
// for it the way Windows allows, and where it is refused the taskbar button
// flashes instead.
void WindowActivation::Activate(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace Platform
