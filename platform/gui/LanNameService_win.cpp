// Klient - LAN messenger
#include "platform/gui/LanNameService.h"

namespace Platform {

// GetNameInfoW asks NetBIOS where it is on; DnsQueryEx's multicast queries
// are no more than LanNames' own question, which Wine answers too.
void LanNameService::Install()
{
}

} // namespace Platform
