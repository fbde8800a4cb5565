// Klient - LAN messenger
#pragma once

#include <QString>

namespace Platform {

// What the receiver knows of the datagram in hand: who sent it.
struct TIdSocketHandle
{
    QString PeerIP;  // dotted IPv4
    int PeerPort = 0;
};

} // namespace Platform
