// Klient - LAN messenger
#include "platform/gui/DesktopNotifications.h"

namespace Platform {

// Windows shows notifications of a program that has a tray icon, or of one
// registered with the Start menu; the station has neither, so the flashing
// taskbar button is the sign of a message, and nothing is shown here.
void DesktopNotifications::show(const QString &, const QString &, const QString &)
{
}

// The bus's signals, which never come without a bus.
void DesktopNotifications::actionInvoked(uint, const QString &, const QDBusMessage &)
{
}

void DesktopNotifications::notificationClosed(uint, uint, const QDBusMessage &)
{
}

void DesktopNotifications::ownerChanged(const QString &, const QString &, const QString &)
{
}

} // namespace Platform
