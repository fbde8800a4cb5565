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
#include <iterator>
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

// Two threads: one reads the socket, several datagrams per system call,
// and reads on while the rest is busy; the other hands each part to
// OnPartRead (the answers to searches leave there, whatever the window
// does, while the next part is being read) and then keeps it for the
// window's thread in arrival order. Up to MaxWaiting datagrams are held,
// past which nothing more is read until the window has caught up, so that
// the socket's buffer holds the rest as it did before.
struct TIdUDPServer::Listener
{
    std::mutex mutex;
    std::condition_variable room;   // for the reader: fewer than MaxWaiting held
    std::condition_variable fresh;  // for the hander: a part read
    std::vector<Incoming> read;     // read, not yet handed to OnPartRead
    size_t handing = 0;             // with OnPartRead
    std::deque<Incoming> waiting;   // for the window
    bool posted = false;            // a hand-over waits for the window, or is being handled
    std::atomic<bool> ending{false};
    // Written when it is to end: a close frees the port at once, not a
    // wait later.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread reader;
    std::thread hander;

    ~Listener()
    {
        if (wake >= 0)
            ::close(wake);
    }
    size_t held() const { return read.size() + handing + waiting.size(); }
    void listen(int fd, int bufferSize);
    void handOn(TIdUDPServer *server);
};

void TIdUDPServer::Listener::listen(int fd, int bufferSize)
{
    QByteArray buffer(qsizetype(readBatch) * bufferSize, Qt::Uninitialized);
    mmsghdr messages[readBatch];
    iovec parts[readBatch];
    sockaddr_in senders[readBatch];
    std::vector<Incoming> part;
    while (!ending) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            room.wait(lock, [this] { return held() < size_t(MaxWaiting) || ending; });
        }
        if (ending)
            break;
        for (int i = 0; i < readBatch; ++i) {
            parts[i] = {buffer.data() + qsizetype(i) * bufferSize, size_t(bufferSize)};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Under load there is always more: the wait is only for a quiet socket.
        const int n = ::recvmmsg(fd, messages, readBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(p, wake >= 0 ? 2 : 1, waitMs);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // MSG_TRUNC: longer than the buffer, so dropped rather than handled cut short.
            const sockaddr_in &from = senders[i];
            if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) || from.sin_family != AF_INET)
                continue;
            part.push_back({QByteArray(static_cast<const char *>(parts[i].iov_base), qsizetype(messages[i].msg_len)),
                            from.sin_addr.s_addr, ntohs(from.sin_port)});
        }
        if (part.empty())
            continue;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            std::move(part.begin(), part.end(), std::back_inserter(read));
        }
        part.clear();
        fresh.notify_one();
    }
}

// Takes whatever has been read since its last turn as one part.
void TIdUDPServer::Listener::handOn(TIdUDPServer *server)
{
    std::vector<Incoming> part;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            fresh.wait(lock, [this] { return !read.empty() || ending; });
            if (ending)
                return;
            part.swap(read);
            handing = part.size();
        }
        if (server->OnPartRead)
            server->OnPartRead(part);
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            std::move(part.begin(), part.end(), std::back_inserter(waiting));
            handing = 0;
            post = !posted;
            posted = true;
        }
        part.clear();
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
    m_listener->reader = std::thread(&Listener::listen, m_listener.get(), int(m_fd), BufferSize);
    m_listener->hander = std::thread(&Listener::handOn, m_listener.get(), this);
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
    m_listener->fresh.notify_all();
    const quint64 one = 1;
    if (m_listener->wake >= 0)
        [[maybe_unused]] const ssize_t written = ::write(m_listener->wake, &one, sizeof one);
    m_listener->reader.join();
    m_listener->hander.join();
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
