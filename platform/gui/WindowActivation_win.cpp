// Klient - LAN messenger
#include "platform/gui/WindowActivation.h"

#include <QWidget>

namespace Platform {

// Windows gives the foreground to a program the user just acted in; Qt asks
// for it the way Windows allows, and where it is refused the taskbar button
// flashes instead.
void WindowActivation::activate(QWidget *window)
{
    window->activateWindow();
}

void WindowActivation::ShowIconified(QWidget *window)
{
    window->showMinimized();
}

} // namespace Platform
