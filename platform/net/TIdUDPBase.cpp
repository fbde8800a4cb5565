// Klient - LAN messenger
#include "platform/net/TIdUDPBase.h"

#include "platform/base/Exception.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

TIdUDPBase::~TIdUDPBase()
{
    CloseSocket();
}

void TIdUDPBase::SetBroadcastEnabled(bool value)
{
    m_broadcast = value;
    if (m_fd >= 0) {
        const int on = value ? 1 : 0;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
}

quint16 TIdUDPBase::LocalPort() const
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0)
        return 0;
    return ntohs(sin.sin_port);
}

int TIdUDPBase::IntOption(int level, int name) const
{
    int value = 0;
    socklen_t len = sizeof value;
    if (m_fd < 0 || ::getsockopt(m_fd, level, name, &value, &len) != 0)
        return 0;
    return value;
}

QString TIdUDPBase::ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void TIdUDPBase::OpenSocket(int typeFlags)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | typeFlags, 0);
    if (fd < 0)
        throw Exception(QStringLiteral("Could not open socket: %1").arg(ErrorText(errno)));
    m_fd = fd;
    SetBroadcastEnabled(m_broadcast);
}

void TIdUDPBase::CloseSocket()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace Platform
