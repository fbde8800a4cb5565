// Klient - LAN messenger
#include "platform/net/LanNames.h"

#include "platform/net/TIdUDPBase.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace Platform {

void LanNames::Exchange::open()
{
    const int netbios = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int mdns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_netbios = netbios;
    m_mdns = mdns;
    if (netbios < 0 || mdns < 0) {
        TIdUDPBase::CloseDescriptor(m_netbios);
        TIdUDPBase::CloseDescriptor(m_mdns);
        m_netbios = m_mdns = -1;
        return;
    }
    // Connected, the kernel passes on only what the address itself sends
    // from port 137; and it tells the way there, for the multicast query.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_address;
    to.sin_port = htons(NetbiosPort);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::connect(netbios, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0
        || getsockname(netbios, reinterpret_cast<sockaddr *>(&local), &size) != 0) {
        TIdUDPBase::CloseDescriptor(m_netbios);
        TIdUDPBase::CloseDescriptor(m_mdns);
        m_netbios = m_mdns = -1;
        return;
    }
    const in_addr out = local.sin_addr;
    setsockopt(mdns, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    const unsigned char ttl = 255, loop = 0;
    setsockopt(mdns, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(mdns, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
}

void LanNames::Exchange::send(qintptr socket, const QByteArray &datagram, quint32 address, quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    // A lost query is a name not found, as when nobody answers.
    if (socket == m_netbios)
        ::send(int(socket), datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL);
    else
        ::sendto(int(socket), datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

LanNames::Exchange::Readable LanNames::Exchange::wait(std::chrono::steady_clock::time_point until)
{
    pollfd fds[2] = {{int(m_netbios), POLLIN, 0}, {int(m_mdns), POLLIN, 0}};
    if (poll(fds, 2, millisecondsTo(until)) <= 0)
        return {};
    return {(fds[0].revents & (POLLIN | POLLERR)) != 0, (fds[1].revents & (POLLIN | POLLERR)) != 0};
}

std::optional<LanNames::Exchange::Datagram> LanNames::Exchange::receive(qintptr socket)
{
    // A datagram larger than a LAN's frame is no answer of these; MSG_TRUNC
    // tells it, and it is dropped.
    char buffer[1500];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(int(socket), buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &size);
    if (n < 0 || size_t(n) > sizeof buffer)
        return std::nullopt;  // an ICMP error (nobody at 137) or too large
    return Datagram{QByteArray(buffer, int(n)), from.sin_addr.s_addr, ntohs(from.sin_port)};
}

} // namespace Platform
