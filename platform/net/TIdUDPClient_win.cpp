// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

namespace Platform {

namespace {
// Reads per wake-up: reports, and datagrams to this socket's own port,
// which nothing is meant to send to and which are dropped.
constexpr int maxReportsPerWakeUp = 64;
} // namespace

void TIdUDPClient::askForReports()
{
    // On for the sending socket only: a port unreachable for one of its
    // datagrams then fails a read of it with WSAECONNRESET, naming the
    // destination. The receiving socket keeps them off.
    BOOL report = TRUE;
    DWORD returned = 0;
    WSAIoctl(SOCKET(m_fd), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

// Winsock lets a process share a socket with itself: the new descriptor
// is the same socket, closed on its own.
qintptr TIdUDPClient::DuplicateAnswersSocket()
{
    TIdUDPClient &inner = answers();
    inner.Open();
    WSAPROTOCOL_INFOW info{};
    if (inner.m_fd < 0 || WSADuplicateSocketW(SOCKET(inner.m_fd), GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    return qintptr(s);
}

void TIdUDPClient::allowSharing()
{
    // Both sockets, so that Wine's sockets, which keep Linux's rule, share too.
    SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1);
}

bool TIdUDPClient::bindTo(quint16 port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(SOCKET(m_fd), reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

std::optional<TIdUDPClient::Unreachable> TIdUDPClient::FromWinsock(int error)
{
    switch (error) {
    case WSAECONNRESET:
        return Unreachable::Port;
    case WSAEHOSTUNREACH:
        return Unreachable::Host;
    case WSAENETUNREACH:
    case WSAENETRESET:  // its time to live ran out on the way
        return Unreachable::Network;
    default:
        return std::nullopt;
    }
}

void TIdUDPClient::readReports()
{
    for (int n = 0; n < maxReportsPerWakeUp && m_fd >= 0; ++n) {
        char discard[16];
        sockaddr_in from{};
        int length = sizeof from;
        const int got = ::recvfrom(SOCKET(m_fd), discard, sizeof discard, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (got >= 0)
            continue;
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            break;
        if (error == WSAEMSGSIZE)
            continue;  // longer than asked for: dropped all the same
        if (const std::optional<Unreachable> reason = FromWinsock(error); reason && from.sin_family == AF_INET)
            report({ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), {}, *reason});
        else if (!reason)
            break;
    }
}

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
