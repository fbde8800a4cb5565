// Klient - LAN messenger
#include "platform/net/TIdUDPBase.h"

#include "platform/base/Exception.h"
#include "platform/net/Winsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>

namespace Platform {

namespace {
SOCKET socketOf(qintptr handle)
{
    return SOCKET(handle);
}
} // namespace

void TIdUDPBase::SetBroadcastEnabled(bool value)
{
    m_broadcast = value;
    if (m_fd >= 0)
        SetIntOption(SOL_SOCKET, SO_BROADCAST, value ? 1 : 0);
}

quint16 TIdUDPBase::LocalPort() const
{
    sockaddr_in sin{};
    int len = sizeof sin;
    if (m_fd < 0 || ::getsockname(socketOf(m_fd), reinterpret_cast<sockaddr *>(&sin), &len) != 0)
        return 0;
    return ntohs(sin.sin_port);
}

int TIdUDPBase::IntOption(int level, int name) const
{
    int value = 0;
    int len = sizeof value;
    if (m_fd < 0 || ::getsockopt(socketOf(m_fd), level, name, reinterpret_cast<char *>(&value), &len) != 0)
        return 0;
    return value;
}

bool TIdUDPBase::SetIntOption(int level, int name, int value)
{
    return m_fd >= 0
           && ::setsockopt(socketOf(m_fd), level, name, reinterpret_cast<const char *>(&value), sizeof value) == 0;
}

int TIdUDPBase::LastError()
{
    return WSAGetLastError();
}

QString TIdUDPBase::ErrorText(int error)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(error), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString out = n ? QString::fromWCharArray(text, int(n)).trimmed() : QString();
    LocalFree(text);
    if (out.isEmpty())
        out = QStringLiteral("Socket Error # %1").arg(error);
    return out;
}

// The tests' stand-in for the socket speaks errno; the socket, Winsock.
bool TIdUDPBase::WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK || error == EAGAIN;
}

bool TIdUDPBase::TooLong(int error)
{
    return error == WSAEMSGSIZE || error == EMSGSIZE;
}

void TIdUDPBase::OpenSocket()
{
    Winsock::Start();
    // Not inherited by any process the station might start.
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw Exception(QStringLiteral("Could not open socket: %1").arg(ErrorText(WSAGetLastError())));
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    m_fd = qintptr(s);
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
        ::closesocket(socketOf(handle));
}

} // namespace Platform
