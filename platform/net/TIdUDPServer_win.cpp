// Klient - LAN messenger
#include "platform/net/TIdUDPServer.h"

#include "platform/base/Exception.h"
#include "platform/net/TIdStack.h"

#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

namespace Platform {

namespace {

// Room for a burst of replies from a whole LAN answering one search.
constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;

// Datagrams handed over in one part before the window gets a turn again.
constexpr int maxPerWakeUp = 256;
// How long the listening thread waits for a datagram before it looks
// whether it is to end.
constexpr int waitMs = 50;

} // namespace

// Reads the socket on a thread of its own, as a listening socket
// component does, hands each part to OnPartRead there, and hands the
// window's thread one part at a time: the
// next part is read only once the window has handled the last, so what
// the window has not got to stays in the socket's buffer, as on Linux, and
// Windows' posted socket messages never crowd out the user's input.
struct TIdUDPServer::Listener
{
    std::mutex mutex;
    std::condition_variable handled;
    std::vector<Incoming> part;
    bool handedOver = false;  // a part waits for the window, or is being handled
    std::atomic<bool> ending{false};
    std::thread thread;

    void listen(TIdUDPServer *server, SOCKET s, int bufferSize);
};

void TIdUDPServer::Listener::listen(TIdUDPServer *server, SOCKET s, int bufferSize)
{
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    while (!ending) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            handled.wait(lock, [this] { return !handedOver || ending; });
        }
        WSAPOLLFD poll{s, POLLRDNORM, 0};
        if (ending || WSAPoll(&poll, 1, waitMs) <= 0)
            continue;
        std::vector<Incoming> read;
        // Every read counts, a dropped one too, and an end asked for is
        // heeded between them: a stream of datagrams too long to keep holds
        // neither the hand-over nor the stop.
        for (int reads = 0; reads < maxPerWakeUp && !ending; ++reads) {
            sockaddr_in from{};
            int fromLength = sizeof from;
            const int n = ::recvfrom(s, buffer.data(), int(buffer.size()), 0, reinterpret_cast<sockaddr *>(&from),
                                     &fromLength);
            if (n < 0) {
                const int err = WSAGetLastError();
                // Longer than the buffer: dropped rather than handled cut short.
                if (err == WSAEMSGSIZE || err == WSAECONNRESET)
                    continue;
                break;  // WSAEWOULDBLOCK: drained; anything else: nothing to hand on
            }
            if (from.sin_family == AF_INET)
                read.push_back({QByteArray(buffer.constData(), n), from.sin_addr.s_addr, ntohs(from.sin_port)});
        }
        if (read.empty())
            continue;
        if (server->OnPartRead)
            server->OnPartRead(read);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            part = std::move(read);
            handedOver = true;
        }
        QMetaObject::invokeMethod(server, [server] { server->readPending(); }, Qt::QueuedConnection);
    }
}

void TIdUDPServer::EndListener::operator()(Listener *listener) const
{
    delete listener;
}

void TIdUDPServer::startReading()
{
    m_listener.reset(new Listener);
    m_listener->thread = std::thread(&Listener::listen, m_listener.get(), this, SOCKET(m_fd), BufferSize + 1);
}

// Returns once the listening thread has ended, within its wait: it never
// touches the socket after.
void TIdUDPServer::stopReading()
{
    if (!m_listener)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_listener->mutex);
        m_listener->ending = true;
    }
    m_listener->handled.notify_all();
    m_listener->thread.join();
    m_listener.reset();
}

void TIdUDPServer::bindExclusively()
{
    const SOCKET s = SOCKET(m_fd);
    // Windows lets a program with SO_REUSEADDR bind over a port in use
    // unless the port is held exclusively: nobody takes it from a station,
    // and a second station on this host fails.
    SetIntOption(SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(DefaultPort);
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&sin), sizeof sin) != 0) {
        const int err = WSAGetLastError();
        CloseSocket();
        // WSAEACCES: another program holds the port exclusively.
        if (err == WSAEADDRINUSE || err == WSAEACCES)
            throw Exception(QStringLiteral("Could not bind socket. Address and port are already in use."));
        throw Exception(QStringLiteral("Could not bind socket. %1").arg(ErrorText(err)));
    }
    // An ICMP "port unreachable" for something this host sent would
    // otherwise fail the next receive with WSAECONNRESET.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    SetIntOption(SOL_SOCKET, SO_RCVBUF, wantedReceiveBuffer);
}

int TIdUDPServer::ReceiveBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_RCVBUF);
}

// The part the listening thread handed over, in order; then it may read on.
void TIdUDPServer::readAvailable()
{
    if (!m_listener)
        return;
    std::vector<Incoming> part;
    {
        const std::lock_guard<std::mutex> lock(m_listener->mutex);
        part.swap(m_listener->part);
    }
    quint32 lastAddress = 0;
    QString lastIP;
    for (const Incoming &d : part) {
        if (m_fd < 0)
            break;  // switched off by a handler
        if (lastIP.isNull() || d.address != lastAddress) {
            lastIP = TIdStack::Dotted(d.address);
            lastAddress = d.address;
        }
        // One larger than BufferSize is dropped here, as the socket would.
        Dispatch(QByteArrayView(d.data), lastIP, d.port, d.answered, d.reply);
    }
    if (!m_listener)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_listener->mutex);
        m_listener->handedOver = false;
    }
    m_listener->handled.notify_all();
}

} // namespace Platform
