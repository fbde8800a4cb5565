// Klient - LAN messenger
#include "platform/net/TIdUDPBase.h"

#include "platform/base/Exception.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

void TIdUDPBase::SetBroadcastEnabled(bool value)
{
    m_broadcast = value;
    if (m_fd >= 0)
        SetIntOption(SOL_SOCKET, SO_BROADCAST, value ? 1 : 0);
}

quint16 TIdUDPBase::LocalPort() const
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (m_fd < 0 || ::getsockname(int(m_fd), reinterpret_cast<sockaddr *>(&sin), &len) != 0)
        return 0;
    return ntohs(sin.sin_port);
}

int TIdUDPBase::IntOption(int level, int name) const
{
    int value = 0;
    socklen_t len = sizeof value;
    if (m_fd < 0 || ::getsockopt(int(m_fd), level, name, &value, &len) != 0)
        return 0;
    return value;
}

bool TIdUDPBase::SetIntOption(int level, int name, int value)
{
    return m_fd >= 0 && ::setsockopt(int(m_fd), level, name, &value, sizeof value) == 0;
}

int TIdUDPBase::LastError()
{
    return errno;
}

QString TIdUDPBase::ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool TIdUDPBase::WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool TIdUDPBase::TooLong(int error)
{
    return error == EMSGSIZE;
}

void TIdUDPBase::OpenSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw Exception(QStringLiteral("Could not open socket: %1").arg(ErrorText(errno)));
    m_fd = fd;
    SetBroadcastEnabled(m_broadcast);
}

void TIdUDPBase::CloseSocket()
{
    CloseDescriptor(m_fd);
    m_fd = -1;
}

void TIdUDPBase::CloseDescriptor(qintptr handle)
{
    if (handle >= 0)
        ::close(int(handle));
}

} // namespace Platform
