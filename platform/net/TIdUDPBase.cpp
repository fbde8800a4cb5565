// Klient - LAN messenger
#include "platform/net/TIdUDPBase.h"

namespace Platform {

TIdUDPBase::~TIdUDPBase()
{
    CloseSocket();
}

} // namespace Platform
