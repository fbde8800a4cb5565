// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <linux/errqueue.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace Platform {

namespace {

// Reports read per wake-up, and datagrams dropped that came to this
// socket's own port, which nothing is meant to send to.
constexpr int maxReportsPerWakeUp = 64;

// The errors an unread report gives the socket's next call.
bool reportPending(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN
        || error == ENONET || error == ENOPROTOOPT || error == EACCES;
}

} // namespace

void TIdUDPClient::askForReports()
{
    // Without it the kernel keeps what it learns of an unconnected socket's
    // datagrams to itself.
    SetIntOption(IPPROTO_IP, IP_RECVERR, 1);
}

void TIdUDPClient::readReports()
{
    for (int n = 0; n < maxReportsPerWakeUp && m_fd >= 0; ++n) {
        char payload[16];
        sockaddr_in to{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
        iovec iov{payload, sizeof payload};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(int(m_fd), &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR
                || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin != SO_EE_ORIGIN_ICMP || to.sin_family != AF_INET)
                continue;
            if (const std::optional<Unreachable> reason = FromIcmp(error.ee_type, error.ee_code))
                report({ntohl(to.sin_addr.s_addr), ntohs(to.sin_port),
                        QByteArray(payload, qsizetype(std::min<ssize_t>(got, sizeof payload))), *reason});
        }
    }
    // What came to the port itself is nobody's: dropped, so that it does
    // not wake this up again.
    char discard[1];
    for (int n = 0; n < maxReportsPerWakeUp && m_fd >= 0; ++n) {
        const ssize_t got = ::recv(int(m_fd), discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && errno != EINTR && !reportPending(errno))
            break;
    }
}

qintptr TIdUDPClient::DuplicateAnswersSocket()
{
    TIdUDPClient &inner = answers();
    inner.Open();
    return inner.m_fd < 0 ? -1 : ::fcntl(int(inner.m_fd), F_DUPFD_CLOEXEC, 0);
}

void TIdUDPClient::allowSharing()
{
    // Before the port is bound, on both sockets; only this user's sockets may share it.
    SetIntOption(SOL_SOCKET, SO_REUSEPORT, 1);
}

bool TIdUDPClient::bindTo(quint16 port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(int(m_fd), reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

void TIdUDPClient::sizeSendBuffer()
{
    // Room for the answers to a whole LAN's searches; SO_SNDBUFFORCE passes
    // the system's cap where that is allowed.
    if (s_sendBufferRequest > 0)
        SetIntOption(SOL_SOCKET, SO_SNDBUF, s_sendBufferRequest);
    else if (!SetIntOption(SOL_SOCKET, SO_SNDBUFFORCE, WantedSendBuffer))
        SetIntOption(SOL_SOCKET, SO_SNDBUF, WantedSendBuffer);
}

int TIdUDPClient::SendBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_SNDBUF);
}

// interfaceIndex 0 leaves the way out to the routing table; any other sends
// the datagram out of that interface, which for the limited broadcast needs
// no route at all and takes that interface's own address as its source.
// IP_PKTINFO says so for this one datagram, so the socket keeps no state of
// it, and it needs no privilege.
TIdUDPClient::Attempt TIdUDPClient::sendDatagram(QByteArrayView data, quint32 address, quint16 port,
                                                 unsigned interfaceIndex)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    iovec iov{const_cast<char *>(data.data()), size_t(data.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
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
    bool retried = false;
    for (;;) {
        sent = ::sendmsg(int(m_fd), &msg, 0);
        if (sent >= 0)
            break;
        if (errno == EINTR)
            continue;
        // A report about an earlier datagram that has not been read yet
        // fails the next send with its error, which the failure takes
        // back: what is queued is read, and this datagram gets its own try.
        if (retried || !reportPending(errno))
            break;
        retried = true;
        const int error = errno;
        readReports();
        errno = error;
    }
    return {sent, sent < 0 ? errno : 0};
}

} // namespace Platform
