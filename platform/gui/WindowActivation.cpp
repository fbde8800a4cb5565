// Klient - LAN messenger
#include "platform/gui/WindowActivation.h"

#include <QWidget>

namespace Platform {

void WindowActivation::Activate(QWidget *window)
{
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    // Showing and raising come first, as activate() expects a window already on the screen.
    window->raise();
    activate(window);
}

} // namespace Platform
