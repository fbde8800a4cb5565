// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace Platform {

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
    do {
        sent = ::sendmsg(int(m_fd), &msg, 0);
    } while (sent < 0 && errno == EINTR);
    return {sent, sent < 0 ? errno : 0};
}

} // namespace Platform
