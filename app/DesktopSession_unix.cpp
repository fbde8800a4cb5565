// Klient - LAN messenger
#include "app/DesktopSession.h"

#include "app/CommandLine.h"
#include "app/SessionBusCheck.h"

#include <QDBusConnection>

namespace App {

// A terminal's output is the program's already.
void DesktopSession::AttachOutput()
{
}

void DesktopSession::Prepare(const QStringList &arguments)
{
    CommandLine::PreferX11OnWayland(arguments);
    SessionBusCheck::SwitchOffIfSilent();
}

void DesktopSession::ReadyForTheEnd()
{
    // Asks for a connection nobody has made: the manager is made, and
    // nothing reaches any bus.
    QDBusConnection(QStringLiteral("klient-no-such-connection"));
}

} // namespace App
