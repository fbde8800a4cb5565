// Klient - LAN messenger
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// What the receiver knows of the datagram in hand: who sent it.
struct TIdSocketHandle
{
    QString PeerIP;  // dotted IPv4
    int PeerPort = 0;
    bool Answered = false;  // a search already answered as it was read
    QByteArray Reply;       // else its answer, stamped, when one was made for it
};

} // namespace Platform
