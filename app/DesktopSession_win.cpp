// Klient - LAN messenger
#include "app/DesktopSession.h"

namespace App {

// One platform and no session bus: nothing to settle.
void DesktopSession::Prepare(const QStringList &)
{
}

} // namespace App
