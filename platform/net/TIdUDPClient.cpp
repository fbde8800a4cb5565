// Klient - LAN messenger
#include "platform/net/TIdUDPClient.h"

#include "platform/base/Exception.h"
#include "platform/net/NameLookups.h"

#include <QSocketNotifier>

#include <algorithm>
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
int sendBufferRequest = 0;
// interfaceIndex 0 leaves the way out to the routing table; any other sends
// the datagram out of that interface, which for the limited broadcast needs
// no route at all and takes that interface's own address as its source.
// IP_PKTINFO says so for this one datagram, so the socket keeps no state of
// it, and it needs no privilege.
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
    if (m_fd >= 0)
        return;
    OpenSocket(SOCK_NONBLOCK);
    // Room for the answers to a whole LAN's searches; SO_SNDBUFFORCE passes
    // the system's cap where that is allowed.
    if (sendBufferRequest > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBufferRequest, sizeof sendBufferRequest);
    else if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUFFORCE, &WantedSendBuffer, sizeof WantedSendBuffer) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &WantedSendBuffer, sizeof WantedSendBuffer);
    m_writable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_context.get(), [this] { sendBlocked(); });
}

void TIdUDPClient::SetSendBufferRequest(int bytes)
{
    sendBufferRequest = bytes;
}

int TIdUDPClient::SendBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_SNDBUF);
}

Exception TIdUDPClient::HostNotFound(const QString &host)
{
    return Exception(QStringLiteral("Host not found: \"%1\" could not be resolved.").arg(host));
}

void TIdUDPClient::transmit(QByteArrayView data, quint32 address, quint16 port, const QString &host, bool answer)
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
    std::optional<Exception> failed;
    bool left = false;
    for (const unsigned interfaceIndex : ways) {
        try {
            transmitOne(data, address, port, host, interfaceIndex, answer);
            left = true;
        } catch (const Exception &error) {
            failed = error;
        }
    }
    if (!left)
        throw *failed;
}

qint64 TIdUDPClient::attempt(QByteArrayView data, quint32 address, quint16 port, unsigned interfaceIndex)
{
    if (transmitter())
        return transmitter()(data, ntohl(address), port, interfaceIndex);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    return sendRetrying(m_fd, data.data(), int(data.size()), to, interfaceIndex);
}

// A search's copies that wait for room hold broadcast permission for
// themselves alone: it is given for the attempt and taken back after it.
qint64 TIdUDPClient::attemptBlocked(const BlockedDatagram &blocked)
{
    const bool now = BroadcastEnabled();
    if (blocked.broadcast != now)
        SetBroadcastEnabled(blocked.broadcast);
    const qint64 sent = attempt(blocked.data, blocked.address, blocked.port, blocked.interfaceIndex);
    const int error = errno;
    if (blocked.broadcast != now)
        SetBroadcastEnabled(now);
    errno = error;
    return sent;
}

std::optional<Exception> TIdUDPClient::failure(qint64 sent, qsizetype length, const QString &host)
{
    if (sent < 0 && errno == EMSGSIZE)
        return Exception(QStringLiteral("Package Size Too Big."));
    if (sent < 0)
        return Exception(QStringLiteral("Could not send to %1: %2").arg(host, ErrorText(errno)));
    if (sent != length)
        return Exception(QStringLiteral("Not all bytes sent."));
    return std::nullopt;
}

void TIdUDPClient::transmitOne(QByteArrayView data, quint32 address, quint16 port, const QString &host,
                               unsigned interfaceIndex, bool answer)
{
    // Behind what already waits for room, so that the order holds.
    const qint64 sent = m_blocked.empty() ? attempt(data, address, port, interfaceIndex) : -1;
    if (!m_blocked.empty() || (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        waitForRoom({data.toByteArray(), address, port, interfaceIndex, host, answer, BroadcastEnabled()});
        return;
    }
    if (const std::optional<Exception> failed = failure(sent, data.size(), host))
        throw *failed;
}

void TIdUDPClient::waitForRoom(BlockedDatagram blocked)
{
    if (blocked.answer && ++m_blockedAnswers > MaxBlockedAnswers) {
        const auto oldest = std::find_if(m_blocked.begin(), m_blocked.end(), [](const BlockedDatagram &b) { return b.answer; });
        m_blocked.erase(oldest);
        --m_blockedAnswers;
    }
    m_blocked.push_back(std::move(blocked));
    if (m_writable)
        m_writable->setEnabled(true);
}

// The socket has room again: what waited leaves, in order, as far as it goes.
void TIdUDPClient::sendBlocked()
{
    while (!m_blocked.empty()) {
        const BlockedDatagram &next = m_blocked.front();
        const qint64 sent = attemptBlocked(next);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // An answer that cannot leave is given up without a word, as any
        // answer is; the user hears of a message of theirs that could not.
        if (const std::optional<Exception> failed = failure(sent, next.data.size(), next.host); failed && !next.answer)
            reportLater(*failed);
        m_blockedAnswers -= next.answer ? 1 : 0;
        m_blocked.pop_front();
    }
    m_writable->setEnabled(false);
}

void TIdUDPClient::reportLater(const Exception &error)
{
    QMetaObject::invokeMethod(m_context.get(), [this, error] {
        if (OnSendError)
            OnSendError(error);
    }, Qt::QueuedConnection);
}

void TIdUDPClient::SendBuffer(const char *data, int length, Order order, IfNoRoom ifNoRoom)
{
    Open();
    NameLookups &lookups = NameLookups::Instance();
    const std::optional<NameLookups::Address> now = lookups.KnownAddress(Host);
    if (now && (order != Order::InTurn || m_outgoing.Idle())) {
        if (!*now)
            throw HostNotFound(Host);
        transmit(QByteArrayView(data, length), **now, Port, Host, ifNoRoom == IfNoRoom::GiveWay);
        return;
    }

    Outgoing outgoing{QByteArray(data, length), Host, Port, now.value_or(std::nullopt), ifNoRoom == IfNoRoom::GiveWay};
    if (order != Order::InTurn) {
        // Not in the queue: it waits for its own name and nobody else's.
        lookups.LookUpAddress(Host, m_context.get(), [this, outgoing](const NameLookups::Address &address) mutable {
            outgoing.address = address;
            deliver(outgoing);
        });
        return;
    }
    const ArrivalQueue::Ticket ticket = m_outgoing.Wait();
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
        transmit(outgoing.data, *outgoing.address, outgoing.port, outgoing.host, outgoing.answer);
    } catch (const Exception &error) {
        if (!outgoing.answer)
            reportLater(error);
    }
}

} // namespace Platform
