// Klient - LAN messenger
#include "platform/net/Winsock.h"

#include <winsock2.h>

namespace Platform {

void Winsock::Start()
{
    // Never cleaned up: the process ends with it.
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

} // namespace Platform
