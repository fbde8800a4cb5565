// Klient - LAN messenger
#include "platform/net/TIdUDPServer.h"

#include "platform/base/Exception.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Platform {

namespace {

// Room for a burst of replies from a whole LAN answering one search.
constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;

// Datagrams handled per wake-up before the window gets a turn again, and
// read per system call.
constexpr int maxPerWakeUp = 256;
constexpr int readBatch = 32;

} // namespace

void TIdUDPServer::bindExclusively()
{
    const int fd = int(m_fd);
    // Deliberately no SO_REUSEADDR: a second station on this host must fail.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(DefaultPort);
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&sin), sizeof sin) != 0) {
        const int err = errno;
        CloseSocket();
        if (err == EADDRINUSE)
            throw Exception(QStringLiteral("Could not bind socket. Address and port are already in use."));
        throw Exception(QStringLiteral("Could not bind socket. %1").arg(ErrorText(err)));
    }
    // Ask for a large buffer; SO_RCVBUFFORCE passes the system cap where allowed.
    if (!SetIntOption(SOL_SOCKET, SO_RCVBUFFORCE, wantedReceiveBuffer))
        SetIntOption(SOL_SOCKET, SO_RCVBUF, wantedReceiveBuffer);
    m_buffer.resize(qsizetype(readBatch) * BufferSize);
}

// Nothing of Windows' listening thread here.
struct TIdUDPServer::Listener
{
};

void TIdUDPServer::EndListener::operator()(Listener *listener) const
{
    delete listener;
}

void TIdUDPServer::startReading()
{
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TIdUDPServer::readPending);
}

void TIdUDPServer::stopReading()
{
    // Switched off from inside a handler: the notifier is still emitting.
    if (m_reading && m_notifier)
        m_notifier.release()->deleteLater();
    m_notifier.reset();
}

int TIdUDPServer::ReceiveBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_RCVBUF);
}

void TIdUDPServer::readAvailable()
{
    // Several datagrams per system call, each in a buffer of its own.
    mmsghdr messages[readBatch];
    iovec parts[readBatch];
    sockaddr_in senders[readBatch];
    quint32 lastAddress = 0;
    QString lastIP;
    for (int handled = 0; handled < maxPerWakeUp && m_fd >= 0;) {
        for (int i = 0; i < readBatch; ++i) {
            parts[i] = {m_buffer.data() + qsizetype(i) * BufferSize, size_t(BufferSize)};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(int(m_fd), messages, readBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: drained; anything else: nothing to hand on
        }
        for (int i = 0; i < n && m_fd >= 0; ++i) {
            // MSG_TRUNC: longer than the buffer, so dropped rather than handled cut short.
            const sockaddr_in &from = senders[i];
            if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) || from.sin_family != AF_INET)
                continue;
            if (lastIP.isNull() || from.sin_addr.s_addr != lastAddress) {
                char ip[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                lastIP = QString::fromLatin1(ip);
                lastAddress = from.sin_addr.s_addr;
            }
            Dispatch(QByteArrayView(static_cast<const char *>(parts[i].iov_base), qsizetype(messages[i].msg_len)),
                     lastIP, ntohs(from.sin_port));
        }
        // Go on until the socket is empty: replies of a whole LAN arrive over
        // a millisecond or two, and handling them before the window's next
        // turn spares it a resize and a paint per part of the burst.
        handled += n;
    }
}

} // namespace Platform
