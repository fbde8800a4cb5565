// Klient - LAN messenger
#pragma once

#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>

namespace Platform {

// What the receiver knows of the datagram in hand: who sent it.
struct TIdSocketHandle
{
    QString PeerIP;  // dotted IPv4
    int PeerPort = 0;

    // The local port a socket is bound to, 0 when it has none yet.
    static quint16 LocalPort(int fd)
    {
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0)
            return 0;
        return ntohs(sin.sin_port);
    }
};

} // namespace Platform
