// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include "platform/net/Exception.h"
#include "platform/net/NameLookups.h"
#include "platform/net/TIdStack.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace Platform {

namespace {
TIdUDPClient::Transmitter &transmitter()
{
    static TIdUDPClient::Transmitter t;
    return t;
}
// interfaceIndex 0 leaves the way out to the routing table; any other sends
// the datagram out of that interface, which for the limited broadcast needs
// no route at all and takes that interface's own address as its source. IP_PKTINFO says so for this one datagram, so the socket
// keeps no state of it, and it needs no privilege.
ssize_t sendRetrying(int fd, const char *data, int length, const sockaddr_in &to, unsigned interfaceIndex)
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

} // namespace

void TIdUDPClient::SetTransmitter(Transmitter t)
{
    transmitter() = std::move(t);
}

TIdUDPClient::TIdUDPClient()
    : m_context(std::make_unique<QObject>())
{
}

TIdUDPClient::~TIdUDPClient() = default;

void TIdUDPClient::Open()
{
    if (m_fd < 0)
        OpenSocket(0);
}

Exception TIdUDPClient::HostNotFound(const QString &host)
{
    return Exception(QStringLiteral("Host not found: \"%1\" could not be resolved.").arg(host));
}

void TIdUDPClient::transmit(QByteArrayView data, quint32 address, quint16 port, const QString &host)
{
    // Left to the routing table, a limited broadcast leaves by one interface,
    // the default route's, even when its link is dead; the stations of any
    // other LAN this host is on would never hear it. So one copy goes out of
    // every LAN, and the broadcast has left when one copy has. With no LAN
    // at all, the routing table has the last word, and its error is ours.
    std::vector<unsigned> ways;
    if (address == htonl(INADDR_BROADCAST))
        ways = GStack().BroadcastInterfaces();
    if (ways.empty())
        ways.push_back(0);
    std::optional<Exception> failure;
    bool left = false;
    for (const unsigned interfaceIndex : ways) {
        try {
            transmitOne(data, address, port, host, interfaceIndex);
            left = true;
        } catch (const Exception &error) {
            failure = error;
        }
    }
    if (!left)
        throw *failure;
}

void TIdUDPClient::transmitOne(QByteArrayView data, quint32 address, quint16 port, const QString &host,
                               unsigned interfaceIndex)
{
    const int length = int(data.size());
    ssize_t sent;
    if (transmitter()) {
        sent = ssize_t(transmitter()(data, ntohl(address), port, interfaceIndex));
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = address;
        sent = sendRetrying(m_fd, data.data(), length, to, interfaceIndex);
    }
    if (sent < 0) {
        if (errno == EMSGSIZE)
            throw Exception(QStringLiteral("Package Size Too Big."));
        throw Exception(QStringLiteral("Could not send to %1: %2").arg(host, ErrorText(errno)));
    }
    if (sent != length)
        throw Exception(QStringLiteral("Not all bytes sent."));
}

void TIdUDPClient::SendBuffer(const char *data, int length, Order order)
{
    Open();
    NameLookups &lookups = NameLookups::Instance();
    const std::optional<NameLookups::Address> now = lookups.AddressNow(Host);
    if (now && (order == Order::AtOnce || m_outgoing.Idle())) {
        if (!*now)
            throw HostNotFound(Host);
        transmit(QByteArrayView(data, length), **now, Port, Host);
        return;
    }

    Outgoing outgoing{QByteArray(data, length), Host, Port, now.value_or(std::nullopt)};
    if (order == Order::AtOnce) {
        // Not in the queue: it waits for its own name and nobody else's.
        lookups.LookUpAddress(Host, m_context.get(), [this, outgoing](const NameLookups::Address &address) mutable {
            outgoing.address = address;
            deliver(outgoing);
        });
        return;
    }
    const ArrivalQueue::Ticket ticket = *m_outgoing.Wait();
    if (now) {
        m_outgoing.Complete(ticket, [this, outgoing] { deliver(outgoing); });
        return;
    }
    lookups.LookUpAddress(Host, m_context.get(), [this, ticket, outgoing](const NameLookups::Address &address) mutable {
        outgoing.address = address;
        m_outgoing.Complete(ticket, [this, outgoing] { deliver(outgoing); });
    });
}

// A send whose caller has long returned: nobody is there to catch.
void TIdUDPClient::deliver(const Outgoing &outgoing)
{
    try {
        if (!outgoing.address)
            throw HostNotFound(outgoing.host);
        transmit(outgoing.data, *outgoing.address, outgoing.port, outgoing.host);
    } catch (const Exception &error) {
        QMetaObject::invokeMethod(m_context.get(), [this, error] {
            if (OnSendError)
                OnSendError(error);
        }, Qt::QueuedConnection);
    }
}

} // namespace Platform
