// Klient - LAN messenger
#include "platform/net/TIdUDPServer.h"

#include "platform/base/Exception.h"
#include "platform/net/TIdStack.h"

#include <QMetaObject>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {

// Room for a burst of replies from a whole LAN answering one search.
constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;

// Datagrams handled per wake-up before the window gets a turn again, and
// read per system call.
constexpr int maxPerWakeUp = 256;
constexpr int readBatch = 32;
// How long the listening thread waits for a datagram before it looks
// whether it is to end.
constexpr int waitMs = 50;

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
}

// Reads the socket on a thread of its own, several datagrams per system
// call, hands each part to OnPartRead there (the answers to searches leave
// at once, whatever the window does), and keeps them for the window's
// thread in arrival order: up to MaxWaiting, past which it reads no more
// until the window has caught up, so that the socket's buffer holds the
// rest as it did before.
struct TIdUDPServer::Listener
{
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Incoming> waiting;
    bool posted = false;  // a hand-over waits for the window, or is being handled
    std::atomic<bool> ending{false};
    // Written when it is to end: a close frees the port at once, not a
    // wait later.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;

    ~Listener()
    {
        if (wake >= 0)
            ::close(wake);
    }
    void listen(TIdUDPServer *server, int fd, int bufferSize);
};

void TIdUDPServer::Listener::listen(TIdUDPServer *server, int fd, int bufferSize)
{
    QByteArray buffer(qsizetype(readBatch) * bufferSize, Qt::Uninitialized);
    mmsghdr messages[readBatch];
    iovec parts[readBatch];
    sockaddr_in senders[readBatch];
    while (!ending) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            room.wait(lock, [this] { return int(waiting.size()) < MaxWaiting || ending; });
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (ending || ::poll(p, wake >= 0 ? 2 : 1, waitMs) <= 0 || !(p[0].revents & POLLIN))
            continue;
        std::vector<Incoming> read;
        for (int i = 0; i < readBatch; ++i) {
            parts[i] = {buffer.data() + qsizetype(i) * bufferSize, size_t(bufferSize)};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd, messages, readBatch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; ++i) {
            // MSG_TRUNC: longer than the buffer, so dropped rather than handled cut short.
            const sockaddr_in &from = senders[i];
            if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) || from.sin_family != AF_INET)
                continue;
            read.push_back({QByteArray(static_cast<const char *>(parts[i].iov_base), qsizetype(messages[i].msg_len)),
                            from.sin_addr.s_addr, ntohs(from.sin_port)});
        }
        if (read.empty())
            continue;
        if (server->OnPartRead)
            server->OnPartRead(read);
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (Incoming &d : read)
                waiting.push_back(std::move(d));
            post = !posted;
            posted = true;
        }
        if (post)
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
    m_listener->thread = std::thread(&Listener::listen, m_listener.get(), this, int(m_fd), BufferSize);
}

// Returns once the listening thread has ended, within its wait: it never
// touches the socket after. What it held for the window goes with it.
void TIdUDPServer::stopReading()
{
    if (!m_listener)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_listener->mutex);
        m_listener->ending = true;
    }
    m_listener->room.notify_all();
    const quint64 one = 1;
    if (m_listener->wake >= 0)
        [[maybe_unused]] const ssize_t written = ::write(m_listener->wake, &one, sizeof one);
    m_listener->thread.join();
    m_listener.reset();
}

int TIdUDPServer::ReceiveBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_RCVBUF);
}

// Hands on what the listening thread holds, as much as one turn allows,
// and comes back for the rest after the window's turn.
void TIdUDPServer::readAvailable()
{
    quint32 lastAddress = 0;
    QString lastIP;
    for (int handled = 0; handled < maxPerWakeUp && m_listener; ++handled) {
        Incoming d;
        {
            const std::lock_guard<std::mutex> lock(m_listener->mutex);
            if (m_listener->waiting.empty())
                break;
            d = std::move(m_listener->waiting.front());
            m_listener->waiting.pop_front();
        }
        m_listener->room.notify_one();
        if (lastIP.isNull() || d.address != lastAddress) {
            lastIP = TIdStack::Dotted(d.address);
            lastAddress = d.address;
        }
        Dispatch(QByteArrayView(d.data), lastIP, d.port, d.answered, d.reply);
    }
    if (!m_listener)
        return;  // switched off by a handler
    bool more = false;
    {
        const std::lock_guard<std::mutex> lock(m_listener->mutex);
        more = !m_listener->waiting.empty();
        m_listener->posted = more;
    }
    if (more)
        QMetaObject::invokeMethod(this, [this] { readPending(); }, Qt::QueuedConnection);
}

} // namespace Platform
