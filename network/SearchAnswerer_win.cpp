// Klient - LAN messenger
#include "network/SearchAnswerer.h"

#include "protocol/Datagram.h"

#include <winsock2.h>

// What the system does not take at once (a full buffer, a broadcast, an
// error) stays unanswered here, for the window's own try. Winsock has no
// call for several datagrams: one each.
void SearchAnswerer::send(qintptr socket, std::vector<Reply> &replies)
{
    for (Reply &r : replies) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(UDPPort);
        to.sin_addr.s_addr = r.address;
        if (::sendto(SOCKET(socket), r.bytes, int(sizeof r.bytes), 0, reinterpret_cast<const sockaddr *>(&to),
                     int(sizeof to))
            == int(sizeof r.bytes)) {
            r.search->answered = true;
            continue;
        }
        // With the buffer full the rest would be refused too.
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAENOBUFS)
            return;
    }
}
