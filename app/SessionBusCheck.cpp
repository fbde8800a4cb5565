// Klient - LAN messenger
#include "app/SessionBusCheck.h"

#include <QList>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

// A Unix socket address of the bus, when the entry names one: path= or abstract=.
bool socketAddress(const QByteArray &entry, sockaddr_un *out, socklen_t *length)
{
    if (!entry.startsWith("unix:"))
        return false;
    for (const QByteArray &pair : entry.mid(5).split(',')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = pair.left(eq);
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(eq + 1));  // D-Bus escapes as %XX
        if ((key != "path" && key != "abstract") || value.isEmpty() || size_t(value.size()) >= sizeof out->sun_path)
            continue;
        *out = {};
        out->sun_family = AF_UNIX;
        const size_t offset = key == "abstract" ? 1 : 0;  // abstract: a leading NUL
        std::memcpy(out->sun_path + offset, value.constData(), size_t(value.size()));
        *length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(value.size()) + (offset ? 0 : 1));
        return true;
    }
    return false;
}

bool waitFor(int fd, short events, Clock::time_point until)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Connects and asks for a login as this user; any answer line (OK or
// REJECTED) means the bus is there.
bool loginAnswered(const sockaddr_un &address, socklen_t length, Clock::time_point until)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;  // nothing to judge by: left to Qt
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
        || (errno == EINPROGRESS && waitFor(fd, POLLOUT, until))) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0) {
            const QByteArray uid = QByteArray::number(uint(::getuid())).toHex();
            const QByteArray hello = QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n";
            if (::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) == hello.size()) {
                char reply[256];
                if (waitFor(fd, POLLIN, until))
                    answered = ::recv(fd, reply, sizeof reply, 0) > 0;
            }
        } else {
            answered = true;  // refused at once: Qt finds that out quickly too
        }
    } else if (errno != EINPROGRESS && errno != EAGAIN) {
        answered = true;  // no such socket, or refused: Qt fails at once as well
    }
    ::close(fd);
    return answered;
}

} // namespace

bool SessionBusCheck::Answers(const QByteArray &address, std::chrono::milliseconds deadline)
{
    const Clock::time_point until = Clock::now() + deadline;
    for (const QByteArray &entry : address.split(';')) {
        sockaddr_un socket{};
        socklen_t length = 0;
        if (!socketAddress(entry, &socket, &length))
            return true;  // another transport, or none named: left to Qt
        if (loginAnswered(socket, length, until))
            return true;
    }
    return false;
}

void SessionBusCheck::SwitchOffIfSilent()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() || Answers(address))
        return;
    // An address nobody serves: every connection fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/klient-bus-did-not-answer");
}

} // namespace Platform
