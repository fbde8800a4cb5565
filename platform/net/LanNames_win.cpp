// Klient - LAN messenger
#include "platform/net/LanNames.h"

#include "platform/net/TIdUDPBase.h"

#include "platform/net/Winsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>

namespace Platform {

void LanNames::Exchange::open()
{
    Winsock::Start();
    const SOCKET netbios = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    const SOCKET mdns = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    m_netbios = netbios == INVALID_SOCKET ? -1 : qintptr(netbios);
    m_mdns = mdns == INVALID_SOCKET ? -1 : qintptr(mdns);
    const auto fail = [this] {
        TIdUDPBase::CloseDescriptor(m_netbios);
        TIdUDPBase::CloseDescriptor(m_mdns);
        m_netbios = m_mdns = -1;
    };
    if (!Ready())
        return fail();
    u_long nonBlocking = 1;
    ioctlsocket(netbios, FIONBIO, &nonBlocking);
    ioctlsocket(mdns, FIONBIO, &nonBlocking);
    // Connected, Winsock passes on only what the address itself sends from
    // port 137; and it tells the way there, for the multicast query.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_address;
    to.sin_port = htons(NetbiosPort);
    sockaddr_in local{};
    int size = sizeof local;
    if (::connect(netbios, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0
        || getsockname(netbios, reinterpret_cast<sockaddr *>(&local), &size) != 0)
        return fail();
    const in_addr out = local.sin_addr;
    setsockopt(mdns, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char *>(&out), sizeof out);
    const DWORD ttl = 255, loop = 0;
    setsockopt(mdns, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char *>(&ttl), sizeof ttl);
    setsockopt(mdns, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char *>(&loop), sizeof loop);
}

void LanNames::Exchange::send(qintptr socket, const QByteArray &datagram, quint32 address, quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    // A lost query is a name not found, as when nobody answers.
    if (socket == m_netbios)
        ::send(SOCKET(socket), datagram.constData(), int(datagram.size()), 0);
    else
        ::sendto(SOCKET(socket), datagram.constData(), int(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

LanNames::Exchange::Readable LanNames::Exchange::wait(std::chrono::steady_clock::time_point until)
{
    WSAPOLLFD fds[2] = {{SOCKET(m_netbios), POLLRDNORM, 0}, {SOCKET(m_mdns), POLLRDNORM, 0}};
    if (WSAPoll(fds, 2, millisecondsTo(until)) <= 0)
        return {};
    const SHORT ready = POLLRDNORM | POLLERR | POLLHUP;
    return {(fds[0].revents & ready) != 0, (fds[1].revents & ready) != 0};
}

std::optional<LanNames::Exchange::Datagram> LanNames::Exchange::receive(qintptr socket)
{
    // Larger than a LAN's frame is no answer of these: Winsock says
    // WSAEMSGSIZE, and it is dropped; an ICMP error (nobody at 137) says
    // WSAECONNRESET.
    char buffer[1500];
    sockaddr_in from{};
    int size = sizeof from;
    const int n = recvfrom(SOCKET(socket), buffer, int(sizeof buffer), 0, reinterpret_cast<sockaddr *>(&from), &size);
    if (n == SOCKET_ERROR)
        return std::nullopt;
    return Datagram{QByteArray(buffer, n), from.sin_addr.s_addr, ntohs(from.sin_port)};
}

} // namespace Platform
