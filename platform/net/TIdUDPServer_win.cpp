// Klient - LAN messenger
#include "platform/net/TIdUDPServer.h"

#include "platform/base/Exception.h"
#include "platform/net/TIdStack.h"

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

namespace Platform {

namespace {

// Room for a burst of replies from a whole LAN answering one search.
constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;

// Datagrams handled per wake-up before the window gets a turn again.
constexpr int maxPerWakeUp = 256;

} // namespace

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
    m_buffer.resize(BufferSize);
}

int TIdUDPServer::ReceiveBufferSize() const
{
    return IntOption(SOL_SOCKET, SO_RCVBUF);
}

void TIdUDPServer::readAvailable()
{
    // Winsock has no call for several datagrams at once: one each, until
    // the socket is empty or the turn is over.
    quint32 lastAddress = 0;
    QString lastIP;
    for (int handled = 0; handled < maxPerWakeUp && m_fd >= 0; ++handled) {
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int n = ::recvfrom(SOCKET(m_fd), m_buffer.data(), int(m_buffer.size()), 0,
                                 reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            const int err = WSAGetLastError();
            // Longer than the buffer: dropped rather than handled cut short.
            if (err == WSAEMSGSIZE || err == WSAECONNRESET)
                continue;
            break; // WSAEWOULDBLOCK: drained; anything else: nothing to hand on
        }
        if (from.sin_family != AF_INET)
            continue;
        if (lastIP.isNull() || from.sin_addr.s_addr != lastAddress) {
            lastIP = TIdStack::Dotted(from.sin_addr.s_addr);
            lastAddress = from.sin_addr.s_addr;
        }
        Dispatch(QByteArrayView(m_buffer.constData(), n), lastIP, ntohs(from.sin_port));
    }
}

} // namespace Platform
