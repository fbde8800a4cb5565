// Klient - LAN messenger
#include "app/DesktopSession.h"

#include "app/CommandLine.h"
#include "app/SessionBusCheck.h"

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

} // namespace App
