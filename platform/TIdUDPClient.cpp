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
#include <unistd.h>

namespace Platform {

namespace {
TIdUDPClient::Transmitter &transmitter()
{
    static TIdUDPClient::Transmitter t;
    return t;
}
ssize_t sendRetrying(int fd, const char *data, int length, const sockaddr_in &to)
{
    ssize_t sent;
    do {
        sent = ::sendto(fd, data, size_t(length), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    return sent;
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

    const ssize_t sent = transmitter()
                             ? ssize_t(transmitter()(QByteArrayView(data, length), ntohl(to.sin_addr.s_addr), Port))
                             : sendRetrying(m_fd, data, length, to);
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
