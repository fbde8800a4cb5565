// Klient - LAN messenger
#include "platform/TIdUDPClient.h"

#include "platform/Exception.h"
#include "platform/TIdSocketHandle.h"
#include "platform/TIdStack.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Platform {

namespace {
TIdUDPClient::Transmitter &transmitter()
{
    static TIdUDPClient::Transmitter t;
    return t;
}
// interfaceIndex 0 leaves the way out to the routing table; any other sends
// the datagram out of that interface, which for the limited broadcast needs
// no route at all. IP_PKTINFO says so for this one datagram, so the socket
// keeps no state of it, and it needs no privilege.
ssize_t sendRetrying(int fd, const char *data, int length, const sockaddr_in &to, unsigned interfaceIndex = 0)
{
    iovec iov{const_cast<char *>(data), size_t(length)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in *>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (interfaceIndex != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = int(interfaceIndex);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(fd, &msg, 0);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

// Linux looks the limited broadcast up in the routing table like any other
// address, so on a LAN without a default route it has no way out. The
// desktop platforms send it out of the LAN regardless; so do we, out of
// every interface it can leave through. At least one must take it.
ssize_t broadcastWithoutRoute(int fd, const char *data, int length, const sockaddr_in &to)
{
    ssize_t best = -1;
    for (const unsigned index : GStack().BroadcastInterfaces()) {
        const ssize_t sent = sendRetrying(fd, data, length, to, index);
        if (sent >= 0 && sent > best)
            best = sent;
    }
    if (best < 0)
        errno = ENETUNREACH;
    return best;
}

} // namespace

void TIdUDPClient::SetTransmitter(Transmitter t)
{
    transmitter() = std::move(t);
}

TIdUDPClient::~TIdUDPClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TIdUDPClient::Open()
{
    if (m_fd >= 0)
        return;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw Exception(QStringLiteral("Could not open socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    SetBroadcastEnabled(m_broadcast);
}

void TIdUDPClient::SetBroadcastEnabled(bool value)
{
    m_broadcast = value;
    if (m_fd >= 0) {
        const int on = value ? 1 : 0;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
}

void TIdUDPClient::SendBuffer(const char *data, int length)
{
    Open();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    to.sin_addr.s_addr = GStack().ResolveHost(Host);

    ssize_t sent;
    if (transmitter()) {
        sent = ssize_t(transmitter()(QByteArrayView(data, length), ntohl(to.sin_addr.s_addr), Port));
    } else {
        sent = sendRetrying(m_fd, data, length, to);
        if (sent < 0 && errno == ENETUNREACH && to.sin_addr.s_addr == htonl(INADDR_BROADCAST))
            sent = broadcastWithoutRoute(m_fd, data, length, to);
    }
    if (sent < 0) {
        if (errno == EMSGSIZE)
            throw Exception(QStringLiteral("Package Size Too Big."));
        throw Exception(QStringLiteral("Could not send to %1: %2")
                            .arg(Host, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (sent != length)
        throw Exception(QStringLiteral("Not all bytes sent."));
}

quint16 TIdUDPClient::LocalPort() const
{
    return TIdSocketHandle::LocalPort(m_fd);
}

} // namespace Platform
