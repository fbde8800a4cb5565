// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace Platform {

void TIdUDPClient::sizeSendBuffer()
{
    SetIntOption(SOL_SOCKET, SO_SNDBUF, s_sendBufferRequest > 0 ? s_sendBufferRequest : WantedSendBuffer);
}

int TIdUDPClient::SendBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_SNDBUF);
}

// interfaceIndex 0 leaves the way out to the routing table; any other sends
// the datagram out of that interface, which for the limited broadcast needs
// no route at all. IP_UNICAST_IF says so, for IPv4 in network byte order,
// and is taken back at once, so that nothing else leaves that way.
TIdUDPClient::Attempt TIdUDPClient::sendDatagram(QByteArrayView data, quint32 address, quint16 port,
                                                 unsigned interfaceIndex)
{
    const SOCKET s = SOCKET(m_fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (interfaceIndex != 0 && !SetIntOption(IPPROTO_IP, IP_UNICAST_IF, int(htonl(interfaceIndex))))
        return {-1, WSAGetLastError()};
    const int sent = ::sendto(s, data.data(), int(data.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    const int error = sent < 0 ? WSAGetLastError() : 0;
    if (interfaceIndex != 0)
        SetIntOption(IPPROTO_IP, IP_UNICAST_IF, 0);
    return {sent, error};
}

} // namespace Platform
